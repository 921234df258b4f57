/*
 * Checks the reports that the printer queries build from a fake host's scripted answers, the
 * output of clearing a print queue, and the pairing of a server's printer record with local
 * printer names. The larger tests are tables: each case sets up its input, calls one function and
 * compares the entire JSON value, so an added or dropped key fails too. Small helpers build the
 * host answers and the expected reports that several tests share. The log is global, so the test
 * that reads it resets it before and after.
 */
#include "printing/printer_queries.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "support/fake_printer_host.h"

namespace kestrovane::printing {
namespace {

using nlohmann::json;
using platform::SharingInfo;
using platform::SharingQuery;

// Leaves the query outcome at its default, which here stands for a query that was answered.
SharingInfo answered(bool found, bool shared, std::string share_name) {
  SharingInfo info;
  info.found = found;
  info.shared = shared;
  info.share_name = std::move(share_name);
  return info;
}

SharingInfo unanswered(SharingQuery query) {
  SharingInfo info;
  info.query = query;
  return info;
}

// A braced list of plain strings becomes a JSON array. Only a list made entirely of pairs that
// start with a string, as in the reports below, becomes an object.
const json NOT_SHARED_STEPS = {
    "1. Open 'Control Panel' > 'Devices and Printers'",
    "2. Right-click on the printer and select 'Printer properties'",
    "3. Go to 'Sharing' tab",
    "4. Check 'Share this printer' and give it a share name",
    "5. Make sure the share name matches the printer name",
    "6. Click 'Apply' and 'OK'",
};

// The printer name is fixed, so a case that expects this report has to ask for "Kitchen".
json unshared(const char* message) {
  return {{"is_shared", false}, {"message", message}, {"printer_name", "Kitchen"}};
}

json not_shared_report() {
  json report = unshared("Printer is not shared. Please enable sharing.");
  report["steps"] = NOT_SHARED_STEPS;
  return report;
}

// Also expected when the host answers "KITCHEN", so share_name holds the spelling that was asked
// for and not the host's.
const json SHARED_REPORT = {{"is_shared", true},
                            {"message", "Printer is properly shared"},
                            {"printer_name", "Kitchen"},
                            {"share_name", "Kitchen"}};

TEST(CheckPrinterSharing, AnswersTheReportOfEachQueryOutcome) {
  const struct {
    const char* what;
    SharingInfo info;
    json report;
  } cases[] = {
      {"query failed", unanswered(SharingQuery::FAILED),
       unshared("Failed to check printer sharing status")},
      {"no usable answer", unanswered(SharingQuery::NO_ANSWER),
       unshared("Could not determine sharing status")},
      {"not found", answered(false, false, ""), unshared("Printer not found")},
      {"no share name", answered(true, false, ""), not_shared_report()},
      {"shared as itself", answered(true, true, "Kitchen"), SHARED_REPORT},
      {"share name differs only in case", answered(true, true, "KITCHEN"), SHARED_REPORT},
      // \\localhost\Kitchen does not reach a printer shared as "KitchenShare".
      {"shared under another name", answered(true, true, "KitchenShare"), not_shared_report()},
  };
  for (const auto& c : cases) {
    testing::FakePrinterHost host;
    host.set_sharing(c.info);
    const auto report = check_printer_sharing(PrintContext{host, {}}, "Kitchen");
    // Stops here on an error, because reading the value of a result that holds none is undefined.
    ASSERT_TRUE(report.has_value()) << c.what;
    EXPECT_EQ(*report, c.report) << c.what;
  }
}

// A query that could not be started is passed on as an error with the host's text, unlike
// SharingQuery::FAILED, which still yields a report.
TEST(CheckPrinterSharing, AnswersTheStartFailure) {
  testing::FakePrinterHost host;
  host.set_sharing(tl::unexpected(std::string("The system cannot find the file specified.")));
  EXPECT_EQ(check_printer_sharing(PrintContext{host, {}}, "Kitchen").error(),
            "The system cannot find the file specified.");
}

// Not the same as NOT_SHARED_STEPS: from step 6 on it adds the permissions and the service
// restart, so a change to one list does not carry over to the other.
const json DETAILED_STEPS = {
    "1. Open 'Control Panel' > 'Devices and Printers'",
    "2. Right-click on the printer and select 'Printer properties'",
    "3. Go to 'Sharing' tab",
    "4. Check 'Share this printer' and give it a share name",
    "5. Make sure the share name matches the printer name",
    "6. Go to 'Security' tab and ensure 'Everyone' has 'Print' permissions",
    "7. Click 'Apply' and 'OK'",
    "8. Restart the printer service if needed",
};

// Availability comes before sharing in both lists, so an issue and its solution stand at the same
// position. A printer that is not found counts as not shared: the last case expects the plain
// sharing issue, while the text "Printer not found" appears only inside sharing_info.
TEST(TroubleshootingInfo, ListsIssuesAndSolutionsInCheckOrder) {
  const json availability_issue = "Printer not found or not available";
  const json availability_fix = "Make sure the printer is connected and turned on";
  const json sharing_issue = "Printer is not shared";
  const json sharing_fix = "Enable printer sharing in Control Panel > Devices and Printers";
  const struct {
    bool available;
    SharingInfo sharing;
    json sharing_report;
    json issues;
    json solutions;
  } cases[] = {
      {true, answered(true, true, "Kitchen"), SHARED_REPORT, json::array(), json::array()},
      {false,
       answered(true, true, "Kitchen"),
       SHARED_REPORT,
       {availability_issue},
       {availability_fix}},
      {true, answered(true, false, ""), not_shared_report(), {sharing_issue}, {sharing_fix}},
      {false,
       answered(false, false, ""),
       unshared("Printer not found"),
       {availability_issue, sharing_issue},
       {availability_fix, sharing_fix}},
  };
  for (const auto& c : cases) {
    testing::FakePrinterHost host;
    host.set_default_availability(c.available);
    host.set_sharing(c.sharing);
    const auto report = get_printer_troubleshooting_info(PrintContext{host, {}}, "Kitchen");
    ASSERT_TRUE(report.has_value());
    json expected = {{"is_available", c.available},
                     {"printer_name", "Kitchen"},
                     {"sharing_info", c.sharing_report}};
    // A report without issues has no issues, solutions or detailed_steps keys at all. Empty arrays
    // in their place would fail the comparison.
    if (c.issues.empty()) {
      expected["status"] = "ok";
      expected["message"] = "Printer appears to be properly configured";
    } else {
      expected["status"] = "issues_found";
      expected["message"] = "Printer configuration issues detected";
      expected["issues"] = c.issues;
      expected["solutions"] = c.solutions;
      expected["detailed_steps"] = DETAILED_STEPS;
    }
    EXPECT_EQ(*report, expected);
    // Each query runs exactly once, and sharing is still asked about when the printer is
    // unavailable.
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"available Kitchen", "sharing Kitchen"}));
  }
}

TEST(TroubleshootingInfo, StopsAtAStartFailureOfEitherQuery) {
  testing::FakePrinterHost host;
  host.set_default_availability(tl::unexpected(std::string("Access is denied. (os error 5)")));
  EXPECT_EQ(get_printer_troubleshooting_info(PrintContext{host, {}}, "Kitchen").error(),
            "Access is denied. (os error 5)");
  // The sharing query must not run once availability has failed to start.
  EXPECT_EQ(host.calls(), std::vector<std::string>{"available Kitchen"});

  // A new host has no availability failure set, so the first query gets through and the error can
  // come only from sharing.
  testing::FakePrinterHost second;
  second.set_sharing(tl::unexpected(std::string("Access is denied. (os error 5)")));
  EXPECT_EQ(get_printer_troubleshooting_info(PrintContext{second, {}}, "Kitchen").error(),
            "Access is denied. (os error 5)");
}

TEST(ClearStuckJobsWorker, AnnouncesTheClearingAndClearsTheQueue) {
  // Drops lines left by earlier tests, which would break the count of one below.
  common::reset_log_for_tests();
  testing::FakePrinterHost host;
  ::testing::internal::CaptureStdout();
  clear_stuck_jobs_worker(PrintContext{host, {}}, "Bar Printer");
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string line = "🧹 Clearing stuck print jobs for printer: Bar Printer";
  EXPECT_EQ(out, line + "\n");
  const auto log = common::latest_log_lines();
  ASSERT_EQ(log.size(), 1u);
  // The log line starts with a time stamp that ends in "] ", so only its end is compared; standard
  // output carries the bare line.
  EXPECT_TRUE(log[0].ends_with("] " + line)) << log[0];
  EXPECT_EQ(host.calls(), std::vector<std::string>{"clear Bar Printer"});
  common::reset_log_for_tests();
}

// Each rule goes through all the local names before the next one is tried: for "Kitchen" with
// share name "bar", the later "KITCHEN" beats the earlier "bar". Partial means that either name
// contains the other. A missing, empty or non-text name acts as an empty text, which every name
// contains, so the first local printer is proposed unless a share name matches.
TEST(MatchApiPrinter, ProposesExactThenShareNameThenFirstPartialMatch) {
  const struct {
    const char* what;
    json api_printer;
    std::vector<std::string> locals;
    json suggested;
    const char* match_type;
  } cases[] = {
      {"exact, any case", {{"name", "Kitchen"}}, {"kitchen"}, "kitchen", "exact"},
      {"local name holds the server's",
       {{"name", "Kitchen"}},
       {"Kitchen Printer"},
       "Kitchen Printer",
       "partial"},
      {"server name holds the local one", {{"name", "Kitchen"}}, {"Kit"}, "Kit", "partial"},
      {"share name wins over partial",
       {{"name", "Kitchen"}, {"share_name", "BAR"}},
       {"Kitchen Printer", "bar"},
       "bar",
       "share_name"},
      {"exact wins over share name",
       {{"name", "Kitchen"}, {"share_name", "bar"}},
       {"bar", "KITCHEN"},
       "KITCHEN",
       "exact"},
      {"first partial in list order",
       {{"name", "Kitchen"}},
       {"Front", "Kitchen 2", "Kitchen 1"},
       "Kitchen 2",
       "partial"},
      {"unicode lower-casing", {{"name", "KÜCHE"}}, {"Küche"}, "Küche", "exact"},
      {"no match", {{"name", "Kitchen"}}, {"Bar", "Front"}, nullptr, "none"},
      {"empty name", {{"name", ""}}, {"Bar", "Front"}, "Bar", "partial"},
      {"missing name", {{"id", 4}}, {"Bar"}, "Bar", "partial"},
      {"name not a text", {{"name", 12}}, {"Bar"}, "Bar", "partial"},
      {"share name without a name",
       {{"share_name", "front"}},
       {"Bar", "Front"},
       "Front",
       "share_name"},
      {"value not an object", "Kitchen", {"Bar"}, "Bar", "partial"},
      {"no local printers", {{"name", "Kitchen"}}, {}, nullptr, "none"},
  };
  for (const auto& c : cases) {
    const json record = match_api_printer(c.api_printer, c.locals);
    // The server's record and the local names come back unchanged, even when the record is not an
    // object. A nullptr suggestion turns into JSON null.
    const json expected = {{"allLocalOptions", c.locals},
                           {"apiPrinter", c.api_printer},
                           {"matchType", c.match_type},
                           {"suggestedLocalPrinter", c.suggested}};
    EXPECT_EQ(record, expected) << c.what;
  }
  // Compares the text itself: keys in alphabetical order, an empty list as [] and a missing
  // suggestion as null, not left out.
  EXPECT_EQ(match_api_printer({{"name", "X"}}, {}).dump(),
            R"({"allLocalOptions":[],"apiPrinter":{"name":"X"},"matchType":"none",)"
            R"("suggestedLocalPrinter":null})");
}

}  // namespace
}  // namespace kestrovane::printing
