#pragma once
// The test program is also the child that the process tests start: run with
// CHILD_FLAG first, it does one small thing and ends instead of testing.
//
//   kestrovane_windows_tests.exe --kv-child args A B   prints A and B, one a line (UTF-8)
//   ... --kv-child streams N                           "out" on stdout, "err" on stderr, exit N
//   ... --kv-child flood N                             N bytes on each stream, stderr first
//   ... --kv-child env NAME                            prints the variable's value
//   ... --kv-child block                               prints its environment, an entry a line
//   ... --kv-child sleep                               sleeps for a minute
//
// A copy of it named as a system program (PLANTED_NAMES) is a planted
// program: whatever its arguments, it writes the empty file
// "{its own path}.ran" and ends.
#include <string>

namespace kestrovane::testing {

inline constexpr const wchar_t* CHILD_FLAG = L"--kv-child";
inline constexpr const wchar_t* PLANTED_NAMES[] = {L"cmd.exe", L"powershell.exe"};

// This program's own path (UTF-8), for starting it as a child.
std::string self_path();

}  // namespace kestrovane::testing
