/*
 * Downloads a URL into memory under time and size limits, and names the stage at which a failure
 * happened. The limits are shared by all threads behind a mutex, and each download works on its
 * own copy of them. The failure's stage then selects the wording of the error text.
 */
#include "printing/url_download.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "common/http_client.h"
#include "common/http_status.h"

namespace kestrovane::printing {
namespace {

std::mutex limits_mutex;
DownloadLimits limits;

DownloadLimits current_limits() {
  // Held only while copying, so no download keeps the lock during network traffic.
  std::lock_guard lock(limits_mutex);
  return limits;
}

}  // namespace

void set_download_limits_for_tests(const DownloadLimits& new_limits) {
  std::lock_guard lock(limits_mutex);
  limits = new_limits;
}

void reset_download_limits_for_tests() {
  // Leaves the locking to the setter; std::mutex is not recursive, so locking here too would
  // deadlock.
  set_download_limits_for_tests(DownloadLimits{});
}

tl::expected<std::string, DownloadFailure> download_by_url(const std::string& url) {
  common::HttpRequest request;
  request.url = url;
  const DownloadLimits in_force = current_limits();
  request.head_timeout = in_force.head_timeout;
  request.body_timeout = in_force.body_timeout;
  request.max_body_bytes = in_force.max_bytes;
  // The answer's status, once its head is complete; an error answer's body
  // is not wanted.
  std::optional<long> status;
  request.on_head = [&status](const common::HttpResponse& head) {
    status = head.status;
    return head.ok();
  };
  auto response = common::http_request(request);
  if (!response) {
    // A status was noted only if a head arrived, which separates a broken body from a request that
    // got no answer.
    const auto stage = status ? DownloadFailure::Stage::BODY : DownloadFailure::Stage::REQUEST;
    return tl::unexpected(DownloadFailure{stage, response.error()});
  }
  if (!response->ok()) {
    return tl::unexpected(DownloadFailure{DownloadFailure::Stage::STATUS,
                                          common::http_status_text(response->status)});
  }
  return std::move(response->body);
}

std::string download_failure_text(const DownloadFailure& failure, std::string_view what) {
  switch (failure.stage) {
    case DownloadFailure::Stage::STATUS:
      return fmt::format("Failed to download {}: HTTP {}", what, failure.text);
    case DownloadFailure::Stage::BODY:
      return fmt::format("Failed to read {} bytes: {}", what, failure.text);
    case DownloadFailure::Stage::REQUEST:
      break;
  }
  return fmt::format("Failed to download {}: {}", what, failure.text);
}

}  // namespace kestrovane::printing
