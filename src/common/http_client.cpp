#include "common/http_client.h"

#include <curl/curl.h>
#include <curl/header.h>
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace kestrovane::common {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long MAX_REDIRECTS = 10;
constexpr const char* ALLOWED_PROTOCOLS = "http,https";
// Upper bound of one wait; curl ends a wait early for socket activity and
// for its own timers, and the loop below for the head and body deadlines.
constexpr std::chrono::milliseconds MAX_POLL_WAIT{1000};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A header value may hold visible characters, blanks, tabs and bytes of
// UTF-8 text; any other control byte (CR, LF and NUL among them) cannot be
// sent as part of a header, and CR or LF would start another header.
bool holds_control_byte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The scheme as RFC 3986 spells it (a letter, then letters, digits, "+", "-"
// or "."), or empty when the text does not begin with one.
std::string_view url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return url.substr(0, colon);
}

// What a standard URL parser makes of the text before using it: white space
// and control characters at both ends dropped, tabs and line breaks removed,
// and characters that may not stand in a URL as they are (a blank in an
// image's file name, quotes, non-ASCII letters) percent-encoded after the
// host. Encoded sequences already there stay as they are.
std::string normalise_url(std::string_view url) {
  const auto is_edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && is_edge(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_edge(url.back())) url.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(url.size());
  for (const char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  const auto authority = cleaned.find("://");
  if (authority == std::string::npos) return cleaned;
  const auto rest = cleaned.find_first_of("/?#", authority + 3);
  if (rest == std::string::npos) return cleaned;

  std::string out = cleaned.substr(0, rest);
  for (std::size_t i = rest; i < cleaned.size(); ++i) {
    const auto c = static_cast<unsigned char>(cleaned[i]);
    const bool encode = c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' ||
                        c == '{' || c == '}';
    if (encode) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

tl::expected<void, std::string> check_url(const std::string& url) {
  const auto scheme = url_scheme(url);
  if (scheme.empty()) return tl::unexpected(fmt::format("invalid URL ({}): missing scheme", url));
  const auto lower = to_lower(scheme);
  if (lower != "http" && lower != "https") {
    return tl::unexpected(fmt::format("unsupported URL scheme: {}", lower));
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return tl::unexpected(std::string("out of memory"));
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    return tl::unexpected(fmt::format("invalid URL ({}): {}", url, curl_url_strerror(rc)));
  }
  return {};
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

Url parse_url(const std::string& url) {
  Url parsed(curl_url(), curl_url_cleanup);
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    parsed.reset();
  }
  return parsed;
}

std::optional<std::string> url_part(const Url& url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string out(text);
  curl_free(text);
  return out;
}

// Scheme, host and port, the port filled in from the scheme when the address
// names none; empty when the text is no absolute URL.
std::optional<std::string> origin_of(const std::string& url) {
  const Url parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  const auto scheme = url_part(parsed, CURLUPART_SCHEME);
  const auto host = url_part(parsed, CURLUPART_HOST);
  const auto port = url_part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return to_lower(*scheme) + "://" + to_lower(*host) + ":" + *port;
}

// Where a redirect's Location leads from the address that answered it (a
// relative reference is resolved against that address), read as curl reads
// it when it follows: blanks allowed, what cannot stand in a URL encoded.
std::optional<std::string> redirect_target(const char* answered_url, const std::string& location) {
  if (answered_url == nullptr) return std::nullopt;
  Url resolved = parse_url(answered_url);
  if (!resolved || curl_url_set(resolved.get(), CURLUPART_URL, location.c_str(),
                                CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(resolved, CURLUPART_URL);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// The header lines for curl. Besides the caller's own, curl's defaults that
// the caller did not ask for are switched off: "Accept: */*", the form
// content type of a body and "Expect: 100-continue".
tl::expected<Slist, std::string> header_list(const HttpRequest& request) {
  Slist list;
  bool has_accept = false;
  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (holds_control_byte(name) || holds_control_byte(value)) {
      return tl::unexpected(fmt::format("invalid header value for {}", name));
    }
    has_accept = has_accept || iequals(name, "accept");
    has_content_type = has_content_type || iequals(name, "content-type");
    has_expect = has_expect || iequals(name, "expect");
    // "Name:" with nothing after it would make curl drop the header; "Name;"
    // is how curl sends one with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (!append(list, line)) return tl::unexpected(std::string("out of memory"));
  }
  const bool ok = (has_accept || append(list, "Accept:")) &&
                  (has_content_type || !request.body || append(list, "Content-Type:")) &&
                  (has_expect || append(list, "Expect:"));
  if (!ok) return tl::unexpected(std::string("out of memory"));
  return list;
}

// A redirect to another origin than the one the request's origin-only
// headers are for, stopped before curl follows it with them.
struct Departure {
  std::string url;              // where the redirect leads
  long status = 0;              // the redirect's own status
  long redirects_followed = 0;  // before this one
};

// Everything the callbacks see while one request runs.
struct Exchange {
  HttpResponse response;
  std::optional<std::size_t> max_body_bytes;
  bool body_over_limit = false;
  // Bytes handed to the request's body sink.
  std::size_t sunk_bytes = 0;
  // When the head of the answer that will be delivered was complete; reset
  // whenever another response begins (a redirect or an interim answer).
  std::optional<Clock::time_point> head_done_at;
  bool in_interim_head = false;
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  // The next line the header callback gets opens a response's head (its
  // status line): at the start and after each head's blank line.
  bool at_head_start = true;
  // The head of the answer that is delivered is in; later calls of the
  // header callback are trailers.
  bool final_head_done = false;
  // The caller's on_head wanted no body.
  bool stopped_after_head = false;
  // The origin that the request's origin-only headers belong to, when it has
  // any; a redirect that leaves it is not followed here (`departure`).
  std::optional<std::string> origin;
  std::optional<Departure> departure;
  bool unreadable_location = false;
};

// The first Location header of the answer, as curl follows it.
const std::string* location_of(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name.size() == 8 && strncasecmp(name.c_str(), "location", 8) == 0 && !value.empty())
      return &value;
  }
  return nullptr;
}

bool is_followed_redirect(const Exchange& exchange) {
  const auto status = exchange.response.status;
  if (!exchange.request->follow_redirects || status < 300 || status > 399) return false;
  return location_of(exchange.response) != nullptr;
}

// A redirect about to be followed leaves the origin of the request's
// origin-only headers: it is recorded, and the transfer stops there, so that
// the headers never reach the other origin. A Location that cannot be read
// ends the request; one that leads to no http or https address is left to
// curl, which refuses it.
bool leaves_origin(Exchange& exchange) {
  if (!exchange.origin) return false;
  char* answered_url = nullptr;
  curl_easy_getinfo(exchange.handle, CURLINFO_EFFECTIVE_URL, &answered_url);
  const auto target = redirect_target(answered_url, *location_of(exchange.response));
  if (!target) {
    // Not followed with the headers on the chance that curl reads it.
    exchange.unreadable_location = true;
    return true;
  }
  const auto target_origin = origin_of(*target);
  if (!target_origin || *target_origin == *exchange.origin) return false;
  long followed = 0;
  curl_easy_getinfo(exchange.handle, CURLINFO_REDIRECT_COUNT, &followed);
  exchange.departure = Departure{*target, exchange.response.status, followed};
  return true;
}

// The head of the answer that will be delivered is complete: hand it to the
// caller, who may want no body. False stops the transfer.
bool deliver_head(Exchange& exchange) {
  const auto& on_head = exchange.request->on_head;
  if (!on_head || is_followed_redirect(exchange)) return true;
  if (on_head(exchange.response)) return true;
  exchange.stopped_after_head = true;
  return false;
}

// The reason phrase of a status line ("HTTP/1.1 200 OK" gives "OK"): what
// follows the code. The code itself is curl's to read.
std::string reason_of(std::string_view status_line) {
  const auto first_space = status_line.find(' ');
  if (first_space == std::string_view::npos) return {};
  const auto rest = status_line.substr(first_space + 1);
  const auto second_space = rest.find(' ');
  if (second_space == std::string_view::npos) return {};
  return std::string(trim(rest.substr(second_space + 1)));
}

// The status and the headers of the response whose head just ended, as curl
// itself parsed them (its status code, and its headers of that response
// without those of interim answers or trailers).
void take_head_from_curl(Exchange& exchange) {
  long status = 0;
  curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = status;
  exchange.response.headers.clear();
  curl_header* header = nullptr;
  while ((header = curl_easy_nextheader(exchange.handle, CURLH_HEADER, -1, header)) != nullptr) {
    exchange.response.headers.emplace_back(header->name, header->value);
  }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (exchange.final_head_done) return length;  // trailers
  const std::string_view line = trim(std::string_view(data, length));
  if (exchange.at_head_start) {
    // curl hands every response's head over line by line, its status line
    // first: a new response, of which only the last one's head and body are
    // kept.
    exchange.at_head_start = false;
    exchange.response.headers.clear();
    exchange.response.body.clear();
    exchange.response.reason = reason_of(line);
    exchange.head_done_at.reset();
    return length;
  }
  if (!line.empty()) return length;  // a header line: curl keeps those

  exchange.at_head_start = true;
  take_head_from_curl(exchange);
  const long status = exchange.response.status;
  exchange.in_interim_head = status >= 100 && status < 200;
  if (exchange.in_interim_head) return length;
  exchange.head_done_at = Clock::now();
  // Anything short of `length` makes curl stop the transfer.
  if (is_followed_redirect(exchange)) return leaves_origin(exchange) ? 0 : length;
  exchange.final_head_done = true;
  return deliver_head(exchange) ? length : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  // The sink takes only the body of the answer that is delivered; bytes of
  // an earlier answer (a redirect's, should curl pass one on) are held as
  // before and dropped when the next answer begins.
  const bool to_sink = exchange.request->body_sink && exchange.final_head_done;
  const std::size_t held = to_sink ? exchange.sunk_bytes : exchange.response.body.size();
  if (exchange.max_body_bytes && held + length > *exchange.max_body_bytes) {
    exchange.body_over_limit = true;
    return 0;  // anything short of `length` makes curl stop the transfer
  }
  if (to_sink) {
    exchange.sunk_bytes += length;
    return exchange.request->body_sink(std::string_view(data, length)) ? length : 0;
  }
  exchange.response.body.append(data, length);
  return length;
}

long clamp_millis(std::chrono::milliseconds value) {
  // Zero would mean "no limit" to curl.
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(value.count(), 1));
}

std::string failure_text(const std::string& url, CURLcode code, const char* errbuf) {
  const std::string_view detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code);
  return fmt::format("error sending request for url ({}): {}", url, detail);
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

bool is_origin_only(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.origin_only_headers.begin(), request.origin_only_headers.end(),
                     [name](const std::string& own) { return iequals(own, name); });
}

struct Transfer {
  tl::expected<HttpResponse, std::string> result;
  std::optional<Departure> departure;
};

// One request as curl runs it, following redirects up to `max_redirects`.
// The limits count from `started`, the moment the caller's request began.
Transfer transfer(const HttpRequest& request, Clock::time_point started, long max_redirects) {
  const auto fail = [](std::string text) { return Transfer{tl::unexpected(std::move(text)), {}}; };
  const std::string url = normalise_url(request.url);
  if (auto checked = check_url(url); !checked) return fail(checked.error());
  auto headers = header_list(request);
  if (!headers) return fail(headers.error());

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail("failed to create an HTTP client");
  CURL* handle = easy.get();

  Exchange exchange;
  exchange.max_body_bytes = request.max_body_bytes;
  exchange.request = &request;
  exchange.handle = handle;
  if (!request.origin_only_headers.empty()) exchange.origin = origin_of(url);
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
  // A proxy's answer to CONNECT is not the server's answer.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);

  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.body || method == "POST" || method == "PUT" || method == "PATCH") {
    // Methods that carry a body send one, an empty one included, so that
    // the server sees its length.
    static const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (request.timeout) {
    const auto left = *request.timeout -
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, clamp_millis(left));
  }
  if (request.connect_timeout) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, clamp_millis(*request.connect_timeout));
  }

  // The easy interface waits up to a second between looks at the clock;
  // driving the transfer here lets the head and body limits hold to the
  // millisecond.
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
    return fail("failed to start the HTTP request");
  }
  std::optional<std::string> phase_timeout;
  int running = 1;
  while (true) {
    const CURLMcode performed = curl_multi_perform(multi.get(), &running);
    if (performed != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), handle);
      return fail(fmt::format("error sending request for url ({}): {}", url,
                              curl_multi_strerror(performed)));
    }
    if (running == 0) break;

    const auto now = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (!exchange.head_done_at && request.head_timeout) {
      deadline = started + *request.head_timeout;
      if (now >= *deadline) {
        phase_timeout = fmt::format(
            "operation timed out after {} milliseconds waiting for the "
            "response head",
            request.head_timeout->count());
      }
    } else if (exchange.head_done_at && request.body_timeout) {
      deadline = *exchange.head_done_at + *request.body_timeout;
      if (now >= *deadline) {
        phase_timeout = fmt::format(
            "operation timed out after {} milliseconds reading the "
            "response body",
            request.body_timeout->count());
      }
    }
    if (phase_timeout) break;

    auto wait = MAX_POLL_WAIT;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now) +
                        std::chrono::milliseconds(1);
      wait = std::min(wait, left);
    }
    const CURLMcode polled =
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (polled != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), handle);
      return fail(
          fmt::format("error sending request for url ({}): {}", url, curl_multi_strerror(polled)));
    }
  }

  CURLcode result = CURLE_OK;
  if (!phase_timeout) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        result = message->data.result;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), handle);

  if (exchange.departure) return Transfer{HttpResponse{}, std::move(exchange.departure)};
  if (exchange.unreadable_location) {
    return fail(fmt::format(
        "error sending request for url ({}): the redirect's Location cannot be read", url));
  }
  if (exchange.stopped_after_head) {
    exchange.response.body.clear();
    return Transfer{std::move(exchange.response), {}};
  }
  if (phase_timeout) {
    return fail(fmt::format("error sending request for url ({}): {}", url, *phase_timeout));
  }
  if (exchange.body_over_limit) return fail(body_over_limit_text(*request.max_body_bytes));
  if (result != CURLE_OK) return fail(failure_text(url, result, errbuf));

  if (!exchange.final_head_done) take_head_from_curl(exchange);
  return Transfer{std::move(exchange.response), {}};
}

// The request that goes on from a redirect to another origin: the same
// request without the origin's own headers, changed after the redirect as
// curl changes a request that it follows itself (after 301, 302 and 303 the
// body is dropped and a POST becomes a GET).
HttpRequest request_elsewhere(const HttpRequest& request, const Departure& away) {
  HttpRequest onward = request;
  onward.url = away.url;
  std::erase_if(onward.headers,
                [&request](const auto& header) { return is_origin_only(request, header.first); });
  onward.origin_only_headers.clear();
  if (away.status == 301 || away.status == 302 || away.status == 303) {
    onward.body.reset();
    if (onward.method == "POST") onward.method = "GET";
  }
  return onward;
}

}  // namespace

std::string body_over_limit_text(std::size_t limit) {
  return fmt::format("response body exceeds the limit of {} bytes", limit);
}

bool same_origin(const std::string& a, const std::string& b) {
  const auto first = origin_of(a);
  return first && first == origin_of(b);
}

tl::expected<HttpResponse, std::string> http_request(const HttpRequest& request) {
  global_init();
  const auto started = Clock::now();
  Transfer first = transfer(request, started, MAX_REDIRECTS);
  if (!first.departure) return std::move(first.result);

  // The rest of the way goes without the origin's headers, within what is
  // left of the redirects and the limits.
  const Departure& away = *first.departure;
  if (away.redirects_followed >= MAX_REDIRECTS) {
    return tl::unexpected(
        fmt::format("error sending request for url ({}): Maximum ({}) redirects followed",
                    normalise_url(request.url), MAX_REDIRECTS));
  }
  return transfer(request_elsewhere(request, away), started,
                  MAX_REDIRECTS - away.redirects_followed - 1)
      .result;
}

}  // namespace kestrovane::common
