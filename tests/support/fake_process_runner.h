#pragma once
// A ProcessRunner that starts nothing: it records every request and answers
// from a script, so tests can assert command lines exactly.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/process_runner.h"

namespace kestrovane::testing {

class FakeProcessRunner : public common::ProcessRunner {
 public:
  using Outcome = tl::expected<common::ProcessOutput, std::string>;
  using Script = std::function<Outcome(const common::ProcessRequest&)>;

  // Without queued outcomes or a script every run exits 0 with no output.
  FakeProcessRunner() = default;
  explicit FakeProcessRunner(Script script) : script_(std::move(script)) {}

  // Queued outcomes answer the next runs in order, before the script.
  void push(Outcome outcome);
  void push_output(int exit_code, std::string stdout_bytes = {}, std::string stderr_bytes = {});
  void push_start_failure(std::string error_text);
  void set_script(Script script);

  Outcome run(const common::ProcessRequest& request) override;

  std::vector<common::ProcessRequest> requests() const;
  std::size_t run_count() const;
  // The program followed by its arguments, of every run so far.
  std::vector<std::vector<std::string>> command_lines() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Outcome> queue_;
  Script script_;
  std::vector<common::ProcessRequest> requests_;
};

// The program followed by its arguments.
std::vector<std::string> command_line(const common::ProcessRequest& request);

common::ProcessOutput process_output(int exit_code, std::string stdout_bytes = {},
                                     std::string stderr_bytes = {});

}  // namespace kestrovane::testing
