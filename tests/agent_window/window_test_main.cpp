/*
 * Runs the tests on a private display and, when there is none, runs them anyway with the reason on
 * record.
 */
#include "window_test_main.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/x_server.h"

namespace kestrovane::testing {

namespace {
std::string& reason() {
  static std::string text;
  return text;
}
}  // namespace

const std::string& no_display_reason() {
  return reason();
}

int run_tests_on_a_private_display(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto code = run_on_private_display([] { return RUN_ALL_TESTS(); });
  // Failed tests also return here, with their own code; only a missing display goes on below.
  if (code) return *code;
  reason() = "no private X server for the real-window tests: " + code.error();
  std::printf("%s\n", reason().c_str());
  return RUN_ALL_TESTS();
}

}  // namespace kestrovane::testing
