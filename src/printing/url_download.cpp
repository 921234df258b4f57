#include "printing/url_download.h"

#include "common/http_client.h"
#include "common/http_status.h"

namespace kestrovane::printing {

tl::expected<std::string, DownloadFailure> download_by_url(const std::string& url) {
  common::HttpRequest request;
  request.url = url;
  request.head_timeout = DOWNLOAD_HEAD_TIMEOUT;
  request.body_timeout = DOWNLOAD_BODY_TIMEOUT;
  request.max_body_bytes = MAX_DOWNLOAD_BYTES;
  auto response = common::http_request_staged(request);
  if (!response) {
    const auto& failure = response.error();
    if (!failure.status) return tl::unexpected(DownloadFailure{DownloadFailure::Stage::REQUEST, failure.text});
    // An error answer is reported as such, even when its body failed too.
    if (*failure.status < 200 || *failure.status > 299) {
      return tl::unexpected(
          DownloadFailure{DownloadFailure::Stage::STATUS, common::http_status_text(*failure.status)});
    }
    return tl::unexpected(DownloadFailure{DownloadFailure::Stage::BODY, failure.text});
  }
  if (!response->ok()) {
    return tl::unexpected(
        DownloadFailure{DownloadFailure::Stage::STATUS, common::http_status_text(response->status)});
  }
  return std::move(response->body);
}

}  // namespace kestrovane::printing
