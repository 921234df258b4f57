/*
 * Builds the fixed and generated test documents and sends each to a printer, turning the outcome
 * into the JSON the caller receives. The short ticket goes through the text path, which adds the
 * printer set-up itself; the Unicode, KOT and batch documents carry their own set-up and cut, so
 * they take the raw path and must not be wrapped again. Constant tables feed both the printed
 * samples and the JSON rows. Only the batched print asks first whether the printer is available.
 */
#include "printing/test_prints.h"

#include <fmt/format.h>

#include <ctime>

#include "common/json.h"
#include "common/log.h"
#include "common/unicode.h"
#include "printing/command_result.h"
#include "printing/escpos_document.h"
#include "printing/printer_queries.h"
#include "printing/raw_output.h"

namespace kestrovane::printing {
namespace {

using nlohmann::json;

struct CodePage {
  int code;
  const char* description;
};

// Information for the caller only: rows keep this order, and the codes are not consecutive, so a
// code must not be used as an index.
constexpr CodePage CODE_PAGES[] = {
    {0, "PC437 (USA, Standard Europe)"},
    {1, "Katakana"},
    {2, "PC850 (Multilingual Latin 1)"},
    {3, "PC860 (Portuguese)"},
    {4, "PC863 (Canadian French)"},
    {5, "PC865 (Nordic)"},
    {16, "UTF-8"},
    {17, "UTF-16"},
    {255, "User-defined"},
};

struct UnicodeSample {
  const char* language;
  const char* text;
  const char* description;
};

// One table for the printed ticket and for the result's rows, so the page lists exactly the
// samples that were sent. A new entry shows up in both.
constexpr UnicodeSample UNICODE_SAMPLES[] = {
    {"Hindi", "नमस्ते", "Devanagari script"}, {"Chinese", "你好", "Simplified Chinese"},
    {"Arabic", "مرحبا", "Arabic script"},   {"Japanese", "こんにちは", "Hiragana"},
    {"Korean", "안녕하세요", "Hangul"},     {"Thai", "สวัสดี", "Thai script"},
    {"Russian", "Привет", "Cyrillic"},      {"Greek", "Γεια σας", "Greek script"},
};

constexpr std::string_view ENCODING_NOTE =
    "This is general information. Actual support depends on your printer model. Use "
    "test_printer_unicode_support() to test actual printing capabilities.";
constexpr std::string_view ENCODING_RECOMMENDATION =
    "Most modern thermal printers support UTF-8 (code page 16). Older printers may only support "
    "specific regional code pages. Test with test_printer_unicode_support() to verify.";
constexpr std::string_view UNICODE_TEST_MESSAGE =
    "Unicode test printed. Please check the output to verify if characters printed correctly.";
constexpr std::string_view UNICODE_TEST_NOTE =
    "Most thermal printers have limited Unicode support. They may only support specific code "
    "pages. If characters don't print correctly, the printer may need code page switching or may "
    "not support Unicode.";

// Counted in bytes by two_column_line; that equals columns here because the sample ticket's texts
// are plain ASCII.
constexpr std::size_t SAMPLE_KOT_WIDTH = 32;

}  // namespace

// --- Test print -------------------------------------------------------------

std::string test_ticket_text(common::TimePoint now) {
  const std::time_t seconds = static_cast<std::time_t>(common::unix_seconds(now));
  std::tm utc{};
  // Fills the caller's own struct instead of the static one that gmtime shares between threads. A
  // time of 86399 seconds gives "1970-01-01 23:59:59".
  gmtime_r(&seconds, &utc);
  char stamp[64];
  // The stamp takes 19 characters for a four-digit year, well within the buffer. The returned
  // length, not a terminator, bounds the text below.
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  return fmt::format("=== TEST PRINT ===\nPOS80 Thermal Printer\n{}\n==================\n",
                     std::string_view(stamp, length));
}

json test_print(const PrintContext& context, const std::string& printer_name) {
  common::report(fmt::format("Running test print on printer: {}", printer_name));
  const std::string ticket = test_ticket_text(common::now_utc());
  auto printed = print_raw_to_share(context, printer_name, ticket);
  if (!printed) {
    // Shows the error with its prefix, if it has one. When a copy ran and failed, the text path
    // has already reported the message; when none finished, this is the only report of the cause.
    common::report(fmt::format("❌ Test print failed: {}", printed.error()));
    return command_failure(printed.error());
  }
  common::report("✅ Test print completed successfully");
  return command_success("Test print completed successfully");
}

// --- Code pages and Unicode -------------------------------------------------

json code_page_rows() {
  // Starting from an array rather than a default json, which is null, keeps the result a list even
  // if the table were empty.
  json rows = json::array();
  for (const CodePage& page : CODE_PAGES) {
    rows.push_back(json{{"code", page.code}, {"description", page.description}});
  }
  return rows;
}

json unicode_test_rows() {
  json rows = json::array();
  for (const UnicodeSample& sample : UNICODE_SAMPLES) {
    const std::string_view text = sample.text;
    // Code points and bytes differ for these samples: "你好" has 2 code points and 6 bytes, "Привет"
    // 6 and 12.
    rows.push_back(json{{"char_count", common::count_code_points(text)},
                        {"description", sample.description},
                        {"language", sample.language},
                        {"text", text},
                        {"utf8_bytes", text.size()}});
  }
  return rows;
}

json get_printer_encoding_info(const std::string& printer_name) {
  common::report(fmt::format("Getting encoding info for printer: {}", printer_name));
  // The name is only echoed back; no lookup is made, so each printer gets the same code pages and
  // advice.
  return json{{"code_pages", code_page_rows()},
              {"note", ENCODING_NOTE},
              {"printer_name", printer_name},
              {"recommendation", ENCODING_RECOMMENDATION}};
}

std::string unicode_test_document() {
  EscPosDocument d;
  d.initialize().justify(Justification::CENTRE).emphasis(true);
  d.text("Unicode Support Test").emphasis(false).line_feed(2);
  d.code_table(CODE_PAGE_UTF8);
  for (const UnicodeSample& sample : UNICODE_SAMPLES) {
    // In the first row this ends the centring of the title; later rows are already aligned left.
    d.justify(Justification::LEFT);
    d.text(fmt::format("{} ({}): ", sample.language, sample.description));
    // Selected again in every row: a printer that dropped back to its default
    // table after the label still gets the sample in UTF-8.
    d.code_table(CODE_PAGE_UTF8).text(sample.text).line_feed();
  }
  d.line_feed(2).text("Check the printed output above.").line_feed(2).partial_cut();
  return std::move(d).bytes();
}

json test_printer_unicode_support(const PrintContext& context, const std::string& printer_name) {
  common::report(fmt::format("Testing Unicode/UTF-8 support for printer: {}", printer_name));
  auto printed = print_raw_via_copy(context, printer_name, unicode_test_document());
  // On this raw path the error is the copy's own output, without the prefixes and help texts of
  // the text path.
  if (!printed) return command_failure(printed.error());
  // Success means only that the copy ended with exit code 0. Whether the characters are legible
  // cannot be known here, so the message asks the user to look.
  json result = command_success(UNICODE_TEST_MESSAGE);
  result["note"] = UNICODE_TEST_NOTE;
  result["test_characters"] = unicode_test_rows();
  return result;
}

// --- Sample KOT and batched print --------------------------------------------

std::string two_column_line(std::size_t width, std::string_view left, std::string_view right) {
  // Both subtractions are guarded because the sizes are unsigned and would wrap to a huge padding.
  // With width 32, "Order #14" (9) leaves room 23, and "Table: -" (8) leaves 15 blanks. When the
  // texts fill or exceed the width, the padding is 0 and they touch, so callers wanting a gap must
  // keep them shorter.
  const std::size_t room = width > left.size() ? width - left.size() : 0;
  const std::size_t pad = room > right.size() ? room - right.size() : 0;
  std::string line;
  line.reserve(left.size() + pad + right.size());
  line.append(left).append(pad, ' ').append(right);
  return line;
}

std::string sample_kot_document() {
  constexpr std::size_t w = SAMPLE_KOT_WIDTH;
  EscPosDocument d;
  d.initialize().justify(Justification::CENTRE).emphasis(true);
  d.text("Default Kitchen").line_feed();
  d.print_mode(PRINT_MODE_DOUBLE_HEIGHT).text("KOT #5");
  d.print_mode(PRINT_MODE_NORMAL).emphasis(false).line_feed();
  d.justify(Justification::LEFT).text_repeated('-', w).line_feed();
  d.justify(Justification::LEFT).emphasis(true);
  d.text(two_column_line(w, "Order #14", "Table: -")).emphasis(false).line_feed();
  d.text(two_column_line(w, "Date: 19-12-2025", "Time: 05:04 AM")).line_feed();
  d.text("Waiter: ").emphasis(true).text("John Doe").emphasis(false).line_feed();
  d.text("Order Type: ").emphasis(true).text("Dine In").emphasis(false).line_feed();
  d.text_repeated('-', w).line_feed();
  d.justify(Justification::LEFT).emphasis(true);
  d.text(two_column_line(w, "Item Name", "Qty")).emphasis(false).line_feed();
  d.text_repeated('_', w).line_feed();
  d.text(two_column_line(w, "Idli Sambar", "1")).line_feed();
  d.text(two_column_line(w, "Medu Vada", "1"));
  // The last item has no line feed of its own: the first of these three ends its line, and the
  // other two move the paper on before the cut.
  d.line_feed(3).partial_cut();
  return std::move(d).bytes();
}

json test_print_kot(const PrintContext& context, const std::string& printer_name) {
  common::report(fmt::format("Running KOT test print on printer: {}", printer_name));
  auto printed = print_raw_via_copy(context, printer_name, sample_kot_document());
  if (!printed) {
    common::report(fmt::format("❌ KOT test print failed: {}", printed.error()));
    return command_failure(printed.error());
  }
  common::report("✅ KOT test print completed successfully");
  return command_success("KOT test print completed successfully");
}

// The set-up is written once and the cut once, so all jobs come out on a single strip. An empty
// list still yields a document with set-up, feeds and cut.
std::string build_batched_escpos(const std::vector<BatchPrintJob>& jobs) {
  EscPosDocument d;
  d.initialize().justify(Justification::LEFT).print_mode(PRINT_MODE_NORMAL);
  for (const BatchPrintJob& job : jobs) {
    // The previous job already ended its line, so these two feeds show as two blank lines between
    // jobs.
    d.line_feed(2);
    if (job.data.is_object()) {
      // Only the presence of the key counts, so an id of null still gets a header. The value is
      // written as JSON: 7 gives "=== JOB 7 ===". Data that is no object, or has no id, prints its
      // content without a header.
      if (const auto id = job.data.find("id"); id != job.data.end()) {
        d.text(fmt::format("=== JOB {} ===", common::write_json(*id))).line_feed();
      }
    }
    d.text(job.content).line_feed();
  }
  d.line_feed(3).partial_cut();
  return std::move(d).bytes();
}

tl::expected<json, std::string> test_batched_print(const PrintContext& context,
                                                   const std::string& printer_name,
                                                   const std::vector<json>& jobs) {
  common::report(fmt::format("🧪 Testing batched print on printer: {}", printer_name));

  // Asked before anything is built or sent, so a rejected call prints nothing. These two
  // rejections use the error channel, whereas a print that fails later is answered as an ordinary
  // command result.
  auto available = check_printer_availability(context, printer_name);
  if (!available) return tl::unexpected(std::move(available.error()));
  if (!*available)
    return tl::unexpected(fmt::format("Printer '{}' is not available", printer_name));

  std::vector<BatchPrintJob> batch;
  batch.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // The page's element supplies only the header's id; the printed content is generated, so index
    // 0 gives "Test job 1 content".
    batch.push_back(BatchPrintJob{fmt::format("Test job {} content", i + 1), jobs[i], "text"});
  }

  auto printed = print_raw_via_copy(context, printer_name, build_batched_escpos(batch));
  if (!printed) {
    common::report(fmt::format("❌ Batched print test failed: {}", printed.error()));
    return command_failure(printed.error());
  }
  common::report("✅ Batched print test completed successfully!");
  json result =
      command_success(fmt::format("Batched print test completed on printer {}", printer_name));
  // The batch is one document and one copy, so the count is the whole list, 0 for an empty one.
  result["jobs_processed"] = batch.size();
  return result;
}

}  // namespace kestrovane::printing
