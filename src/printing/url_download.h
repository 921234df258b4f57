#pragma once
// Downloads of the images and PDF documents that print jobs name by URL: a
// plain GET with no header of the agent's own, 30 seconds up to the answer's
// head and again 30 seconds for its body. The address comes from the server,
// so only http and https are followed (also after redirects), and the body
// stops at 50 MB: a job can neither make the agent read local files nor fill
// its memory.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrovane::printing {

inline constexpr std::chrono::seconds DOWNLOAD_HEAD_TIMEOUT{30};
inline constexpr std::chrono::seconds DOWNLOAD_BODY_TIMEOUT{30};
inline constexpr std::size_t MAX_DOWNLOAD_BYTES = 50 * 1024 * 1024;

struct DownloadFailure {
  enum class Stage {
    REQUEST,  // no answer: refused address, connection, time-out before the head
    STATUS,   // an answer outside 200-299; `text` is "404 Not Found"
    BODY,     // the answer's body could not be read whole
  };
  Stage stage;
  std::string text;
};

tl::expected<std::string, DownloadFailure> download_by_url(const std::string& url);

// The print path's text for a failed download of a `what` ("image", "PDF"):
// "Failed to download {what}: …", "… HTTP 404 Not Found" or
// "Failed to read {what} bytes: …".
std::string download_failure_text(const DownloadFailure& failure, std::string_view what);

// Test hooks: shorter limits, so that a slow server or a large body needs
// neither half a minute nor 50 MB; and back to the real ones.
struct DownloadLimits {
  std::chrono::milliseconds head_timeout = DOWNLOAD_HEAD_TIMEOUT;
  std::chrono::milliseconds body_timeout = DOWNLOAD_BODY_TIMEOUT;
  std::size_t max_bytes = MAX_DOWNLOAD_BYTES;
};
void set_download_limits_for_tests(const DownloadLimits& limits);
void reset_download_limits_for_tests();

}  // namespace kestrovane::printing
