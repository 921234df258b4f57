#pragma once
// Child processes: argv only (never a shell), standard input empty, standard
// output and error captured, waited for by the calling thread.
#include <chrono>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace kestrovane::common {

struct ProcessRequest {
  std::string program;            // looked up on PATH when it holds no '/'
  std::vector<std::string> args;  // not including the program itself
  bool no_window = false;         // CREATE_NO_WINDOW on Windows; no effect elsewhere
  std::optional<std::chrono::milliseconds> timeout;            // kill the child when it runs longer
  std::vector<std::pair<std::string, std::string>> extra_env;  // added to the inherited environment
  bool inherit_env = true;  // false: the child's environment is extra_env alone
};

struct ProcessOutput {
  int exit_code = 0;  // -1 when killed by a signal or after the time-out
  bool timed_out = false;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // The finished child's output, or the OS error text when it could not start.
  virtual tl::expected<ProcessOutput, std::string> run(const ProcessRequest& request) = 0;
};

// The real runner (posix_spawn on Linux).
ProcessRunner& system_process_runner();

}  // namespace kestrovane::common
