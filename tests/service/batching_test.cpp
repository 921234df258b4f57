// Validation and batching: which jobs are skipped, which printers are
// unavailable, what each batch holds; and whole cycles with a configuration.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "printing/raw_output.h"
#include "service/poll_cycle.h"
#include "support/fake_printer_host.h"
#include "support/fake_restaurant_server.h"
#include "support/temp_dir.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;
using testing::FakeRestaurantServer;
using testing::ServerAnswer;

// A null id leaves the member out altogether, which is how the tests make a job without an id.
json text_job(json id, std::string printer = "Kitchen", std::string payload = "Hello") {
  json job = {{"payload_data", std::move(payload)}, {"printer", {{"name", std::move(printer)}}}};
  if (!id.is_null()) job["id"] = std::move(id);
  return job;
}

// Kitchen leads to two printers, A by the main table and B by the additional one, so one Kitchen
// job gives two batch entries when both are available. Bar leads to C alone and uses the short
// form, a bare printer name instead of an object.
Config mapped_config() {
  Config config;
  config.printer_mappings =
      json{{"Kitchen", {{"printerName", "A"}, {"isThermal", true}}}, {"Bar", "C"}};
  config.additional_printer_mappings = std::vector<AdditionalPrinterMapping>{{"Kitchen", "B"}};
  return config;
}

class BatchingTest : public ::testing::Test {
 protected:
  void SetUp() override { common::reset_log_for_tests(); }
  void TearDown() override { common::reset_log_for_tests(); }

  // Members are built in the order they are declared, and context takes host and print_temp, so
  // both have to stay ahead of it.
  testing::FakePrinterHost host;
  testing::TempDir print_temp;
  printing::PrintContext context{host, print_temp.path()};
  JobTally tally;
};

TEST_F(BatchingTest, AvailabilityOutcomes) {
  struct Case {
    const char* name;
    bool a_available, b_available;
    std::vector<json> records;
    std::vector<std::string> batched;
  };
  // Each printer that is not available gets its own failed record. Only when none of the job's
  // printers is left does a further record follow, under the API name Kitchen, so one job with two
  // unavailable printers leaves three records and no batch.
  const std::vector<Case> cases = {
      {"BothAvailable", true, true, {}, {"A", "B"}},
      {"OneOfTwoUnavailable",
       true,
       false,
       {ProcessedJob::failed(1, "Printer 'B' is not available", "B")},
       {"A"}},
      {"BothUnavailable",
       false,
       false,
       {ProcessedJob::failed(1, "Printer 'A' is not available", "A"),
        ProcessedJob::failed(1, "Printer 'B' is not available", "B"),
        ProcessedJob::failed(1, "No available printer for API printer: Kitchen", "Kitchen")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each case keeps the recorded calls apart; the exact list of two below would
    // otherwise grow from case to case.
    testing::FakePrinterHost local_host;
    printing::PrintContext local_context{local_host, print_temp.path()};
    local_host.set_availability("A", c.a_available);
    local_host.set_availability("B", c.b_available);
    JobTally local;
    auto batches =
        collect_batches(json::array({text_job(1)}), mapped_config(), local, local_context);
    ASSERT_TRUE(batches);
    EXPECT_EQ(local.processed_jobs, c.records);
    // An unavailable printer counts as a failure, not as a skip.
    EXPECT_EQ(local.skipped, 0u);
    std::vector<std::string> batched;
    for (const auto& [printer, entries] : *batches) {
      batched.push_back(printer);
      EXPECT_EQ(entries.size(), 1u);
    }
    EXPECT_EQ(batched, c.batched);
    EXPECT_EQ(local_host.calls(), (std::vector<std::string>{"available A", "available B"}));
  }
}

TEST_F(BatchingTest, SkipReasons) {
  Config unmapped;
  Config other_mapping;
  other_mapping.printer_mappings = json{{"Bar", "C"}};
  struct Case {
    const char* name;
    json job;
    Config config;
    std::string reason;
  };
  // A member of the wrong type counts as missing: payload 5 gives "No payload in job" and name 7
  // gives "No printer name in job". The empty name is still a name and so gets as far as the
  // mapping lookup. Having no mappings at all and having a table without the name are told apart
  // by their reasons.
  const std::vector<Case> cases = {
      {"NoPayload",
       {{"id", 1}, {"payload_data", 5}, {"printer", {{"name", "Kitchen"}}}},
       mapped_config(),
       "No payload in job"},
      {"PrinterNameNotAString",
       {{"id", 2}, {"payload_data", "x"}, {"printer", {{"name", 7}}}},
       mapped_config(),
       "No printer name in job"},
      {"NoPrinter", {{"id", 3}, {"payload_data", "x"}}, mapped_config(), "No printer name in job"},
      {"NoMappings", text_job(4), unmapped, "No printer mappings configured"},
      {"EmptyMapping", text_job(5), other_mapping, "Empty mapping for API printer: Kitchen"},
      {"EmptyNameIsANameWithoutMapping", text_job(6, ""), mapped_config(),
       "Empty mapping for API printer: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobTally local;
    auto batches = collect_batches(json::array({c.job}), c.config, local, context);
    ASSERT_TRUE(batches);
    EXPECT_TRUE(batches->empty());
    EXPECT_EQ(local.processed_jobs,
              std::vector<json>{ProcessedJob::skipped(c.job["id"], c.reason)});
    EXPECT_EQ(local.skipped, 1u);
  }
  // Skipping is decided from the job and the configuration alone, before a printer is asked.
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(BatchingTest, EntriesCarryTheJobsTypeAndFormat) {
  json formatted = text_job(1, "Bar");
  formatted["payload_type"] = "kot";
  formatted["printer"]["print_format"] = "thermal56mm";
  json blank_format = text_job(2, "Bar");
  // A payload type that is not text ends up as the empty string rather than rejecting the job.
  blank_format["payload_type"] = 9;
  blank_format["printer"]["print_format"] = "";
  json no_format = text_job(3, "Bar");
  // A null format falls back to thermal80mm, whereas the empty text of the job before is kept as
  // it is.
  no_format["printer"]["print_format"] = nullptr;
  json no_id = text_job(nullptr, "Kitchen");

  auto batches = collect_batches(json::array({formatted, blank_format, no_format, no_id}),
                                 mapped_config(), tally, context);
  ASSERT_TRUE(batches);
  // Jobs for one printer stay in the order they arrived in, so the index here follows the array
  // above.
  const auto& bar = batches->at("C");
  ASSERT_EQ(bar.size(), 3u);
  EXPECT_EQ(bar[0].job, formatted);
  EXPECT_EQ(bar[0].payload_type, "kot");
  EXPECT_EQ(bar[0].print_format, "thermal56mm");
  EXPECT_EQ(bar[1].payload_type, "");
  EXPECT_EQ(bar[1].print_format, "");
  EXPECT_EQ(bar[2].print_format, "thermal80mm");
  EXPECT_EQ(bar[2].content_type, "text");
  EXPECT_EQ(batches->at("A").size(), 1u);
  EXPECT_EQ(batches->at("B").size(), 1u);
  // Availability is asked anew for every job that names a printer.
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"available C", "available C", "available C",
                                                    "available A", "available B"}));
}

TEST_F(BatchingTest, PreviewEndsOnACharacterBoundary) {
  // A two-byte character on the 50th and 51st bytes.
  const std::string payload = std::string(49, 'a') + "\xC3\xA9" + std::string(9, 'b');
  ASSERT_EQ(payload.size(), 60u);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(
      collect_batches(json::array({text_job(1, "Bar", payload)}), mapped_config(), tally, context));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // A cut after 50 bytes would split the two-byte character, so the preview falls back to the 49
  // bytes before it, and the dots follow them.
  EXPECT_NE(out.find("payload preview: " + payload.substr(0, 49) + "...\n"), std::string::npos)
      << out;
  // The log line carries no preview.
  EXPECT_EQ(common::latest_log_lines().back().find("preview"), std::string::npos);
}

TEST_F(BatchingTest, AvailabilityStartFailureStopsValidation) {
  host.set_availability("C", tl::unexpected(std::string("cannot start PowerShell")));
  // The check for C fails on the third job. That discards the batches already gathered for the
  // first two, and the fourth job is not looked at.
  auto batches =
      collect_batches(json::array({text_job(1), text_job(2), text_job(3, "Bar"), text_job(4)}),
                      mapped_config(), tally, context);
  ASSERT_FALSE(batches);
  EXPECT_EQ(batches.error(), "cannot start PowerShell");
  EXPECT_EQ(host.calls().size(), 5u);  // A, B, A, B, then C
}

// Whole cycles against the fake server with a configuration file.
class PollWithConfigTest : public BatchingTest {
 protected:
  void SetUp() override {
    BatchingTest::SetUp();
    environment.print_context.emplace(printing::PrintContext{host, print_temp.path()});
    environment.config_path = [this]() -> tl::expected<std::string, std::string> {
      return (config_dir.path() / "config.json").string();
    };
  }

  void write_config(const std::string& text) {
    // The stream is a temporary and closes at the end of the statement, so the text is written out
    // before the poll reads it; binary mode keeps the bytes unchanged.
    std::ofstream(config_dir.path() / "config.json", std::ios::binary) << text;
  }

  FakeRestaurantServer server;
  testing::TempDir config_dir;
  PollEnvironment environment{std::make_shared<JobLedger>()};
};

// The poll gets its server URL and key as arguments. The key in this text is there to be searched
// for in the output afterwards.
const char* const MAPPED_CONFIG_TEXT = R"({
  "domainUrl": "https://ignored.example",
  "key": "SECRET-KEY-123",
  "printerName": "POS80",
  "printerMappings": {"Kitchen": {"printerName": "A", "isThermal": true}},
  "additionalPrinterMappings": [{"kitchenAlias": "Kitchen", "printerName": "B"}],
  "openDrawerAfterPrint": false,
  "drawerPin": null
})";

TEST_F(PollWithConfigTest, SummaryOfAJobOnTwoPrintersAndASkippedOne) {
  write_config(MAPPED_CONFIG_TEXT);
  server.queue_pull(ServerAnswer::jobs(json::array({text_job(1), {{"id", 2}}})));
  ::testing::internal::CaptureStdout();
  // The slashes at the end of the URL must not reach the request path: the reports below still go
  // to /api/print-jobs/1.
  auto result = poll_print_jobs(server.url() + "//", "the-key", environment);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  // The total counts jobs, while success counts prints: job 1 on A and B gives two, job 2 is
  // skipped, and the total is still 2 rather than 3.
  EXPECT_EQ((*result)["message"], "Processed 2 jobs: 2 successful, 0 failed, 1 skipped");
  EXPECT_EQ((*result)["total_jobs"], 2);
  EXPECT_EQ((*result)["successful_jobs"], 2);
  EXPECT_EQ((*result)["skipped_jobs"], 1);
  // Validation records come first.
  EXPECT_EQ((*result)["processed_jobs"][0], ProcessedJob::skipped(2, "No payload in job"));

  auto reports = server.status_reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) EXPECT_EQ(report.target, "/api/print-jobs/1");
  ASSERT_EQ(host.copies().size(), 2u);
  EXPECT_EQ(host.copies()[0].bytes, printing::text_mode_document("Hello"));

  // The raw configuration line hides the key; no line shows it.
  EXPECT_NE(out.find("📄 Raw config file content: "), std::string::npos);
  EXPECT_EQ(out.find("SECRET-KEY-123"), std::string::npos);
  for (const std::string& line : common::latest_log_lines()) {
    EXPECT_EQ(line.find("SECRET-KEY-123"), std::string::npos) << line;
  }
  EXPECT_NE(out.find("💰 Drawer config - open_after_print: Some(false), pin: None\n"),
            std::string::npos);
}

// None of these cases is an error of the poll: it goes on as if no mappings were configured, and
// the job is skipped.
TEST_F(PollWithConfigTest, UnusableConfigurationSkipsEveryJob) {
  struct Case {
    const char* text;   // null: no file
    std::string shown;  // what the raw content line shows
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {R"({"domainUrl": "x"})", R"({"domainUrl": "x"})"},
           {"not json", "not json"},
           // Text that is no UTF-8 cannot be read as text at all.
           {"{\"domainUrl\": \"caf\xE9\"}", ""},
           {nullptr, ""},
       }) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    // Clears what the previous case wrote, so the null case really has no file; removing a file
    // that is not there is no error.
    std::filesystem::remove(config_dir.path() / "config.json");
    if (c.text) write_config(c.text);
    server.queue_pull(ServerAnswer::jobs(json::array({text_job(1)})));
    ::testing::internal::CaptureStdout();
    auto result = poll_print_jobs(server.url(), "k", environment);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["processed_jobs"],
              json::array({ProcessedJob::skipped(1, "No printer mappings configured")}));
    // Compares two truth values: the raw content line must appear exactly when a file exists, with
    // nothing after the colon for text that could not be read.
    EXPECT_EQ(out.find("📄 Raw config file content: " + c.shown + "\n") != std::string::npos,
              c.text != nullptr)
        << out;
  }
  EXPECT_TRUE(host.copies().empty());
  EXPECT_TRUE(server.status_reports().empty());
}

// A is available and asked first, but validation finishes before printing begins, so B's failed
// check keeps A from printing too.
TEST_F(PollWithConfigTest, FailedAvailabilityCheckPrintsAndReportsNothing) {
  write_config(MAPPED_CONFIG_TEXT);
  host.set_availability("B", tl::unexpected(std::string("cannot start PowerShell")));
  server.queue_pull(ServerAnswer::jobs(json::array({text_job(1)})));
  auto result = poll_print_jobs(server.url(), "k", environment);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot start PowerShell");
  EXPECT_TRUE(host.copies().empty());
  EXPECT_TRUE(server.status_reports().empty());
}

}  // namespace
}  // namespace kestrovane::service
