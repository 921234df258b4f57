#pragma once
// The content dispatcher: what a batch entry is (a kitchen ticket, an order
// receipt, plain text, an image or a PDF) and which print path prints it.
// The only place where a job's payload type and the shape of its JSON decide
// how it is printed.
//
// Content kinds and payload types are compared byte for byte.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "printing/print_context.h"

namespace kestrovane::service {

inline constexpr std::size_t DISPATCH_PREVIEW_BYTES = 100;

// How a payload is to be printed, and why.
enum class ContentRoute {
  PDF,                // content kind "pdf"
  IMAGE,              // content kind "image"
  PLAIN_TEXT,         // text that is no JSON
  KOT_BY_TYPE,        // effective payload type "kot"
  ORDER_BY_TYPE,      // effective payload type "order"
  THERMAL_REPORT,     // effective payload type "thermal_report"
  KOT_BY_SHAPE,       // header, kot_title, order_info, items
  ORDER_BY_SHAPE,     // restaurant, order_info, items, summary
  UNRECOGNIZED_JSON,  // JSON of no known kind: printed as text
  NO_VALID_CONTENT,   // any other content kind
};

struct ContentRecognition {
  ContentRoute route = ContentRoute::NO_VALID_CONTENT;
  nlohmann::json document;  // the parsed payload for the ticket and receipt routes
};

// Pure recognition, without messages or printing.
ContentRecognition recognize_job_content(std::string_view content_type, std::string_view payload,
                                         std::string_view payload_type);

using DispatchResult = tl::expected<void, std::string>;

// Prints one entry on `printer`. Tickets, receipts, images and PDFs run on the
// blocking pool and are awaited; plain text is printed on the calling thread.
DispatchResult dispatch_job_content(const printing::PrintContext& context,
                                    std::string_view content_type, std::string_view payload,
                                    const std::string& printer, std::string_view payload_type,
                                    const std::string& print_format);

// Told, on the blocking pool, how a print ended that was given up on.
using LateEnd = std::function<void(const DispatchResult& late)>;

// The same, waiting at most `wait_limit` for work on the blocking pool:
// nullopt when the limit passed first. The abandoned work runs on to its end
// and may still reach the printer, so the context's host must outlive it
// (the system host does); `on_late_end`, when given, hears how it ended.
// Plain text is never cut short.
std::optional<DispatchResult> dispatch_job_content_within(
    const printing::PrintContext& context, std::string_view content_type, std::string_view payload,
    const std::string& printer, std::string_view payload_type, const std::string& print_format,
    std::chrono::milliseconds wait_limit, LateEnd on_late_end = {});

}  // namespace kestrovane::service
