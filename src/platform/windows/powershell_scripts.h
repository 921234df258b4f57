#pragma once
// The PowerShell scripts of the printer queries and the readers of what they
// print. A printer name enters a script only as data: inside a single-quoted
// literal, with the further escaping that the cmdlet parameter or the WMI
// filter around it needs, so that no character of it can end its string,
// start an expression or widen a match.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer_host.h"

namespace kestrovane::platform::powershell {

// A hung PowerShell must not hold its caller for ever; after this long the
// child is killed and the query counts as failed.
inline constexpr std::chrono::milliseconds POWERSHELL_TIMEOUT{30'000};

inline constexpr std::string_view LIST_PRINTERS_SCRIPT =
    "Get-WmiObject -Class Win32_Printer | Select-Object -ExpandProperty Name";

// A single-quoted PowerShell literal whose value is exactly `text` (UTF-8).
// PowerShell ends such a literal at the ASCII quote and at the four
// typographic single quotes U+2018..U+201B; each of them is doubled.
std::string single_quoted(std::string_view text);

// A wildcard pattern that matches only `text`: `*`, `?`, `[`, `]` and the
// backtick itself get a backtick in front.
std::string wildcard_escaped(std::string_view text);

// `text` as the inside of a single-quoted WQL string: backslash and the
// single quote get a backslash in front.
std::string wql_escaped(std::string_view text);

// Prints the printer's name when `Get-Printer` finds it. The names are
// expanded rather than left to the default table, which cuts long ones.
std::string availability_script(std::string_view printer_name);

// Prints `[]` or a JSON array of {Name, ShareName} for the printer. JSON
// cannot be cut short like the default table, and errors stop the script so
// that they show in the exit code.
std::string sharing_script(std::string_view printer_name);

// Removes every job queued on the printer.
std::string clear_jobs_script(std::string_view printer_name);

// The lines of an output: split at each LF, a CR directly before it removed,
// no empty piece after a final LF.
std::vector<std::string> output_lines(std::string_view text);

// The printer names of the list query's output: each line trimmed of
// Unicode white space, empty lines dropped, duplicates kept.
std::vector<std::string> printer_names_from_output(std::string_view text);

// Whether the availability query's output names the printer: a substring
// test after Unicode lower-casing of both.
bool output_names_printer(std::string_view output, std::string_view printer_name);

// What the sharing query's output says (for a query that ended well).
SharingInfo sharing_from_output(std::string_view output);

}  // namespace kestrovane::platform::powershell
