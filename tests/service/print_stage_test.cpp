// The printing stage: each entry printed under its limit, the drawer after a
// good print, the status report of each attempt, and the tally.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "printing/cash_drawer.h"
#include "printing/kot_renderer.h"
#include "printing/raw_output.h"
#include "service/job_status.h"
#include "support/fake_printer_host.h"
#include "support/fake_restaurant_server.h"
#include "support/temp_dir.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;
using testing::FakeRestaurantServer;
using testing::ServerAnswer;

// A host whose copies take their time, and that tells when a copy is over.
class SlowPrinterHost : public testing::FakePrinterHost {
 public:
  std::chrono::milliseconds delay{0};
  bool fail_hard = false;  // throw instead of copying

  // The sleep comes before the lock, so a slow copy does not block a waiting test. The count rises
  // only after the base class has handled the copy, so a test woken by it already finds that copy
  // in copies(). A scripted failure counts as finished as well, but a throw leaves before both the
  // copy and the count.
  tl::expected<platform::CopyOutcome, std::string> copy_to_printer(
      const std::filesystem::path& file, const std::string& printer_name) override {
    std::this_thread::sleep_for(delay);
    if (fail_hard) throw std::runtime_error("printer on fire");
    auto outcome = FakePrinterHost::copy_to_printer(file, printer_name);
    std::lock_guard lock(mutex_);
    ++finished_;
    finished_cv_.notify_all();
    return outcome;
  }

  // The count runs from the construction of the host, not from this call, so copies that ended
  // earlier satisfy the wait at once. Returns false if the limit passes first.
  bool wait_for_copies(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_cv_.wait_for(lock, limit, [&] { return finished_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  std::size_t finished_ = 0;
};

const std::string STAMP = "2026-05-28T20:26:40+00:00";

class PrintStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is shared by the whole process; without the reset, was_logged could find a line
    // written by an earlier test.
    common::reset_log_for_tests();
    common::set_clock_for_tests(
        [] { return common::TimePoint(std::chrono::seconds(1'780'000'000)); });
  }
  void TearDown() override {
    common::set_clock_for_tests({});
    common::reset_log_for_tests();
  }

  // Builds the simplest entry: text mode with an empty payload type. Tests that need a ticket fill
  // in "kot" as the type themselves, which also puts the print under the time limit.
  static BatchEntry text_entry(json job, std::string payload = "Hello") {
    return BatchEntry{std::move(job), std::move(payload), "text", "", "thermal80mm", nullptr};
  }

  // job_count only feeds the "Processed N jobs" figure and is not derived from the batches, so one
  // job sent to two printers still passes 1. Results add up in the fixture's tally, which is why
  // the tests that loop over cases call print_batches with a local one.
  json run(const PrinterBatches& batches, const Config& config = default_config(),
           std::size_t job_count = 1, std::chrono::milliseconds limit = PRINT_JOB_TIMEOUT) {
    return print_batches(server.url(), "the-key", config, batches, tally, job_count, context,
                         {.print = limit});
  }

  // With the drawer switched off, the host's copies hold printed documents only and no pulse.
  // Tests of the drawer override these fields.
  static Config default_config() {
    Config config;
    config.open_drawer_after_print = false;
    config.drawer_pin = false;
    return config;
  }

  static std::vector<std::string> logged() {
    std::vector<std::string> messages;
    for (const std::string& line : common::latest_log_lines()) {
      // Cuts off the prefix up to and including the first "] ", so that tests compare the message
      // alone.
      messages.push_back(line.substr(line.find("] ") + 2));
    }
    return messages;
  }
  static bool was_logged(const std::string& message) {
    auto lines = logged();
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }

  FakeRestaurantServer server;
  SlowPrinterHost host;
  testing::TempDir temp;
  // Has to follow host and temp, since its initialiser uses both.
  printing::PrintContext context{host, temp.path()};
  JobTally tally;
};

TEST_F(PrintStageTest, DrawerDecisions) {
  struct Case {
    const char* name;
    // An empty optional stands for a setting that is absent. For the drawer that means closed, and
    // for the pin it means pin 2, the same as false; true selects pin 1.
    std::optional<bool> open;
    std::optional<bool> pin;
    bool print_fails;
    std::string decision;  // empty: no decision line
    std::vector<std::string> copies;
  };
  const std::string text = printing::text_mode_document("Hello");
  // In EnabledPinOne, for example, open and pin are both true, so the log must say "should_open:
  // true, pin: 1" and the host must receive the text first and the pulse for true second. Disabled
  // still logs its pin, although no pulse is sent.
  const std::vector<Case> cases = {
      {"Absent",
       std::nullopt,
       std::nullopt,
       false,
       "💰 Drawer decision - should_open: false, pin: 2, config_value: None",
       {text}},
      {"Disabled",
       false,
       true,
       false,
       "💰 Drawer decision - should_open: false, pin: 1, config_value: Some(false)",
       {text}},
      {"EnabledPinAbsent",
       true,
       std::nullopt,
       false,
       "💰 Drawer decision - should_open: true, pin: 2, config_value: Some(true)",
       {text, printing::drawer_pulse_document(false)}},
      {"EnabledPinOne",
       true,
       true,
       false,
       "💰 Drawer decision - should_open: true, pin: 1, config_value: Some(true)",
       {text, printing::drawer_pulse_document(true)}},
      {"FailedPrintNeverKicks", true, true, true, "", {text}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host per case starts with no copies and no scripted outcomes, so the exact comparison
    // of the copies sees this case alone.
    SlowPrinterHost fresh;
    printing::PrintContext fresh_context{fresh, temp.path()};
    // Only the first copy is scripted to fail. A pulse sent after it would show up as a second
    // copy and break the comparison.
    if (c.print_fails) fresh.script_copy_failure(1, "The network name cannot be found.\r\n");
    common::reset_log_for_tests();
    Config config;
    config.open_drawer_after_print = c.open;
    config.drawer_pin = c.pin;
    JobTally local;
    print_batches(server.url(), "k", config, {{"Kitchen", {text_entry(json::object())}}}, local, 1,
                  fresh_context);

    std::vector<std::string> bytes;
    for (const auto& copy : fresh.copies()) bytes.push_back(copy.bytes);
    EXPECT_EQ(bytes, c.copies);
    // The drawer is not considered after a failed print, so there is no decision line to look for.
    if (c.decision.empty()) {
      EXPECT_EQ(local.failed, 1u);
      continue;
    }
    EXPECT_TRUE(was_logged(c.decision));
    // Absent and false must both log the disabled line, and true must not.
    EXPECT_EQ(was_logged("💰 Cash drawer opening disabled in configuration"),
              !c.open.value_or(false));
    if (c.open.value_or(false)) {
      EXPECT_TRUE(was_logged("✅ Cash drawer opened successfully"));
    }
  }
}

TEST_F(PrintStageTest, DrawerFailureLeavesTheJobDone) {
  // Scripted outcomes are used up in order: the first goes to the print, which succeeds, and the
  // second to the drawer pulse, which fails.
  host.script_copy(platform::CopyOutcome{});
  host.script_copy_failure(1, "Access is denied.\r\n");
  Config config = default_config();
  config.open_drawer_after_print = true;
  run({{"Kitchen", {text_entry({{"id", 1}})}}}, config);
  EXPECT_EQ(tally.successful, 1u);
  const auto lines = logged();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("⚠️ Failed to open cash drawer: ", 0) == 0;
  }));
  ASSERT_EQ(server.status_reports().size(), 1u);
  EXPECT_EQ(json::parse(server.status_reports()[0].body)["status"], "done");
}

TEST_F(PrintStageTest, StatusReportPerIdAndNoneWithoutId) {
  struct Case {
    const char* name;
    json job;
    std::string target;  // empty: no report
  };
  // A missing id and a null id are different cases: the first sends no report, the second reports
  // to /null. String ids are written as JSON and then percent-encoded, so the slashes and the
  // question mark in a/../b?c become %2F and %3F and cannot alter the path or start a query.
  for (const Case& c : std::vector<Case>{
           {"NoId", json::object(), ""},
           {"Number", {{"id", 42}}, "/api/print-jobs/42"},
           {"String", {{"id", "ab-1"}}, "/api/print-jobs/%22ab-1%22"},
           {"StringWithSlash", {{"id", "a/../b?c"}}, "/api/print-jobs/%22a%2F..%2Fb%3Fc%22"},
           {"Null", {{"id", nullptr}}, "/api/print-jobs/null"},
       }) {
    SCOPED_TRACE(c.name);
    FakeRestaurantServer fresh;
    JobTally local;
    print_batches(fresh.url(), "the-key", default_config(), {{"Kitchen", {text_entry(c.job)}}},
                  local, 1, context);
    ASSERT_EQ(local.processed_jobs.size(), 1u);
    // For a job without an id the expected value falls back to null, so the tally holds the same
    // job_id for NoId and Null even though only one of them is reported.
    EXPECT_EQ(local.processed_jobs[0]["job_id"], c.job.value("id", json()));
    auto reports = fresh.status_reports();
    if (c.target.empty()) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].target, c.target);
    EXPECT_EQ(reports[0].body,
              R"({"printed_at":")" + STAMP + R"(","printer":"Kitchen","status":"done"})");
    EXPECT_EQ(reports[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reports[0].header("X-KESTROVANE-KEY"), "the-key");
    EXPECT_EQ(reports[0].header("User-Agent"), "Kestrovane-Printer/3.0.2");
  }
}

TEST_F(PrintStageTest, ReportAnswersOutsideSuccessAreWarnings) {
  struct Case {
    const char* name;
    bool print_fails;
    int answer;
    bool body_cut_off;  // only the status counts: the answer's body is never read
    std::string line;
  };
  // Both 200 and 204 count as accepted, while 404, 500 and 599 give a warning. 599 has no standard
  // reason phrase, hence the placeholder text after the number.
  for (const Case& c : std::vector<Case>{
           {"DoneAccepted", false, 200, false, "✅ Job status updated to 'done'"},
           {"DoneNotFound", false, 404, false, "⚠️ Failed to update job status: 404 Not Found"},
           {"DoneOddStatus", false, 599, false,
            "⚠️ Failed to update job status: 599 <unknown status code>"},
           {"DoneBodyCutOff", false, 200, true, "✅ Job status updated to 'done'"},
           {"ErrorAccepted", true, 204, false, "✅ Successfully sent error to API"},
           {"ErrorRefused", true, 500, false,
            "⚠️ Failed to send error to API: 500 Internal Server Error"},
           {"ErrorBodyCutOff", true, 200, true, "✅ Successfully sent error to API"},
       }) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same line, such as DoneAccepted and DoneBodyCutOff, so a line left
    // from an earlier case would hide a missing one.
    common::reset_log_for_tests();
    ServerAnswer answer = ServerAnswer::json(c.answer, {{"ok", true}});
    if (c.body_cut_off) answer = std::move(answer).cut_short();
    server.answer_status_reports(answer);
    // The host is shared by all cases. Each case prints once and so uses up its own scripted
    // failure, leaving nothing for the next.
    if (c.print_fails) host.script_copy_failure(1, "The network name cannot be found.\r\n");
    JobTally local;
    print_batches(server.url(), "k", default_config(), {{"Kitchen", {text_entry({{"id", 7}})}}},
                  local, 1, context);
    EXPECT_TRUE(was_logged(c.line));
    // The outcome stays as printed, whatever the server made of the report.
    EXPECT_EQ(local.successful, c.print_fails ? 0u : 1u);
    EXPECT_EQ(local.failed, c.print_fails ? 1u : 0u);
  }
}

TEST_F(PrintStageTest, FailedPrintReportsItsErrorUnchanged) {
  host.script_copy_failure(1, "The network name cannot be found.\r\n");
  run({{"Bar Printer", {text_entry({{"id", 5}}, "Order 5")}}});
  ASSERT_EQ(tally.processed_jobs.size(), 1u);
  const json& record = tally.processed_jobs[0];
  const std::string error = record["error"];
  // Searching backwards from position 0 can only match at the start, so this checks the prefix.
  // The rest of the text is taken from the record and then required unchanged in the report and
  // the log.
  EXPECT_EQ(error.rfind("SHARING_ERROR:", 0), 0u) << error;
  EXPECT_EQ(record, json({{"error", error},
                          {"job_id", 5},
                          {"payload", "Order 5"},
                          {"printer_name", "Bar Printer"},
                          {"status", "failed"}}));
  ASSERT_EQ(server.status_reports().size(), 1u);
  // A failure report consists of the error and the status; unlike a done report it has neither
  // printer nor printed_at.
  EXPECT_EQ(json::parse(server.status_reports()[0].body),
            json({{"error", error}, {"status", "failed"}}));
  EXPECT_TRUE(was_logged("❌ Print failed: " + error));
}

TEST_F(PrintStageTest, TimeOutReportsFailureAndThePrintStillArrives) {
  // The copy takes 600 ms against a limit of 50 ms. That leaves about 550 ms for the failure
  // report and the checks up to the empty copies list, before the late print arrives.
  host.delay = std::chrono::milliseconds(600);
  const json ticket = {{"kot_title", "Late"}};
  BatchEntry entry{{{"id", 9}}, ticket.dump(), "text", "kot", "thermal80mm", nullptr};
  server.answer_status_reports(ServerAnswer::json(500, json::object()));
  run({{"Kitchen", {entry}}}, default_config(), 1, std::chrono::milliseconds(50));

  ASSERT_EQ(tally.processed_jobs.size(), 1u);
  // The message is fixed text: it says 30 seconds although this run was limited to 50 ms.
  EXPECT_EQ(tally.processed_jobs[0]["error"], "Print operation timed out after 30 seconds");
  EXPECT_EQ(tally.failed, 1u);
  ASSERT_EQ(server.status_reports().size(), 1u);
  EXPECT_EQ(server.status_reports()[0].body,
            R"({"error":"Print operation timed out after 30 seconds","status":"failed"})");
  EXPECT_TRUE(was_logged("Print operation timed out after 30 seconds"));
  EXPECT_TRUE(was_logged("⚠️ Failed to send timeout error to API: 500 Internal Server Error"));
  EXPECT_TRUE(host.copies().empty());

  // The abandoned ticket runs on and still reaches the printer.
  ASSERT_TRUE(host.wait_for_copies(1, std::chrono::seconds(10)));
  EXPECT_EQ(host.copies()[0].bytes, printing::build_kot_document(ticket, "thermal80mm"));
}

TEST_F(PrintStageTest, PlainTextIsNeverTimedOut) {
  // The copy takes 300 ms against a limit of 20 ms and still succeeds, because an entry with no
  // payload type is not put under the limit. The ticket in the time-out test is.
  host.delay = std::chrono::milliseconds(300);
  run({{"Kitchen", {text_entry({{"id", 3}})}}}, default_config(), 1, std::chrono::milliseconds(20));
  EXPECT_EQ(tally.successful, 1u);
  EXPECT_FALSE(was_logged("Print operation timed out after 30 seconds"));
}

TEST_F(PrintStageTest, AbnormalEndOfTheRendererBecomesTheJobsError) {
  // The exception is thrown inside the ticket's task. It has to end up as this job's error instead
  // of leaving print_batches.
  host.fail_hard = true;
  run({{"Kitchen", {BatchEntry{{{"id", 1}}, "{}", "text", "kot", "thermal80mm", nullptr}}}});
  ASSERT_EQ(tally.processed_jobs.size(), 1u);
  const std::string error = tally.processed_jobs[0]["error"];
  // The text between these two parts identifies the task and is not fixed here, so only the start
  // and the end are compared.
  EXPECT_TRUE(error.starts_with("KOT printing task failed: task ")) << error;
  EXPECT_TRUE(error.ends_with(" panicked with message \"printer on fire\"")) << error;
}

TEST_F(PrintStageTest, OneJobOnTwoPrintersIsReportedPerPrinter) {
  const json job = {{"id", "j-1"}};
  // The first outcome goes to Bar and the second to Kitchen, so the test depends on the order in
  // which the printers are served.
  host.script_copy(platform::CopyOutcome{});
  host.script_copy_failure(1, "Access is denied.\r\n");
  json summary = run({{"Bar", {text_entry(job)}}, {"Kitchen", {text_entry(job)}}});

  auto reports = server.status_reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) EXPECT_EQ(report.target, "/api/print-jobs/%22j-1%22");
  // Printers are served in name order here: Bar first.
  EXPECT_EQ(json::parse(reports[0].body)["status"], "done");
  EXPECT_EQ(json::parse(reports[0].body)["printer"], "Bar");
  EXPECT_EQ(json::parse(reports[1].body)["status"], "failed");
  // One job was pulled but two prints were attempted, so the successes and failures add up to more
  // than the job count.
  EXPECT_EQ(summary["message"], "Processed 1 jobs: 1 successful, 1 failed, 0 skipped");
  // The summary gives the length of the payload: "Hello" has 5 characters.
  EXPECT_EQ(summary["processed_jobs"][0]["payload_length"], 5);
}

TEST_F(PrintStageTest, ReportsAreSentOneAfterTheOther) {
  // The next entry waits for the previous report, however slow the server.
  server.answer_status_reports(
      ServerAnswer::json(200, json::object()).slowly(std::chrono::milliseconds(150)));
  run({{"Kitchen", {text_entry({{"id", 1}}, "one"), text_entry({{"id", 2}}, "two")}}});
  auto copies = host.copies();
  ASSERT_EQ(copies.size(), 2u);
  auto lines = logged();
  // If the report line were missing, this would be the end iterator, whose index is not below that
  // of any line found, so the final comparison would fail.
  auto first_report = std::find(lines.begin(), lines.end(), "✅ Job status updated to 'done'");
  auto second_print =
      std::find(lines.begin(), lines.end(), "🖨️ Processing job for printer: Kitchen");
  // The search above stops at the first entry's line. Starting one past it finds the line of the
  // second entry, which must come after the first report was answered.
  second_print = std::find(std::next(second_print), lines.end(),
                           "🖨️ Processing job for printer: Kitchen");
  EXPECT_LT(first_report - lines.begin(), second_print - lines.begin());
}

}  // namespace
}  // namespace kestrovane::service
