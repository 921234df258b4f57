#include "window_test_main.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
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
  auto server = XServer::start();
  if (!server) {
    reason() = "no private X server for the real-window tests: " + server.error();
    std::printf("%s\n", reason().c_str());
    return RUN_ALL_TESTS();
  }
  setenv("DISPLAY", (*server)->display().c_str(), 1);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    const int code = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    // The agent's run time may still hold a poll cycle's thread; the
    // program ends without waiting for it, as the agent itself does.
    std::_Exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  server->reset();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace kestrovane::testing
