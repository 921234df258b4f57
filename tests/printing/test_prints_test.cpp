/*
 * Runs the built-in sample prints and their helpers against a scripted printer host and pins what
 * comes out. A print function logs its start, builds an ESC/POS document, hands it to the host as
 * a copy and turns the copy's outcome into a JSON answer. The tests therefore look at the answer,
 * the bytes of the recorded copy and the logged lines. Copy failures and printer availability are
 * set on the host before the call, because the host is consulted while the function runs.
 */
#include "printing/test_prints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/json.h"
#include "printing/print_test_fixture.h"
#include "printing/raw_output.h"
#include "support/escpos_reader.h"

namespace kestrovane::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string H(std::string_view hex) {
  return hex_bytes(hex);
}

// 2026-03-05 14:07:09 UTC.
const common::TimePoint FIXED_TIME{std::chrono::seconds(1772719629) +
                                   std::chrono::milliseconds(900)};

// Freezes the clock, since the ticket prints the current time and a byte comparison needs that to
// be the same on each run.
class TestPrint : public PrintTest {
 protected:
  void SetUp() override {
    PrintTest::SetUp();
    common::set_clock_for_tests([] { return FIXED_TIME; });
  }
  void TearDown() override {
    common::set_clock_for_tests({});
    PrintTest::TearDown();
  }
};

TEST_F(TestPrint, PrintsTheFixedTicketWithTheUtcTimeAsPlainText) {
  const json result = printing::test_print(context, "Bar");
  EXPECT_EQ(result,
            json::parse(R"({"message":"Test print completed successfully","success":true})"));
  // The clock stands 900 milliseconds past 14:07:09, and the ticket still reads 09: the fraction
  // is cut off, not rounded up to 10.
  EXPECT_TRUE(same_escpos(only_copy(), H("1B40 1B6100 1B2100") +
                                           "=== TEST PRINT ===\nPOS80 Thermal Printer\n"
                                           "2026-03-05 14:07:09\n==================\n" +
                                           H("0A0A0A0A0A0A 1B69")));
  EXPECT_THAT(host.copies()[0].file.filename().string(), ::testing::StartsWith("print_"));
  const auto messages = logged();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0], "Running test print on printer: Bar");
  // Only the text counts, with its line breaks: 19 + 22 + 20 + 19 = 80 bytes. The eight command
  // bytes in front and the eight bytes of feeds and closing command behind it are left out.
  EXPECT_EQ(messages[2], "Content length: 80");
  EXPECT_EQ(messages[5], "✅ Test print completed successfully");
}

TEST_F(TestPrint, TheTimeIsUtcWhateverTheTimeZone) {
  ScopedEnv zone("TZ", "Asia/Kolkata");
  // The C library picks up the changed TZ here. Kolkata is five and a half hours ahead of UTC, so
  // a ticket in local time would read 19:37:09.
  tzset();
  printing::test_print(context, "Bar");
  EXPECT_THAT(escpos_text_lines(only_copy())[2], "2026-03-05 14:07:09");
}

TEST_F(TestPrint, AnUnsharedPrinterAnswersTheSharingErrorWithItsHelpText) {
  // The text of the copy's output decides the kind of error: here it is turned into the sharing
  // error, while the sample KOT answers the same output with the general "Print failed:" form.
  host.script_copy_failure(1, "The network name cannot be found.\r\n");
  const json result = printing::test_print(context, "Bar");
  const std::string error = "SHARING_ERROR:" + printing::sharing_help_text("Bar");
  EXPECT_EQ(result, (json{{"error", error}, {"success", false}}));
  const auto messages = logged();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "❌ " + printing::sharing_help_text("Bar"));
  EXPECT_EQ(messages.back(), "❌ Test print failed: " + error);
}

class EncodingInfo : public PrintTest {};

TEST_F(EncodingInfo, AnswersTheFixedTableForAnyNameAndTouchesNoPrinter) {
  const json expected_pages = json::parse(R"json([
    {"code":0,"description":"PC437 (USA, Standard Europe)"},
    {"code":1,"description":"Katakana"},
    {"code":2,"description":"PC850 (Multilingual Latin 1)"},
    {"code":3,"description":"PC860 (Portuguese)"},
    {"code":4,"description":"PC863 (Canadian French)"},
    {"code":5,"description":"PC865 (Nordic)"},
    {"code":16,"description":"UTF-8"},
    {"code":17,"description":"UTF-16"},
    {"code":255,"description":"User-defined"}])json");
  for (const char* name : {"", "No Such Printer"}) {
    const json info = printing::get_printer_encoding_info(name);
    EXPECT_EQ(info["code_pages"], expected_pages);
    EXPECT_EQ(info["printer_name"], name);
    // The two long texts are pinned by byte length only, so rewording either of them means
    // adjusting its number here.
    EXPECT_EQ(info["note"].get<std::string>().size(), 147u);
    EXPECT_EQ(info["recommendation"].get<std::string>().size(), 172u);
    EXPECT_EQ(info.size(), 4u);
  }
  // Checks the written order of members, which comparing json values cannot show: code_pages comes
  // first, and code precedes description.
  EXPECT_EQ(common::write_json(printing::get_printer_encoding_info("P")).substr(0, 42),
            R"({"code_pages":[{"code":0,"description":"PC)");
  EXPECT_THAT(host.calls(), IsEmpty());
  EXPECT_THAT(logged(), ElementsAre("Getting encoding info for printer: ",
                                    "Getting encoding info for printer: No Such Printer",
                                    "Getting encoding info for printer: P"));
}

// Bytes and code points differ by script. The six Devanagari code points take three bytes each,
// giving 18, with combining marks counted separately; the Greek sample has seven two-byte letters
// and a one-byte blank, giving 15 bytes and 8 characters.
TEST(UnicodeTestRows, CountBytesAndCodePointsOfEachSample) {
  struct Row {
    const char* language;
    const char* text;
    const char* description;
    int bytes;
    int chars;
  } rows[] = {
      {"Hindi", "\u0928\u092E\u0938\u094D\u0924\u0947", "Devanagari script", 18, 6},
      {"Chinese", "\u4F60\u597D", "Simplified Chinese", 6, 2},
      {"Arabic", "\u0645\u0631\u062D\u0628\u0627", "Arabic script", 10, 5},
      {"Japanese", "\u3053\u3093\u306B\u3061\u306F", "Hiragana", 15, 5},
      {"Korean", "\uC548\uB155\uD558\uC138\uC694", "Hangul", 15, 5},
      {"Thai", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", "Thai script", 18, 6},
      {"Russian", "\u041F\u0440\u0438\u0432\u0435\u0442", "Cyrillic", 12, 6},
      {"Greek", "\u0393\u03B5\u03B9\u03B1 \u03C3\u03B1\u03C2", "Greek script", 15, 8},
  };
  json expected = json::array();
  for (const Row& r : rows) {
    expected.push_back(json{{"char_count", r.chars},
                            {"description", r.description},
                            {"language", r.language},
                            {"text", r.text},
                            {"utf8_bytes", r.bytes}});
  }
  EXPECT_EQ(printing::unicode_test_rows(), expected);
}

class UnicodeTest : public PrintTest {};

TEST_F(UnicodeTest, PrintsEverySampleAfterTheUtf8CodePage) {
  const json result = printing::test_printer_unicode_support(context, "Bar");
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["message"].get<std::string>().size(), 88u);
  EXPECT_EQ(result["note"].get<std::string>().size(), 200u);
  EXPECT_EQ(result["test_characters"], printing::unicode_test_rows());
  EXPECT_EQ(result.size(), 4u);

  std::string expected = H("1B40 1B6101 1B4501") + "Unicode Support Test" + H("1B4500 0A0A 1B7410");
  for (const json& row : printing::unicode_test_rows()) {
    // The code table command, 1B 74 with 10 hex or 16 decimal, is sent again right before each
    // sample, after the ASCII label.
    expected += H("1B6100") + row["language"].get<std::string>() + " (" +
                row["description"].get<std::string>() + "): " + H("1B7410") +
                row["text"].get<std::string>() + "\n";
  }
  expected += H("0A0A") + "Check the printed output above." + H("0A0A 1B69");
  EXPECT_TRUE(same_escpos(only_copy(), expected));
  EXPECT_EQ(escpos_lines(only_copy())[2],
            "<code table 16><align left>Hindi (Devanagari script): <code table 16>"
            "\u0928\u092E\u0938\u094D\u0924\u0947");
  EXPECT_THAT(logged(), ElementsAre("Testing Unicode/UTF-8 support for printer: Bar",
                                    "Printing raw data to printer: Bar"));
}

TEST_F(UnicodeTest, AFailedPrintAnswersOnlyTheCopyError) {
  host.script_copy_failure(1, "Access is denied.\r\n");
  EXPECT_EQ(printing::test_printer_unicode_support(context, "Bar"),
            (json{{"error", "Print failed: Access is denied.\r\n"}, {"success", false}}));
  EXPECT_EQ(logged().size(), 2u);
}

// Width 32 leaves 32 - 9 - 8 = 15 blanks between "Order #14" and "Table: -". In the last case 30 +
// 5 bytes exceed the width: the texts are joined without a blank and nothing is cut.
TEST(TwoColumnLine, PadsToTheWidthInBytes) {
  struct Case {
    const char* left;
    const char* right;
    std::string line;
  } cases[] = {
      {"Order #14", "Table: -", "Order #14" + std::string(15, ' ') + "Table: -"},
      {"Item Name", "Qty", "Item Name" + std::string(20, ' ') + "Qty"},
      // A two-byte letter takes the room of two.
      {"Caf\u00E9", "1", "Caf\u00E9" + std::string(26, ' ') + "1"},
      {"123456789012345678901234567890", "abcde", "123456789012345678901234567890abcde"},
  };
  for (const Case& c : cases) EXPECT_EQ(printing::two_column_line(32, c.left, c.right), c.line);
}

class SampleKot : public PrintTest {};

TEST_F(SampleKot, PrintsTheFixedTicket) {
  const json result = printing::test_print_kot(context, "Kitchen");
  EXPECT_EQ(result,
            json::parse(R"({"message":"KOT test print completed successfully","success":true})"));
  // The date and time belong to the sample, so no frozen clock is needed. Each two-column row
  // fills 32 bytes, for example 16 + 2 + 14 in the date line and 11 + 20 + 1 for "Idli Sambar".
  const std::string expected =
      H("1B40 1B6101 1B4501") + "Default Kitchen\n" + H("1B2110") + "KOT #5" +
      H("1B2100 1B4500 0A") + H("1B6100") + std::string(32, '-') + "\n" + H("1B6100 1B4501") +
      "Order #14" + std::string(15, ' ') + "Table: -" + H("1B4500 0A") + "Date: 19-12-2025" +
      std::string(2, ' ') + "Time: 05:04 AM\n" + "Waiter: " + H("1B4501") + "John Doe" +
      H("1B4500 0A") + "Order Type: " + H("1B4501") + "Dine In" + H("1B4500 0A") +
      std::string(32, '-') + "\n" + H("1B6100 1B4501") + "Item Name" + std::string(20, ' ') +
      "Qty" + H("1B4500 0A") + std::string(32, '_') + "\n" + "Idli Sambar" + std::string(20, ' ') +
      "1\n" + "Medu Vada" + std::string(22, ' ') + "1" + H("0A0A0A 1B69");
  EXPECT_TRUE(same_escpos(only_copy(), expected));
  EXPECT_THAT(logged(), ElementsAre("Running KOT test print on printer: Kitchen",
                                    "Printing raw data to printer: Kitchen",
                                    "✅ KOT test print completed successfully"));
}

TEST_F(SampleKot, AnUnreachablePrinterAnswersTheCopyError) {
  host.script_copy_failure(1, "The network name cannot be found.\r\n");
  const std::string error = "Print failed: The network name cannot be found.\r\n";
  EXPECT_EQ(printing::test_print_kot(context, "Kitchen"),
            (json{{"error", error}, {"success", false}}));
  EXPECT_EQ(logged().back(), "❌ KOT test print failed: " + error);
}

class BatchedPrint : public PrintTest {};

// Availability is settled before a document is sent, and an empty list still costs one copy with
// the opening commands, three feeds and the closing command.
TEST_F(BatchedPrint, AnEmptyListPrintsOnlyTheFrame) {
  const auto result = printing::test_batched_print(context, "Bar", {});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, json::parse(R"({"jobs_processed":0,
      "message":"Batched print test completed on printer Bar","success":true})"));
  EXPECT_TRUE(same_escpos(only_copy(), H("1B40 1B6100 1B2100 0A0A0A 1B69")));
  EXPECT_THAT(host.calls(), ElementsAre("available Bar", "copy Bar"));
  EXPECT_THAT(logged(), ElementsAre("🧪 Testing batched print on printer: Bar",
                                    "Printing raw data to printer: Bar",
                                    "✅ Batched print test completed successfully!"));
}

TEST_F(BatchedPrint, HeadsOnlyTheJobsWhoseDataHasAnId) {
  // The content lines are numbered by position and not taken from the data. Of {"id":7}, "x" and
  // {} only the first gets a header, yet all three count as processed.
  const auto result =
      printing::test_batched_print(context, "Bar", {json{{"id", 7}}, json("x"), json::object()});
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["jobs_processed"], 3);
  EXPECT_TRUE(same_escpos(
      only_copy(), H("1B40 1B6100 1B2100") + "\n\n=== JOB 7 ===\nTest job 1 content\n" +
                       "\n\nTest job 2 content\n" + "\n\nTest job 3 content\n" + H("0A0A0A 1B69")));
}

// A header depends on the id member being there, not on its value, so null gets one too; a text id
// keeps its JSON quotes.
TEST(BuildBatchedEscpos, WritesTheIdAsCompactJson) {
  struct Case {
    json data;
    const char* header;
  } cases[] = {
      {json{{"id", "A1"}}, "=== JOB \"A1\" ==="},
      {json{{"id", nullptr}}, "=== JOB null ==="},
      {json{{"id", {{"n", 1}}}}, "=== JOB {\"n\":1} ==="},
  };
  for (const Case& c : cases) {
    const auto lines =
        escpos_text_lines(printing::build_batched_escpos({{"Test job 1 content", c.data, "text"}}));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], c.header);
  }
}

TEST_F(BatchedPrint, AnUnavailablePrinterRejectsTheCallAndPrintsNothing) {
  host.set_availability("Gone", false);
  // An availability check can fail to run at all, which is different from answering no: its own
  // text becomes the rejection, while a plain no gets the "is not available" wording with the
  // printer's name.
  host.set_availability("Broken", tl::unexpected(std::string("cannot start (os error 2)")));
  struct Case {
    const char* printer;
    const char* rejection;
  } cases[] = {{"Gone", "Printer 'Gone' is not available"},
               {"Broken", "cannot start (os error 2)"}};
  for (const Case& c : cases) {
    common::reset_log_for_tests();
    const auto result = printing::test_batched_print(context, c.printer, {json(1)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.rejection);
    EXPECT_THAT(logged(),
                ElementsAre(std::string("🧪 Testing batched print on printer: ") + c.printer));
  }
  EXPECT_THAT(host.copies(), IsEmpty());
}

TEST_F(BatchedPrint, AFailedPrintAnswersTheCopyError) {
  host.script_copy_failure(1, "boom");
  const auto result = printing::test_batched_print(context, "Bar", {json(1)});
  // A failed copy is still an ordinary answer, with success false; an unavailable printer instead
  // gives the error side of the result.
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (json{{"error", "Print failed: boom"}, {"success", false}}));
  EXPECT_EQ(logged().back(), "❌ Batched print test failed: Print failed: boom");
}

}  // namespace
}  // namespace kestrovane::testing
