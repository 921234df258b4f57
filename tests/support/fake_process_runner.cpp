/*
 * Answers process launches without starting a child. run() records the request, then picks the
 * answer: the oldest queued outcome, else the script's result, else a default ProcessOutput. One
 * mutex guards the queue, the script and the recorded requests, so code under test may run on
 * other threads while a test queues answers or reads the record.
 */
#include "support/fake_process_runner.h"

#include <utility>

namespace kestrovane::testing {

std::vector<std::string> command_line(const common::ProcessRequest& request) {
  std::vector<std::string> line{request.program};
  line.insert(line.end(), request.args.begin(), request.args.end());
  return line;
}

common::ProcessOutput process_output(int exit_code, std::string stdout_bytes,
                                     std::string stderr_bytes) {
  common::ProcessOutput output;
  output.exit_code = exit_code;
  output.stdout_bytes = std::move(stdout_bytes);
  output.stderr_bytes = std::move(stderr_bytes);
  return output;
}

void FakeProcessRunner::push(Outcome outcome) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(outcome));
}

void FakeProcessRunner::push_output(int exit_code, std::string stdout_bytes,
                                    std::string stderr_bytes) {
  push(process_output(exit_code, std::move(stdout_bytes), std::move(stderr_bytes)));
}

void FakeProcessRunner::push_start_failure(std::string error_text) {
  // tl::unexpected picks the error side of Outcome, so the caller sees a process that did not
  // start, not one that exited with a non-zero code.
  push(tl::unexpected(std::move(error_text)));
}

void FakeProcessRunner::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

FakeProcessRunner::Outcome FakeProcessRunner::run(const common::ProcessRequest& request) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    // Recorded before an answer is chosen, so a run whose script still blocks already counts in
    // run_count().
    requests_.push_back(request);
    if (!queue_.empty()) {
      Outcome outcome = std::move(queue_.front());
      queue_.pop_front();
      return outcome;
    }
    // The copy keeps the function alive during the call even if set_script() replaces it
    // meanwhile.
    script = script_;
  }
  // Outside the lock: a script may block to stand in for a slow child.
  if (script) return script(request);
  return common::ProcessOutput{};
}

std::vector<common::ProcessRequest> FakeProcessRunner::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeProcessRunner::run_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::vector<std::vector<std::string>> FakeProcessRunner::command_lines() const {
  std::vector<std::vector<std::string>> lines;
  // requests() locks and returns a copy. Holding mutex_ here as well would deadlock, as std::mutex
  // is not recursive.
  for (const auto& request : requests()) lines.push_back(command_line(request));
  return lines;
}

}  // namespace kestrovane::testing
