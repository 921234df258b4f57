#pragma once
// The activity log: the last lines of what the agent did, kept in memory for
// the settings page. Every part of the agent appends through append_log_line.
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::common {

inline constexpr std::size_t MAX_LOG_LINES = 200;

// Appends "[{RFC 3339 UTC time}] {message}". Never prints, never fails.
void append_log_line(std::string_view message);

// Copies of all held lines, oldest first; empty once the log is broken.
std::vector<std::string> latest_log_lines();

// Prints `message` as one line on standard output and appends it to the log:
// the usual pair for progress messages.
void report(std::string_view message);

// Prints `message` as one line on standard output only (under the stream's
// lock, so lines of concurrent callers never interleave), for the messages
// that stay out of the log.
void print_line(std::string_view message);

// Prints `prefix` followed by `message` as one line, as print_line does,
// without joining them first (for messages that carry a whole answer).
void print_line(std::string_view prefix, std::string_view message);

// Prints `message` as one line on standard error, as print_line does on
// standard output: for failures of the program itself.
void print_error_line(std::string_view message);

// Test hooks: empty the log and clear the broken mark / mark it broken.
void reset_log_for_tests();
void mark_log_broken_for_tests();

}  // namespace kestrovane::common
