#pragma once
// HTTP over libcurl: one fresh handle per request, http and https only (also
// after redirects), header names and values holding control bytes (CR, LF,
// NUL and the others but tab) refused before anything is sent. Headers named
// as the origin's own go only to the origin (scheme, host and port) of the
// request's address: a redirect elsewhere is followed without them.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace kestrovane::common {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order
  // Names of `headers` (compared without regard to case) that carry a secret
  // of the server at `url`: they are sent to that origin only, and a redirect
  // to any other origin (another host or port, or https to http) is followed
  // without them.
  std::vector<std::string> origin_only_headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;  // whole exchange; none when empty
  std::optional<std::chrono::milliseconds> connect_timeout;
  bool follow_redirects = true;
  // Download mode: a limit up to the answer's head and again for the body
  // (used instead of `timeout`), and a cap on the body's size.
  std::optional<std::chrono::milliseconds> head_timeout;
  std::optional<std::chrono::milliseconds> body_timeout;
  std::optional<std::size_t> max_body_bytes;
  // Called once with the final answer's status, reason and headers, before
  // its body is read (so a caller can tell a failed request from a body that
  // failed to arrive). Answering false stops the exchange there: the request
  // then answers that head with an empty body.
  std::function<bool(const HttpResponse& head)> on_head;
  // Where the final answer's body goes, piece by piece as it arrives,
  // instead of into `HttpResponse::body` (which then stays empty), so that a
  // large body is never held whole. `max_body_bytes` still counts it.
  // Answering false stops the exchange; the request then fails.
  std::function<bool(std::string_view piece)> body_sink;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // reason phrase as the server sent it
  Headers headers;
  std::string body;
  bool ok() const { return status >= 200 && status <= 299; }
};

// Whether two absolute http or https addresses share their origin: the same
// scheme, host and port (a port left out is the scheme's own).
bool same_origin(const std::string& a, const std::string& b);

// The failure text of an answer whose body is larger than `limit` bytes.
std::string body_over_limit_text(std::size_t limit);

// The answer, or the client's description of what failed (a connection
// refused, a time-out, a refused scheme or header, a body over the cap).
tl::expected<HttpResponse, std::string> http_request(const HttpRequest& request);

}  // namespace kestrovane::common
