#include "printing/url_download.h"

#include <mutex>

#include "common/http_client.h"
#include "common/http_status.h"

namespace kestrovane::printing {
namespace {

std::mutex limits_mutex;
DownloadLimits limits;

DownloadLimits current_limits() {
  std::lock_guard lock(limits_mutex);
  return limits;
}

}  // namespace

void set_download_limits_for_tests(const DownloadLimits& new_limits) {
  std::lock_guard lock(limits_mutex);
  limits = new_limits;
}

void reset_download_limits_for_tests() {
  set_download_limits_for_tests(DownloadLimits{});
}

tl::expected<std::string, DownloadFailure> download_by_url(const std::string& url) {
  common::HttpRequest request;
  request.url = url;
  const DownloadLimits in_force = current_limits();
  request.head_timeout = in_force.head_timeout;
  request.body_timeout = in_force.body_timeout;
  request.max_body_bytes = in_force.max_bytes;
  auto response = common::http_request_staged(request);
  if (!response) {
    const auto& failure = response.error();
    if (!failure.status) {
      return tl::unexpected(DownloadFailure{DownloadFailure::Stage::REQUEST, failure.text});
    }
    // An error answer is reported as such, even when its body failed too.
    if (*failure.status < 200 || *failure.status > 299) {
      return tl::unexpected(DownloadFailure{DownloadFailure::Stage::STATUS,
                                            common::http_status_text(*failure.status)});
    }
    return tl::unexpected(DownloadFailure{DownloadFailure::Stage::BODY, failure.text});
  }
  if (!response->ok()) {
    return tl::unexpected(DownloadFailure{DownloadFailure::Stage::STATUS,
                                          common::http_status_text(response->status)});
  }
  return std::move(response->body);
}

}  // namespace kestrovane::printing
