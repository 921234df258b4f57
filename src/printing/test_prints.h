#pragma once
// The test and diagnostic prints of the settings page: the short test ticket,
// the code-page information and Unicode test, the sample kitchen ticket and
// the batched test print.
//
// Each command body takes its decoded arguments and answers what the page
// receives: a command result (see command_result.h) or, for the batched print,
// a command result or the text the call is rejected with.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/clock.h"
#include "printing/print_context.h"

namespace kestrovane::printing {

// --- Test print -------------------------------------------------------------

// "=== TEST PRINT ===", "POS80 Thermal Printer", the UTC time
// "%Y-%m-%d %H:%M:%S" and 18 equals signs, each line ending in a line feed.
std::string test_ticket_text(common::TimePoint now);

// Prints the test ticket as a plain text, with the text path's messages and
// error classification.
nlohmann::json test_print(const PrintContext& context, const std::string& printer_name);

// --- Code pages and Unicode -------------------------------------------------

// [{code, description}], the code pages ESC/POS printers commonly offer.
nlohmann::json code_page_rows();

// [{char_count, description, language, text, utf8_bytes}], greetings in eight scripts.
nlohmann::json unicode_test_rows();

// {code_pages, note, printer_name, recommendation}; touches no printer.
nlohmann::json get_printer_encoding_info(const std::string& printer_name);

// The Unicode test ticket: every sample preceded by the UTF-8 code page.
std::string unicode_test_document();

// Prints the Unicode test ticket; on success the result also carries `note`
// and `test_characters`.
nlohmann::json test_printer_unicode_support(const PrintContext& context,
                                            const std::string& printer_name);

// --- Sample KOT and batched print --------------------------------------------

// Left text, blanks up to `width` bytes, right text; nothing cut. Unlike the
// ticket renderer's line this counts bytes, as the fixed sample ticket does.
std::string two_column_line(std::size_t width, std::string_view left, std::string_view right);

// The fixed 32-column sample kitchen ticket.
std::string sample_kot_document();

nlohmann::json test_print_kot(const PrintContext& context, const std::string& printer_name);

// One test job of a batch.
struct BatchPrintJob {
  std::string content;       // "Test job {position} content", counted from 1
  nlohmann::json data;       // the page's list element, as it came
  std::string content_type;  // "text"
};

// One document for the whole batch: a header "=== JOB {id} ===" before each
// job whose data is an object with an `id`, then the job's content.
std::string build_batched_escpos(const std::vector<BatchPrintJob>& jobs);

// Rejected with the availability check's error, or with
// "Printer '{}' is not available"; otherwise a command result that also
// carries `jobs_processed`.
tl::expected<nlohmann::json, std::string> test_batched_print(
    const PrintContext& context, const std::string& printer_name,
    const std::vector<nlohmann::json>& jobs);

}  // namespace kestrovane::printing
