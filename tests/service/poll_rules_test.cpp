// The poll cycle's pure rules: payload choice, printer resolution, the print
// format default and the status address.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "service/job_status.h"
#include "service/poll_cycle.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;

// A chosen of nullopt means the job must yield no payload at all. The name becomes the suffix of
// the generated test, so gtest needs it unique within the table and made of letters, digits or
// underscores.
struct PayloadCase {
  const char* name;
  json job;
  std::optional<ChosenPayload> chosen;
};

class PayloadChoiceTest : public ::testing::TestWithParam<PayloadCase> {};

// Whether a payload exists is compared first, with ASSERT, so the dereferences below never touch
// an empty optional. When both sides are empty the case has already passed and returns early.
TEST_P(PayloadChoiceTest, ChoosesPayloadAndKind) {
  const PayloadCase& c = GetParam();
  std::optional<ChosenPayload> chosen = choose_payload(c.job);
  ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
  if (!chosen) return;
  EXPECT_EQ(chosen->payload, c.chosen->payload);
  EXPECT_EQ(chosen->content_type, c.chosen->content_type);
}

// An object or a string that is not blank wins over image_path; blanks, null, arrays and numbers
// fall back to it. Objects are dumped with their keys sorted at every level, so b before a, and y
// before x, comes out as {"a":{"x":null,"y":2},"b":1}. For a path the ending decides the kind in
// any letter case, so "a.Pdf" is pdf, while "menu.pdf?v=2" ends in the query and counts as text.
INSTANTIATE_TEST_SUITE_P(
    PayloadData, PayloadChoiceTest,
    ::testing::Values(
        PayloadCase{"ObjectOverPdfPath",
                    {{"payload_data", {{"b", 1}, {"a", {{"y", 2}, {"x", nullptr}}}}},
                     {"image_path", "https://x/a.pdf"}},
                    ChosenPayload{R"({"a":{"x":null,"y":2},"b":1})", "text"}},
        PayloadCase{"StringKeptUntrimmed",
                    {{"payload_data", " hi\n"}, {"image_path", "x.png"}},
                    ChosenPayload{" hi\n", "text"}},
        PayloadCase{"BlanksFallBackToUpperCasePng",
                    {{"payload_data", "   "}, {"image_path", "https://x/Logo.PNG"}},
                    ChosenPayload{"https://x/Logo.PNG", "image"}},
        PayloadCase{"PdfWithQueryIsText",
                    {{"image_path", "https://x/menu.pdf?v=2"}},
                    ChosenPayload{"https://x/menu.pdf?v=2", "text"}},
        PayloadCase{"PdfEndingAnyCase",
                    {{"payload_data", nullptr}, {"image_path", "a.Pdf"}},
                    ChosenPayload{"a.Pdf", "pdf"}},
        PayloadCase{"ArrayFallsBackToWebp",
                    {{"payload_data", json::array({1})}, {"image_path", " x.webp"}},
                    ChosenPayload{" x.webp", "image"}},
        PayloadCase{"OtherEndingIsText",
                    {{"image_path", "https://x/receipt"}},
                    ChosenPayload{"https://x/receipt", "text"}},
        PayloadCase{"NumberWithoutPathHasNone", {{"payload_data", 12}}, std::nullopt},
        PayloadCase{
            "BlankPathHasNone", {{"payload_data", ""}, {"image_path", " \t"}}, std::nullopt},
        PayloadCase{"PathMustBeAString", {{"image_path", 5}}, std::nullopt},
        PayloadCase{"NotAnObject", json::array({{{"payload_data", "x"}}}), std::nullopt}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

// Starts from the defaults and replaces both printer sources, so a case sees no mapping it did not
// state. nullopt stands for a setting that is absent, which is a different input from an empty
// object or an empty list.
Config with_mappings(std::optional<json> mappings,
                     std::optional<std::vector<AdditionalPrinterMapping>> rows = std::nullopt) {
  Config config = default_cycle_config();
  config.printer_mappings = std::move(mappings);
  config.additional_printer_mappings = std::move(rows);
  return config;
}

// Each case resolves the same name, "Kitchen". The table's printer comes first and the matching
// rows follow in their own order without removing repeats: Epson from the table, then Epson, Star,
// Epson from the rows, gives four entries.
TEST(PrinterResolutionTest, MappingsThenAdditionalRowsWithRepeats) {
  struct Case {
    const char* name;
    Config config;
    std::vector<std::string> printers;
  };
  // The JSON library turns a braced list of pairs that start with a string into an object, so the
  // case that needs a non-object has to say json::array. Wrong kinds and empty names are expected
  // to give an empty list, not an error.
  const std::vector<Case> cases = {
      {"NoMappings", with_mappings(std::nullopt), {}},
      {"BareName", with_mappings(json{{"Kitchen", "Epson"}}), {"Epson"}},
      {"ObjectValue",
       with_mappings(json{{"Kitchen", {{"printerName", "Epson"}, {"isThermal", true}}}}),
       {"Epson"}},
      {"NameIsExact", with_mappings(json{{"kitchen", "Epson"}, {"Kitchen ", "Star"}}), {}},
      {"EmptyValues",
       with_mappings(json{{"Kitchen", ""}}, std::vector<AdditionalPrinterMapping>{{"Kitchen", ""}}),
       {}},
      {"ValueOfOtherKind", with_mappings(json{{"Kitchen", 7}}), {}},
      {"ObjectWithoutName", with_mappings(json{{"Kitchen", {{"printerName", 7}}}}), {}},
      {"MappingsNotAnObject", with_mappings(json::array({"Kitchen"})), {}},
      {"RowsWithoutTable",
       with_mappings(std::nullopt,
                     std::vector<AdditionalPrinterMapping>{{"Bar", "X"}, {"Kitchen", "Star"}}),
       {"Star"}},
      {"RepeatsKept",
       with_mappings(json{{"Kitchen", "Epson"}},
                     std::vector<AdditionalPrinterMapping>{
                         {"Kitchen", "Epson"}, {"Kitchen", "Star"}, {"Kitchen", "Epson"}}),
       {"Epson", "Epson", "Star", "Epson"}},
  };
  // The case name goes into the message because EXPECT lets the loop run on after a mismatch.
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_api_printer(c.config, "Kitchen"), c.printers) << c.name;
  }
}

// An empty string is a format that was given, so it passes through unchanged; the default replaces
// nullopt alone.
TEST(PrintFormatTest, OnlyAMissingFormatGetsTheDefault) {
  EXPECT_EQ(default_print_format(std::nullopt), "thermal80mm");
  EXPECT_EQ(default_print_format(""), "");
  EXPECT_EQ(default_print_format("thermal56mm"), "thermal56mm");
}

// The id is first written as JSON and then percent-encoded, which is why strings keep their quotes
// as %22 and numbers have none. A backslash is doubled by JSON before encoding, so it ends up as
// %5C%5C. Encoding "/", "?" and "#" keeps an id such as "../../admin?x=1" within its one segment.
TEST(StatusAddressTest, TheIdIsOneEncodedPathSegment) {
  struct Case {
    json id;
    std::string tail;
  };
  for (const Case& c : {
           Case{42, "42"},
           Case{-1.5, "-1.5"},
           Case{"abc-123", "%22abc-123%22"},
           Case{"a/b", "%22a%2Fb%22"},
           Case{"../../admin?x=1#f%41", "%22..%2F..%2Fadmin%3Fx=1%23f%2541%22"},
           Case{"a\\b c", "%22a%5C%5Cb%20c%22"},
           Case{"caf\xC3\xA9", "%22caf%C3%A9%22"},
           Case{nullptr, "null"},
           Case{json::array({1, 2}), "%5B1,2%5D"},
       }) {
    // The base address keeps its own path, here /base, and the API path is appended to it.
    EXPECT_EQ(status_address("http://h:1/base", c.id), "http://h:1/base/api/print-jobs/" + c.tail)
        << c.id.dump();
  }
}

TEST(TallyTest, CountsEachRecordByStatus) {
  JobTally tally;
  tally.record(ProcessedJob::skipped(1, "No payload in job"));
  tally.record(ProcessedJob::failed(2, "Printer 'A' is not available", "A"));
  tally.record(ProcessedJob::done(nullptr, "B", "h\xC3\xA9"));
  tally.record(ProcessedJob::failed_print("x", "boom", "B", "p"));
  EXPECT_EQ(tally.skipped, 1u);
  EXPECT_EQ(tally.failed, 2u);
  EXPECT_EQ(tally.successful, 1u);
  // The length counts bytes, not characters: "h" is one and "é" is two in UTF-8, which makes 3.
  // Comparing the whole dump also fixes the set of fields, so an extra or missing one fails.
  EXPECT_EQ(
      tally.processed_jobs[2].dump(),
      R"({"job_id":null,"payload":"hé","payload_length":3,"printer_name":"B","status":"done"})");
  EXPECT_EQ(tally.processed_jobs[3].dump(),
            R"({"error":"boom","job_id":"x","payload":"p","printer_name":"B","status":"failed"})");

  // The total is the caller's number and not the count of records: 3 jobs are stated here against
  // 4 records, since a job sent to several printers leaves one record for each.
  json summary = processed_summary(tally, 3);
  EXPECT_EQ(summary["message"], "Processed 3 jobs: 1 successful, 2 failed, 1 skipped");
  EXPECT_EQ(summary["total_jobs"], 3);
  EXPECT_EQ(summary["processed_jobs"].size(), 4u);
  // No fixed clock is set in this test, so just the type of the timestamp can be checked.
  EXPECT_TRUE(summary["timestamp"].is_string());
}

}  // namespace
}  // namespace kestrovane::service
