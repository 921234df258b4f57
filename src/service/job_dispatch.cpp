#include "service/job_dispatch.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "common/json_reader.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/unicode.h"
#include "printing/image_workers.h"
#include "printing/kot_renderer.h"
#include "printing/order_receipt.h"
#include "printing/pdf_printing.h"
#include "printing/raw_output.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;

bool has_all_keys(const json& document, const std::array<const char*, 4>& keys) {
  if (!document.is_object()) return false;
  for (const char* key : keys) {
    if (!document.contains(key)) return false;
  }
  return true;
}

std::string preview(std::string_view payload) {
  return std::string(common::prefix_on_char_boundary(payload, DISPATCH_PREVIEW_BYTES));
}

// Runs `work` on the blocking pool and waits for it, at most `wait_limit`
// when one is given. A job that ends abnormally becomes `failure_prefix`
// followed by the run time's description.
template <typename Work>
std::optional<DispatchResult> run_on_pool(Work work, std::string_view failure_prefix,
                                          std::optional<std::chrono::milliseconds> wait_limit) {
  auto settle = [&](common::TaskResult<DispatchResult> ended) -> DispatchResult {
    if (!ended) return tl::unexpected(fmt::format("{}{}", failure_prefix, ended.error().text));
    return std::move(*ended);
  };
  if (!wait_limit) return settle(common::run_blocking(std::move(work)));
  auto ended = common::run_blocking_for(std::move(work), *wait_limit);
  if (!ended) return std::nullopt;
  return settle(std::move(*ended));
}

std::optional<DispatchResult> dispatch(const printing::PrintContext& context,
                                       std::string_view content_type, std::string_view payload,
                                       const std::string& printer, std::string_view payload_type,
                                       const std::string& print_format,
                                       std::optional<std::chrono::milliseconds> wait_limit) {
  common::report(fmt::format("🔍 DEBUG: About to match content_type='{}', payload length={}",
                             content_type, payload.size()));
  ContentRecognition recognition = recognize_job_content(content_type, payload, payload_type);
  // The blocking work gets copies (the context too): after a time-out it
  // outlives this call.
  std::string payload_copy(payload);

  auto print_ticket = [&](json document) {
    return run_on_pool(
        [context, printer, print_format, document = std::move(document)]() -> DispatchResult {
          return printing::render_kot(context, printer, document, print_format);
        },
        "KOT printing task failed: ", wait_limit);
  };
  auto print_receipt = [&](json document) {
    return run_on_pool(
        [context, printer, print_format, document = std::move(document)]() -> DispatchResult {
          return printing::render_order_receipt(context, printer, document, print_format);
        },
        "Order printing task failed: ", wait_limit);
  };
  auto print_text = [&]() -> std::optional<DispatchResult> {
    return printing::print_raw_to_share(context, printer, payload_copy);
  };

  switch (recognition.route) {
    case ContentRoute::NO_VALID_CONTENT:
      return DispatchResult(tl::unexpected(std::string("No valid content found to print")));
    case ContentRoute::PDF:
      common::report(fmt::format("🖨️ Printing PDF from URL: {}", payload));
      return run_on_pool(
          [context, printer, url = payload_copy]() -> DispatchResult {
            return printing::print_pdf_from_url(context, printer, url);
          },
          "PDF printing task failed: ", wait_limit);
    case ContentRoute::IMAGE:
      common::print_line(
          fmt::format("🖨️ WARNING: Processing as IMAGE - content_type='{}', payload: {}...",
                      content_type, preview(payload)));
      common::append_log_line(
          fmt::format("🖨️ WARNING: Processing as IMAGE - content_type='{}'", content_type));
      common::report(fmt::format("🖨️ Printing image from URL: {}", payload));
      return run_on_pool(
          [context, printer, url = payload_copy]() -> DispatchResult {
            return printing::print_image_from_url_worker(context, printer, url);
          },
          "Image printing task failed: ", wait_limit);
    default:
      break;
  }

  common::print_line(fmt::format(
      "✅ Processing as TEXT - content_type='{}', payload_type from job: '{}', payload preview: "
      "{}...",
      content_type, payload_type, preview(payload)));
  common::append_log_line(fmt::format(
      "✅ Processing as TEXT - content_type='{}', payload_type: '{}'", content_type, payload_type));
  switch (recognition.route) {
    case ContentRoute::PLAIN_TEXT:
      common::report("🖨️ Printing regular text content");
      return print_text();
    case ContentRoute::KOT_BY_TYPE:
      common::report("📝 Detected payload_type='kot', formatting and printing KOT");
      return print_ticket(std::move(recognition.document));
    case ContentRoute::ORDER_BY_TYPE:
      common::report("📝 Detected payload_type='order', formatting and printing Order Receipt");
      return print_receipt(std::move(recognition.document));
    case ContentRoute::THERMAL_REPORT:
      common::report("📝 Detected payload_type='thermal_report', printing as text");
      return print_text();
    case ContentRoute::KOT_BY_SHAPE:
      common::report("📝 Detected KOT structure (no payload_type), formatting and printing");
      return print_ticket(std::move(recognition.document));
    case ContentRoute::ORDER_BY_SHAPE:
      common::report("📝 Detected Order structure (no payload_type), formatting and printing");
      return print_receipt(std::move(recognition.document));
    default:
      common::report("📝 JSON detected but not recognized format, printing as text");
      return print_text();
  }
}

}  // namespace

ContentRecognition recognize_job_content(std::string_view content_type, std::string_view payload,
                                         std::string_view payload_type) {
  if (content_type == "pdf") return {ContentRoute::PDF, {}};
  if (content_type == "image") return {ContentRoute::IMAGE, {}};
  if (content_type != "text") return {ContentRoute::NO_VALID_CONTENT, {}};

  auto parsed = common::parse_json_text(payload);
  if (!parsed) return {ContentRoute::PLAIN_TEXT, {}};
  json document = std::move(*parsed);

  std::string effective(payload_type);
  if (effective.empty() && document.is_object()) {
    auto own = document.find("payload_type");
    if (own != document.end() && own->is_string()) effective = own->get<std::string>();
  }
  if (effective == "kot") return {ContentRoute::KOT_BY_TYPE, std::move(document)};
  if (effective == "order") return {ContentRoute::ORDER_BY_TYPE, std::move(document)};
  if (effective == "thermal_report") return {ContentRoute::THERMAL_REPORT, {}};
  if (has_all_keys(document, {"header", "kot_title", "order_info", "items"})) {
    return {ContentRoute::KOT_BY_SHAPE, std::move(document)};
  }
  if (has_all_keys(document, {"restaurant", "order_info", "items", "summary"})) {
    return {ContentRoute::ORDER_BY_SHAPE, std::move(document)};
  }
  return {ContentRoute::UNRECOGNIZED_JSON, {}};
}

DispatchResult dispatch_job_content(const printing::PrintContext& context,
                                    std::string_view content_type, std::string_view payload,
                                    const std::string& printer, std::string_view payload_type,
                                    const std::string& print_format) {
  // Without a limit the wait always ends with the work's own result.
  return *dispatch(context, content_type, payload, printer, payload_type, print_format,
                   std::nullopt);
}

std::optional<DispatchResult> dispatch_job_content_within(
    const printing::PrintContext& context, std::string_view content_type, std::string_view payload,
    const std::string& printer, std::string_view payload_type, const std::string& print_format,
    std::chrono::milliseconds wait_limit) {
  return dispatch(context, content_type, payload, printer, payload_type, print_format, wait_limit);
}

}  // namespace kestrovane::service
