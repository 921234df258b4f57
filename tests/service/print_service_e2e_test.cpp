// One whole poll cycle with the real parts: the fake restaurant server over
// HTTP, config.json in a temporary home, a private CUPS scheduler with two
// raw queues and a test printer behind each.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/printer_host.h"
#include "printing/image_workers.h"
#include "printing/kot_renderer.h"
#include "printing/order_receipt.h"
#include "printing/raw_output.h"
#include "service/config_store.h"
#include "service/poll_cycle.h"
#include "support/escpos_reader.h"
#include "support/fake_printer_host.h"
#include "support/fake_restaurant_server.h"
#include "support/private_cupsd.h"
#include "support/sample_images.h"
#include "support/temp_dir.h"
#include "support/test_printer.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;
using testing::FakeRestaurantServer;
using testing::ServerAnswer;

// This is the fixed clock of SetUp written out: 1,780,000,000 seconds after the Unix epoch is
// 20:26:40 UTC on 28 May 2026. Changing one without the other breaks the comparison of the report
// bodies.
const std::string STAMP = "2026-05-28T20:26:40+00:00";

class PrintServiceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    common::set_clock_for_tests(
        [] { return common::TimePoint(std::chrono::seconds(1'780'000'000)); });
    // A raw queue hands the bytes on without filtering, so the documents read back from the test
    // printers can be compared with what the renderers build.
    cupsd.add_raw_queue("KV_E2E_Kitchen", kitchen.device_uri());
    cupsd.add_raw_queue("KV_E2E_Bar", bar.device_uri());
  }
  // The clock and the scheduler are not owned by the fixture, so the fixed time and both queues
  // have to be taken back here or they would carry over into later tests.
  void TearDown() override {
    common::set_clock_for_tests({});
    cupsd.remove_queue("KV_E2E_Kitchen");
    cupsd.remove_queue("KV_E2E_Bar");
  }

  testing::PrivateCupsd& cupsd = testing::PrivateCupsd::shared();
  testing::TestPrinter kitchen;
  testing::TestPrinter bar;
  FakeRestaurantServer server;
  testing::TempDir home;
  // Must stay below home, because members are initialised in declaration order and this one reads
  // home's path.
  testing::ScopedEnv config_home{"XDG_CONFIG_HOME", home.path().c_str()};
  testing::TempDir print_temp;
};

TEST_F(PrintServiceEndToEnd, OneCycleFromServerToPaperAndBack) {
  // The fixed configuration path, in the temporary home.
  auto path = config_file_path();
  ASSERT_TRUE(path) << path.error();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the poll reads it. The two mappings use both accepted forms, an object for Kitchen
  // and a bare string for Bar. The stored address and key differ from those passed to the poll, so
  // a request made with the stored key would fail the header check below.
  std::ofstream(*path) << R"({
  "domainUrl": "https://not-used.example",
  "key": "stored-key",
  "printerName": "POS80",
  "printerMappings": {"Kitchen": {"printerName": "KV_E2E_Kitchen", "isThermal": true},
                      "Bar": "KV_E2E_Bar"},
  "openDrawerAfterPrint": null,
  "drawerPin": null
})";

  const json kot = {{"kot_number", "K-7"},
                    {"header", {{"kot_place_name", "Grill"}}},
                    {"kot_title", "KOT"},
                    {"order_info", {{"order_number", "#77"}}},
                    {"items", json::array({{{"item_name", "Caf\u00e9 latte"}, {"quantity", 2}}})}};
  const json receipt = {
      {"restaurant", {{"name", "Kestrel Diner"}}},
      {"order_info", {{"order_number", "#78"}, {"table_number", "4"}}},
      {"items",
       json::array({{{"item_name", "Soup"}, {"qty", 1}, {"price", "4.50"}, {"amount", "4.50"}}})},
      {"summary", {{"sub_total", "4.50"}, {"total", "4.50"}}}};
  const std::string report = "Daily report\nTotal: 42\n";
  server.answer("/images/logo.png",
                ServerAnswer{200,
                             testing::encode_png(testing::solid_image(24, 8, {0, 0, 0, 255})),
                             "image/png",
                             {},
                             {}});
  const std::string image_url = server.url() + "/images/logo.png";

  // The four jobs differ in payload form: a JSON object, a receipt serialised into a string with
  // no payload_type, plain report text, and a null payload with an image address. Numeric and
  // string ids are mixed, and the Kitchen jobs stand first and last so that grouping by printer
  // visibly changes the order.
  server.queue_pull(ServerAnswer::jobs(json::array({
      {{"id", 101},
       {"payload_type", "kot"},
       {"payload_data", kot},
       {"printer", {{"name", "Kitchen"}, {"print_format", "thermal80mm"}}}},
      {{"id", 102},
       {"payload_data", receipt.dump()},
       {"printer", {{"name", "Bar"}, {"print_format", "thermal56mm"}}}},
      {{"id", "t-103"},
       {"payload_type", "thermal_report"},
       {"payload_data", report},
       {"printer", {{"name", "Bar"}}}},
      {{"id", 104},
       {"payload_data", nullptr},
       {"image_path", image_url},
       {"printer", {{"name", "Kitchen"}}}},
  })));

  PollEnvironment environment{std::make_shared<JobLedger>()};
  environment.print_context.emplace(
      printing::PrintContext{platform::system_printer_host(), print_temp.path()});
  // The address is given with a trailing slash, yet the report targets checked below start with a
  // single slash, so the join must not double it.
  auto result = poll_print_jobs(server.url() + "/", "e2e-key", environment);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["message"], "Processed 4 jobs: 4 successful, 0 failed, 0 skipped")
      << result->dump(2);

  // What reached paper is what the renderers make of the payloads.
  testing::FakePrinterHost reference_host;
  testing::TempDir reference_temp;
  printing::PrintContext reference{reference_host, reference_temp.path()};
  // Runs the image worker against a fake host to obtain the expected bytes. It downloads the logo
  // again, so the server's request list holds this fetch too.
  ASSERT_TRUE(printing::print_image_from_url_worker(reference, "x", image_url));
  const std::string image_document = reference_host.copies().at(0).bytes;

  std::vector<std::string> kitchen_bytes, bar_bytes;
  // Two jobs are due at each printer. They are kept in order of arrival, so index 0 is job 101 for
  // the kitchen and 102 for the bar.
  for (int i = 0; i < 2; ++i) {
    auto kitchen_job = kitchen.wait_for_job();
    auto bar_job = bar.wait_for_job();
    ASSERT_TRUE(kitchen_job && bar_job) << cupsd.error_log();
    kitchen_bytes.push_back(*kitchen_job);
    bar_bytes.push_back(*bar_job);
  }
  EXPECT_TRUE(
      testing::same_escpos(kitchen_bytes[0], printing::build_kot_document(kot, "thermal80mm")));
  EXPECT_TRUE(testing::same_escpos(kitchen_bytes[1], image_document));
  EXPECT_TRUE(
      testing::same_escpos(bar_bytes[0], printing::build_order_receipt(receipt, "thermal56mm")));
  EXPECT_TRUE(testing::same_escpos(bar_bytes[1], printing::text_mode_document(report)));

  // One report per job, in the order the printers were served.
  auto reports = server.status_reports();
  ASSERT_EQ(reports.size(), 4u);
  // Bar comes before Kitchen although job 101 was pulled first; within a printer the pull order
  // holds. The string id goes into the path as JSON text, quotes included, so t-103 becomes
  // %22t-103%22.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/api/print-jobs/102", "KV_E2E_Bar"},
      {"/api/print-jobs/%22t-103%22", "KV_E2E_Bar"},
      {"/api/print-jobs/101", "KV_E2E_Kitchen"},
      {"/api/print-jobs/104", "KV_E2E_Kitchen"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reports[i].target, expected[i].first);
    // Bodies are compared as text, which works because nlohmann::json writes object keys in sorted
    // order.
    EXPECT_EQ(
        reports[i].body,
        json({{"printed_at", STAMP}, {"printer", expected[i].second}, {"status", "done"}}).dump());
  }

  // Every request to the server's API carries the key and the user agent;
  // the image download carries neither.
  for (const auto& request : server.requests()) {
    SCOPED_TRACE(request.method + " " + request.target);
    if (request.path == "/images/logo.png") {
      EXPECT_FALSE(request.has_header("X-KESTROVANE-KEY"));
      continue;
    }
    EXPECT_EQ(request.header("X-KESTROVANE-KEY"), "e2e-key");
    EXPECT_EQ(request.header("User-Agent"), "Kestrovane-Printer/3.0.2");
  }
  // The reference image was rendered in its own directory, so a file found here could only have
  // been left by the poll cycle.
  EXPECT_TRUE(std::filesystem::is_empty(print_temp.path()));
}

}  // namespace
}  // namespace kestrovane::service
