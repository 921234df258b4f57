/*
 * Checks the PowerShell queries of the Windows host against a fake process runner. Each test
 * queues results, calls the host and looks at the recorded request or at the answer. Together they
 * fix which outcomes are errors and which are ordinary answers: a process that cannot start is an
 * error, while a bad exit code or a time-out turns into an empty list, false or a failed state,
 * depending on the query.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/windows/powershell_scripts.h"
#include "platform/windows/windows_printer_host.h"
#include "support/fake_process_runner.h"

namespace kestrovane::platform {
namespace {

const WindowsFolders FOLDERS{"C:\\Windows\\System32", "C:\\Windows"};

using common::ProcessOutput;
using common::ProcessRequest;

ProcessOutput exited(int code, std::string out) {
  ProcessOutput output;
  output.exit_code = code;
  output.stdout_bytes = std::move(out);
  return output;
}

ProcessOutput timed_out(std::string partial_out) {
  // A killed run has no real exit code, so -1 stands in, and the flag marks it as timed out. The
  // output holds whatever was written before the kill.
  ProcessOutput output = exited(-1, std::move(partial_out));
  output.timed_out = true;
  return output;
}

// The answers are dropped because only the request counts here. The apostrophe in Bar's makes the
// scripts differ from ones with an unescaped name.
TEST(WindowsPrinterHost, RunsEachQueryAsOneHiddenPowerShellWithATimeOut) {
  const struct {
    const char* what;
    std::function<void(WindowsPrinterHost&)> query;
    std::string script;
  } cases[] = {
      {"list", [](WindowsPrinterHost& h) { (void)h.list_printers(); },
       std::string(powershell::LIST_PRINTERS_SCRIPT)},
      {"availability", [](WindowsPrinterHost& h) { (void)h.printer_available("Bar's"); },
       powershell::availability_script("Bar's")},
      {"sharing", [](WindowsPrinterHost& h) { (void)h.printer_sharing("Bar's"); },
       powershell::sharing_script("Bar's")},
      {"clear jobs", [](WindowsPrinterHost& h) { h.clear_jobs("Bar's"); },
       powershell::clear_jobs_script("Bar's")},
  };
  for (const auto& c : cases) {
    testing::FakeProcessRunner runner;
    runner.push(exited(0, ""));
    WindowsPrinterHost host(runner, FOLDERS);
    c.query(host);
    const std::vector<ProcessRequest> requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    const ProcessRequest& request = requests[0];
    EXPECT_EQ(request.program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe")
        << c.what;
    // The whole script has to travel as one argument after -Command, with no other switches.
    EXPECT_EQ(request.args, (std::vector<std::string>{"-Command", c.script})) << c.what;
    EXPECT_TRUE(request.no_window) << c.what;
    EXPECT_EQ(request.timeout, std::chrono::milliseconds(30'000)) << c.what;
  }
}

TEST(WindowsPrinterHost, AnswersTheStartFailureOfEachQuery) {
  const std::string failure = "The system cannot find the file specified. (os error 2)";
  testing::FakeProcessRunner runner;
  // Queued results are used up in call order, one for each of the three calls below.
  for (int i = 0; i < 3; ++i) runner.push_start_failure(failure);
  WindowsPrinterHost host(runner, FOLDERS);
  EXPECT_EQ(host.list_printers().error(), failure);
  EXPECT_EQ(host.printer_available("Bar").error(), failure);
  EXPECT_EQ(host.printer_sharing("Bar").error(), failure);
}

TEST(WindowsPrinterHost, ListKeepsNamesOfAFailedRunButNotOfAKilledOne) {
  testing::FakeProcessRunner runner;
  runner.push(exited(1, "Kitchen\r\n  Bar \r\n\r\n"));
  runner.push(timed_out("Kitchen\r\nBa"));
  WindowsPrinterHost host(runner, FOLDERS);
  EXPECT_EQ(*host.list_printers(), (std::vector<std::string>{"Kitchen", "Bar"}));
  // The second call receives the timed-out run. Even the complete Kitchen line is dropped, as the
  // output was cut in the middle of a name, and the answer is an empty list rather than an error.
  EXPECT_EQ(*host.list_printers(), std::vector<std::string>{});
}

// Exit code 0 and the name in the output are both required: the same text with exit code 1 or a
// time-out gives false. Stray invalid bytes around the name do not hide it.
TEST(WindowsPrinterHost, AvailabilityNeedsACleanExitThatNamesThePrinter) {
  const struct {
    ProcessOutput output;
    bool available;
  } cases[] = {
      {exited(0, "ABC Receipt\r\n"), true},
      {exited(0,
              "\xEF\xBF\xBD"
              "ABC RECEIPT\xFF\r\n"),
       true},  // lossy decoding keeps the rest
      {exited(0, ""), false},
      {exited(1, "ABC Receipt\r\n"), false},
      {timed_out("ABC Receipt\r\n"), false},
  };
  for (const auto& c : cases) {
    testing::FakeProcessRunner runner;
    runner.push(c.output);
    WindowsPrinterHost host(runner, FOLDERS);
    EXPECT_EQ(*host.printer_available("abc receipt"), c.available) << c.output.stdout_bytes;
  }
}

// The exit code outweighs the output: [] is valid JSON, yet with exit code 1 the query counts as
// failed. The host still returns a value here, whose query field carries the state, unlike the
// start failure above.
TEST(WindowsPrinterHost, SharingQueryThatFailsOrHangsCountsAsFailed) {
  for (const ProcessOutput& output : {exited(1, "[]"), timed_out("")}) {
    testing::FakeProcessRunner runner;
    runner.push(output);
    WindowsPrinterHost host(runner, FOLDERS);
    EXPECT_EQ(host.printer_sharing("Bar")->query, SharingQuery::FAILED);
  }
}

}  // namespace
}  // namespace kestrovane::platform
