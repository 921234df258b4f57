#pragma once
// The entry of a test program that runs the agent in real windows: a
// private X server for the whole program, the tests in a child process so
// that the server stops only after every window of theirs is gone.
#include <string>

namespace kestrovane::testing {

// Why the tests cannot run here (no X server), or "".
const std::string& no_display_reason();

int run_tests_on_a_private_display(int argc, char** argv);

}  // namespace kestrovane::testing
