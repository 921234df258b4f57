#pragma once
// The one command line that CreateProcess takes instead of an argument list.
// The child splits it again by the Windows C runtime's rules (the same as
// CommandLineToArgvW), so each argument is written such that those rules
// give it back unchanged: blanks, quotes and backslashes included.
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::common::windows {

// One argument: unchanged when it is not empty and holds no blank, tab,
// line feed, vertical tab or quote; otherwise in quotes, with a backslash
// before each quote and the backslashes directly before a quote (or before
// the closing quote) doubled.
std::string quote_argument(std::string_view arg);

// The program's name is read by simpler rules (up to the next quote, or up to
// a blank): it is put in quotes when it is empty or holds a blank or a tab.
// It must not hold a quote, which no form can carry.
std::string command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace kestrovane::common::windows
