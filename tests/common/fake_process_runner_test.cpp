#include "support/fake_process_runner.h"

#include <gtest/gtest.h>

namespace kestrovane::testing {
namespace {

common::ProcessRequest request(std::string program, std::vector<std::string> args) {
  common::ProcessRequest r;
  r.program = std::move(program);
  r.args = std::move(args);
  return r;
}

TEST(FakeProcessRunner, RecordsRequestsAndAnswersQueueFirstThenScript) {
  // The exit code 9 and the program's name in the text show that an answer came from here and not
  // from the queue.
  FakeProcessRunner fake([](const common::ProcessRequest& r) {
    return FakeProcessRunner::Outcome(process_output(9, "scripted " + r.program));
  });
  fake.push_output(1, "out", "err");
  fake.push_start_failure("No such file or directory (os error 2)");

  // Called through the interface, as code under test would do.
  common::ProcessRunner& runner = fake;
  const auto first = runner.run(request("cmd", {"/c", "copy", "/b"}));
  const auto second = runner.run(request("powershell", {"-Command", "Get-Printer"}));
  // Both queued answers are spent by now, so this run reaches the script.
  const auto third = runner.run(request("explorer", {}));

  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->exit_code, 1);
  EXPECT_EQ(first->stdout_bytes, "out");
  EXPECT_EQ(first->stderr_bytes, "err");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->exit_code, 9);
  EXPECT_EQ(third->stdout_bytes, "scripted explorer");

  EXPECT_EQ(fake.run_count(), 3u);
  // Each entry is the program followed by its arguments, and the run that failed to start is among
  // them.
  EXPECT_EQ(
      fake.command_lines(),
      (std::vector<std::vector<std::string>>{
          {"cmd", "/c", "copy", "/b"}, {"powershell", "-Command", "Get-Printer"}, {"explorer"}}));
}

TEST(FakeProcessRunner, WithoutAScriptEveryRunSucceedsSilently) {
  FakeProcessRunner fake;
  const auto output = fake.run(request("cmd", {}));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_TRUE(output->stdout_bytes.empty());
  EXPECT_FALSE(output->timed_out);
}

}  // namespace
}  // namespace kestrovane::testing
