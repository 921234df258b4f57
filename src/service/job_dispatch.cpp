/*
 * Decides how a job is to be printed, starts the printing and answers with its result.
 * recognize_job_content picks the route without printing; dispatch logs it and sends PDF, image,
 * ticket and receipt work to the blocking pool through run_on_pool, while text is printed by a
 * direct call. With a wait limit, work that takes too long is not stopped but runs on, and its
 * result goes to the late-end callback. The waiter and the work settle under one mutex which of
 * them delivers the result.
 */
#include "service/job_dispatch.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <memory>
#include <mutex>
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

// Cut on a character boundary, so that a multi-byte character at the limit is not split in the
// log.
std::string preview(std::string_view payload) {
  return std::string(common::prefix_on_char_boundary(payload, DISPATCH_PREVIEW_BYTES));
}

// What the waiter and work it may give up on share: whichever of the two
// comes second decides who learns the work's result.
struct Abandonment {
  // Held for every access to the fields below once the work has been handed to the pool.
  std::mutex mutex;
  bool given_up = false;
  std::optional<DispatchResult> ended;  // the result, when the work ended first
  LateEnd on_late_end;
};

// Runs `work` on the blocking pool and waits for it, at most `wait_limit`
// when one is given. A job that ends abnormally becomes `failure_prefix`
// followed by the run time's description. Work that was given up on tells
// `on_late_end` how it ended.
template <typename Work>
std::optional<DispatchResult> run_on_pool(Work work, std::string_view failure_prefix,
                                          std::optional<std::chrono::milliseconds> wait_limit,
                                          const LateEnd& on_late_end) {
  // Two layers meet here: the outer one tells whether the job ended normally, the inner one is the
  // print's own result. Only an outer failure gets the prefix; an error that the print itself
  // returned passes unchanged.
  auto settle = [&](common::TaskResult<DispatchResult> ended) -> DispatchResult {
    if (!ended) return tl::unexpected(fmt::format("{}{}", failure_prefix, ended.error().text));
    return std::move(*ended);
  };
  if (!wait_limit) return settle(common::run_blocking(std::move(work)));

  // Owned jointly, because after a time-out this call returns while the work still uses the state.
  // For the same reason the prefix is copied into the work and not kept as a view.
  auto shared = std::make_shared<Abandonment>();
  shared->on_late_end = on_late_end;
  auto watched = [shared, work = std::move(work),
                  prefix = std::string(failure_prefix)]() mutable -> DispatchResult {
    // The callback (and what it holds) goes as soon as the work has ended.
    auto tell = [&](DispatchResult result) {
      // Declared outside the locked block, so that the callback is both called and destroyed with
      // the mutex released.
      LateEnd late;
      {
        std::lock_guard lock(shared->mutex);
        late = std::move(shared->on_late_end);
        // A move alone need not leave its source empty, so the callback is cleared explicitly.
        shared->on_late_end = nullptr;
        if (!shared->given_up) {
          // Kept for a waiter whose wait has run out but who has not yet taken the lock. A waiter
          // still in time gets the result from the pool instead.
          shared->ended = std::move(result);
          return;
        }
      }
      // The caller may have given no callback.
      if (late) late(result);
    };
    try {
      DispatchResult result = work();
      // tell takes its own copy, so the result is still whole for the return to the pool.
      tell(result);
      return result;
    } catch (const std::exception& e) {
      // The late listener needs its text made here, since nobody reads the task's result after a
      // time-out. The exception is then thrown on, so that a waiter still in time gets its text
      // from settle.
      tell(tl::unexpected(fmt::format("{}{}", prefix, e.what())));
      throw;
    } catch (...) {
      tell(tl::unexpected(prefix + "the print ended abnormally"));
      throw;
    }
  };
  auto ended = common::run_blocking_for(std::move(watched), *wait_limit);
  if (ended) return settle(std::move(*ended));
  // Whoever takes the lock first decides. With a limit of 5000 ms and work that ends at 5001 ms,
  // before this lock, `ended` is set and returned, and the callback is dropped. If the lock comes
  // first, given_up is set and the work calls the callback, perhaps before the caller has seen the
  // nullopt.
  std::lock_guard lock(shared->mutex);
  // The work may have ended between the wait giving up and this look: its
  // result then counts, as a dispatcher that completes late still does.
  if (shared->ended) return std::move(*shared->ended);
  shared->given_up = true;
  return std::nullopt;
}

std::optional<DispatchResult> dispatch(const printing::PrintContext& context,
                                       std::string_view content_type, std::string_view payload,
                                       const std::string& printer, std::string_view payload_type,
                                       const std::string& print_format,
                                       std::optional<std::chrono::milliseconds> wait_limit,
                                       const LateEnd& on_late_end) {
  common::report(fmt::format("🔍 DEBUG: About to match content_type='{}', payload length={}",
                             content_type, payload.size()));
  ContentRecognition recognition = recognize_job_content(content_type, payload, payload_type);
  // The blocking work gets copies (the context too): after a time-out it
  // outlives this call.
  std::string payload_copy(payload);

  // This outer lambda runs within the call and may capture by reference. The inner one may outlive
  // it, so it owns copies of all it uses and takes over the document.
  auto print_ticket = [&](json document) {
    return run_on_pool(
        [context, printer, print_format, document = std::move(document)]() -> DispatchResult {
          return printing::render_kot(context, printer, document, print_format);
        },
        "KOT printing task failed: ", wait_limit, on_late_end);
  };
  auto print_receipt = [&](json document) {
    return run_on_pool(
        [context, printer, print_format, document = std::move(document)]() -> DispatchResult {
          return printing::render_order_receipt(context, printer, document, print_format);
        },
        "Order printing task failed: ", wait_limit, on_late_end);
  };
  // Sends the payload as received, not the parsed document. It does not go through the pool, so
  // neither the wait limit nor the late-end callback applies to it.
  auto print_text = [&]() -> std::optional<DispatchResult> {
    return printing::print_raw_to_share(context, printer, payload_copy);
  };

  // The routes chosen by content type alone all return from this switch; what passes it is text,
  // which is logged first and then routed by the second switch.
  switch (recognition.route) {
    case ContentRoute::NO_VALID_CONTENT:
      return DispatchResult(tl::unexpected(std::string("No valid content found to print")));
    case ContentRoute::PDF:
      common::report(fmt::format("🖨️ Printing PDF from URL: {}", payload));
      return run_on_pool(
          [context, printer, url = payload_copy]() -> DispatchResult {
            return printing::print_pdf_from_url(context, printer, url);
          },
          "PDF printing task failed: ", wait_limit, on_late_end);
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
          "Image printing task failed: ", wait_limit, on_late_end);
    default:
      break;
  }

  common::print_line(fmt::format(
      "✅ Processing as TEXT - content_type='{}', payload_type from job: '{}', payload preview: "
      "{}...",
      content_type, payload_type, preview(payload)));
  // The same message without the payload preview, which goes to print_line only.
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

// The order of the checks is their precedence: content type, then payload type, then the
// document's shape. The parsed document is handed back only on the ticket and receipt routes, as
// the others work from the payload itself.
ContentRecognition recognize_job_content(std::string_view content_type, std::string_view payload,
                                         std::string_view payload_type) {
  if (content_type == "pdf") return {ContentRoute::PDF, {}};
  if (content_type == "image") return {ContentRoute::IMAGE, {}};
  if (content_type != "text") return {ContentRoute::NO_VALID_CONTENT, {}};

  auto parsed = common::parse_json_text(payload);
  // Text that is not JSON is an ordinary case. `Hello` ends here, while `42` parses, matches no
  // type or shape and ends as UNRECOGNIZED_JSON; both are printed as text.
  if (!parsed) return {ContentRoute::PLAIN_TEXT, {}};
  json document = std::move(*parsed);

  std::string effective(payload_type);
  // The document's own payload_type counts only when the job gives none, and only if it is a
  // string. A job marked "order" whose document says "kot" is printed as an order.
  if (effective.empty() && document.is_object()) {
    auto own = document.find("payload_type");
    if (own != document.end() && own->is_string()) effective = own->get<std::string>();
  }
  // A matching type is enough, with no look at the shape, so a renderer can receive any JSON kind,
  // even an array. An unknown type is no error and goes on to the shape checks.
  if (effective == "kot") return {ContentRoute::KOT_BY_TYPE, std::move(document)};
  if (effective == "order") return {ContentRoute::ORDER_BY_TYPE, std::move(document)};
  if (effective == "thermal_report") return {ContentRoute::THERMAL_REPORT, {}};
  // Two of the four names, order_info and items, are in both lists. A document with all the names
  // of both counts as a KOT, because this check comes first.
  if (has_all_keys(document, {"header", "kot_title", "order_info", "items"})) {
    return {ContentRoute::KOT_BY_SHAPE, std::move(document)};
  }
  if (has_all_keys(document, {"restaurant", "order_info", "items", "summary"})) {
    return {ContentRoute::ORDER_BY_SHAPE, std::move(document)};
  }
  return {ContentRoute::UNRECOGNIZED_JSON, {}};
}

// Taking the value is valid on each route: nullopt arises only in run_on_pool's timed part, which
// is not reached without a limit.
DispatchResult dispatch_job_content(const printing::PrintContext& context,
                                    std::string_view content_type, std::string_view payload,
                                    const std::string& printer, std::string_view payload_type,
                                    const std::string& print_format) {
  // Without a limit the wait always ends with the work's own result.
  return *dispatch(context, content_type, payload, printer, payload_type, print_format,
                   std::nullopt, {});
}

// on_late_end is called at most once, and only when the answer here is nullopt; for a result in
// time, or a text job, it is dropped uncalled.
std::optional<DispatchResult> dispatch_job_content_within(
    const printing::PrintContext& context, std::string_view content_type, std::string_view payload,
    const std::string& printer, std::string_view payload_type, const std::string& print_format,
    std::chrono::milliseconds wait_limit, LateEnd on_late_end) {
  return dispatch(context, content_type, payload, printer, payload_type, print_format, wait_limit,
                  on_late_end);
}

}  // namespace kestrovane::service
