// The print paths against a real CUPS scheduler of the test's own, with raw
// queues that deliver to test printers on 127.0.0.1.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "platform/linux/cups_printer_host.h"
#include "printing/kot_renderer.h"
#include "printing/raw_output.h"
#include "support/escpos_reader.h"
#include "support/private_cupsd.h"
#include "support/temp_dir.h"
#include "support/test_printer.h"

namespace kestrovane::testing {
namespace {

using nlohmann::json;

class CupsPrint : public ::testing::Test {
 protected:
  CupsPrint() : cupsd(PrivateCupsd::shared()) {}

  PrivateCupsd& cupsd;
  platform::CupsPrinterHost host;
  TempDir temp;
  printing::PrintContext context{host, temp.path()};
};

TEST_F(CupsPrint, AKitchenTicketReachesThePrinterByteForByte) {
  TestPrinter printer;
  cupsd.add_raw_queue("KV_Kitchen", printer.device_uri());
  const json payload = json::parse(R"({"kot_number": "K-12", "header": {"kot_place_name": "Grill"},
      "items": [{"item_name": "Caf\u00e9 \u00fcber", "quantity": 2}]})");

  const auto printed = printing::render_kot(context, "KV_Kitchen", payload, "thermal80mm");
  ASSERT_TRUE(printed) << printed.error();
  const auto job = printer.wait_for_job();
  ASSERT_TRUE(job) << "no job reached the printer\n" << cupsd.error_log();
  EXPECT_TRUE(same_escpos(*job, printing::build_kot_document(payload, "thermal80mm")));
  // Every byte value passes the queue unchanged, NUL and 0xFF included.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  ASSERT_TRUE(printing::print_raw_via_copy(context, "KV_Kitchen", all_bytes));
  EXPECT_EQ(printer.wait_for_job(), all_bytes);
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// CUPS refuses a job without bytes; the copy of an empty file succeeds and
// prints nothing, and so does an empty document here, on a queue that exists.
TEST_F(CupsPrint, AnEmptyDocumentIsPrintedAsNothing) {
  TestPrinter printer;
  cupsd.add_raw_queue("KV_Empty", printer.device_uri());
  EXPECT_TRUE(printing::print_raw_via_copy(context, "KV_Empty", ""));
  const auto missing = printing::print_raw_via_copy(context, "KV_NoSuchQueue", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Print failed: The network name cannot be found.\n");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

  // The queue still takes the next document, and it is the first job.
  ASSERT_TRUE(printing::print_raw_via_copy(context, "KV_Empty", "after"));
  EXPECT_EQ(printer.wait_for_job(), "after");
  EXPECT_EQ(printer.jobs().size(), 1u);
}

TEST_F(CupsPrint, CupsFailuresGiveTheCopyErrorsOfAShare) {
  TestPrinter printer;
  cupsd.add_raw_queue("KV_Closed", printer.device_uri());
  cupsd.reject_jobs("KV_Closed");
  struct Case {
    const char* printer;
    std::string error;
  } cases[] = {
      {"KV_NoSuchQueue", "SHARING_ERROR:" + printing::sharing_help_text("KV_NoSuchQueue")},
      {"KV_Closed", "ACCESS_ERROR:" + printing::access_help_text("KV_Closed")},
      {"Kitchen Printer 1", "PATH_ERROR:" + printing::path_help_text("Kitchen Printer 1")},
      {"Bar/1", "PATH_ERROR:" + printing::path_help_text("Bar/1")},
      {"", "PATH_ERROR:" + printing::path_help_text("")},
  };
  for (const Case& c : cases) {
    const auto result = printing::print_raw_to_share(context, c.printer, "hello");
    ASSERT_FALSE(result) << c.printer;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_NE(cases[2].error.find("Recommended share name: KitchenPrinter1"), std::string::npos);

  const auto raw = printing::print_raw_via_copy(context, "KV_NoSuchQueue", "x");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), "Print failed: The network name cannot be found.\n");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  EXPECT_TRUE(printer.jobs().empty());
}

// A document that cannot be sent (here a file that cannot be read) leaves no
// job behind in the queue, held there without its bytes.
TEST_F(CupsPrint, ADocumentThatCannotBeSentLeavesNoJobBehind) {
  TestPrinter printer;
  cupsd.add_raw_queue("KV_Unsent", printer.device_uri());
  const auto outcome = host.copy_to_printer(temp.path() / "missing.bin", "KV_Unsent");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_NE(outcome->exit_code, 0);
  cups_job_t* jobs = nullptr;
  const int active = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "KV_Unsent", 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(active, jobs);
  EXPECT_EQ(active, 0);
  EXPECT_TRUE(printer.jobs().empty());
}

}  // namespace
}  // namespace kestrovane::testing
