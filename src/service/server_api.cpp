/*
 * Prepares requests to the restaurant's server, runs them and turns the replies into text or JSON
 * results. A request starts in server_request, which adds the key, the user agent and the time
 * limits; exchange_with_server runs it and keeps status and headers even when the body fails to
 * arrive. response_body_text then decodes a body by its declared charset, or as UTF-8 when that
 * charset is absent, unknown or not on the list of ordinary encodings. test_connection and
 * fetch_printers put these steps together. The one state that outlives a call is the list of
 * accepted converter names, built on first use.
 */
#include "service/server_api.h"

#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "common/http_status.h"
#include "common/json.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/version.h"
#include "printing/printer_queries.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;

// The lambda takes unsigned char because std::tolower is undefined for a negative char, which a
// byte from 0x80 up can be.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Accepts tab and printable ASCII only; DEL (0x7F), other control bytes and everything from 0x80
// up make the whole value unfit. An empty value passes.
bool is_header_value_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

// The charset parameter of a Content-Type value, unquoted; empty when none.
std::string content_type_charset(std::string_view content_type) {
  // The search begins at the first ';', so the media type itself is never taken for a parameter.
  // For `text/html; Charset="windows-1251"` the one parameter is ` Charset="windows-1251"`, its
  // name becomes `charset`, and the result is `windows-1251`.
  std::size_t at = 0;
  while ((at = content_type.find(';', at)) != std::string_view::npos) {
    ++at;
    std::size_t end = content_type.find(';', at);
    std::string_view param =
        content_type.substr(at, end == std::string_view::npos ? end : end - at);
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = lower_ascii(param.substr(0, eq));
    // A name of blanks only ends up empty: npos as the count erases everything, and npos + 1 wraps
    // to 0 in the next line.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name != "charset") continue;
    std::string_view value = param.substr(eq + 1);
    // find_first_not_of gives npos for an empty or blank value, and remove_prefix past the end is
    // undefined, hence the cap at the value's size.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    value = value.substr(0, value.find_last_not_of(" \t") + 1);
    // At least two characters are required, so that a lone quote is not taken as both the opening
    // and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // The first charset parameter decides, even when its value is empty; later ones are not looked
    // at.
    return std::string(value);
  }
  return {};
}

// Every undecodable sequence becomes one U+FFFD, whatever the converter's
// own substitution character would be.
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
  // ICU also calls this when a converter is reset, closed or cloned. Those reasons come after
  // UCNV_IRREGULAR in the enum and carry no bytes to replace, so nothing may be written for them.
  if (reason > UCNV_IRREGULAR) return;
  // The error holds the decoding failure on entry; clearing it tells ICU to go on after the bad
  // sequence instead of stopping there.
  static const UChar REPLACEMENT = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &REPLACEMENT, 1, 0, error);
}

// The encodings a server's text is written in: Unicode's own forms, ASCII,
// the ISO-8859 family, the Windows and DOS code pages and the common East
// Asian and Cyrillic sets. A label counts by the converter ICU picks for it,
// so every alias of these does too. Anything else ICU knows (compression
// schemes such as BOCU-1 and SCSU, UTF-7, stateful ISO-2022 forms, IBM host
// code pages) is not decoded: one of them never returns on a short hostile
// body.
bool is_ordinary_text_encoding(UConverter* converter) {
  // Built once, by the first call; C++ makes other threads wait until this initialisation is done.
  // It holds ICU's own converter names rather than the labels below, because the check at the end
  // compares such names.
  static const std::vector<std::string> allowed = [] {
    std::vector<std::string> names;
    std::vector<std::string> labels = {
        "UTF-8",     "UTF-16",      "UTF-16BE", "UTF-16LE",  "UTF-32", "UTF-32BE", "UTF-32LE",
        "US-ASCII",  "KOI8-R",      "KOI8-U",   "IBM437",    "IBM850", "IBM852",   "IBM866",
        "macintosh", "windows-874", "TIS-620",  "Shift_JIS", "EUC-JP", "EUC-KR",   "GBK",
        "GB2312",    "GB18030",     "Big5",     "Big5-HKSCS"};
    // Not every number in the range needs a converter: a label that ICU cannot open is dropped in
    // the loop below.
    for (int i = 1; i <= 16; ++i) labels.push_back(fmt::format("ISO-8859-{}", i));
    for (int i = 1250; i <= 1258; ++i) labels.push_back(fmt::format("windows-{}", i));
    for (const std::string& label : labels) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<UConverter, decltype(&ucnv_close)> opened(ucnv_open(label.c_str(), &status),
                                                                ucnv_close);
      if (U_FAILURE(status) || !opened) continue;  // not in this ICU build
      const char* name = ucnv_getName(opened.get(), &status);
      if (U_SUCCESS(status) && name != nullptr) names.emplace_back(name);
    }
    return names;
  }();
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter, &status);
  return U_SUCCESS(status) && name != nullptr &&
         std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

// Gives the bytes as UTF-8, or nullopt when the charset is unknown, not accepted or fails to
// convert; response_body_text then reads the body as UTF-8 instead. The encoding is checked before
// the converter sees a single byte of the body, and that order must stay, since some converters
// may never return.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset.c_str(), &status),
                                                               ucnv_close);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  if (!is_ordinary_text_encoding(converter.get())) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), replace_with_fffd, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(),
                          status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

// `name` must be given in lower case, as only the header's side is lowered. When a header is
// repeated the last one wins. The pointer refers into `headers` and is valid only as long as they
// are.
const std::string* find_header(const common::Headers& headers, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [header_name, value] : headers) {
    if (lower_ascii(header_name) == name) found = &value;
  }
  return found;
}

json network_failure(const std::string& error) {
  return json{{"error", error}, {"errorType", "network_error"}, {"success", false}};
}

}  // namespace

std::string user_agent() {
  return fmt::format("Kestrovane-Printer/{}", common::APP_VERSION);
}

// Drops all trailing slashes, so that a path starting with '/' can be appended: `host//` becomes
// `host`. An empty text or one of slashes only gives the empty text.
std::string base_address(std::string_view server_address) {
  std::size_t end = server_address.find_last_not_of('/');
  return std::string(server_address.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

common::HttpRequest server_request(std::string method, std::string url, std::string_view key) {
  common::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{std::string(API_KEY_HEADER), std::string(key)}, {"user-agent", user_agent()}};
  // The key is the restaurant's secret with its own server: a redirect to
  // another host, port or scheme goes on without it.
  request.origin_only_headers = {std::string(API_KEY_HEADER)};
  // These are starting values that a caller may replace before sending; the poll cycle sets its
  // own, POLL_REQUEST_TIMEOUT.
  request.connect_timeout = SERVER_CONNECT_TIMEOUT;
  request.timeout = SERVER_EXCHANGE_TIMEOUT;
  return request;
}

// For callers that need no body. Such a request has to go straight to common::http_request,
// because exchange_with_server puts its own on_head in place of this one.
void status_only(common::HttpRequest& request) {
  request.on_head = [](const common::HttpResponse&) { return false; };
}

// Has three outcomes: a complete reply; a reply with status, headers and body_error when the
// exchange failed after the head; or an error when no head came at all. Callers must look at
// body_error before they take an empty body for the server's answer.
tl::expected<ServerReply, std::string> exchange_with_server(common::HttpRequest request) {
  std::optional<common::HttpResponse> head;
  request.on_head = [&head](const common::HttpResponse& answer) {
    head = answer;
    return true;
  };
  auto response = common::http_request(request);
  if (response) return ServerReply{std::move(*response), std::nullopt};
  if (!head) return tl::unexpected(std::move(response.error()));
  // Whatever part of the body there may be is discarded, so a cut answer is never read as a whole
  // one.
  head->body.clear();
  return ServerReply{std::move(*head), std::move(response.error())};
}

// The views point at string literals, so they stay valid for the whole run. A code not listed,
// such as 422, gets the default text.
std::string_view status_explanation(long code) {
  switch (code) {
    case 400:
      return "Bad Request - The API request was malformed or invalid";
    case 401:
      return "Unauthorized - Invalid API key or authentication failed";
    case 403:
      return "Forbidden - Access denied to this resource";
    case 404:
      return "Not Found - The API endpoint does not exist";
    case 418:
      return "I'm a Teapot - This is a non-standard status code. The API may be rejecting the "
             "request or the endpoint may not be available.";
    case 429:
      return "Too Many Requests - Rate limit exceeded";
    case 500:
      return "Internal Server Error - The API server encountered an error";
    case 502:
      return "Bad Gateway - The API server is down or unreachable";
    case 503:
      return "Service Unavailable - The API service is temporarily unavailable";
    default:
      return "Unknown error status";
  }
}

// Names are lowered, so headers that differ only in case share one member and the last value
// replaces the earlier ones: of two Set-Cookie headers one remains. A header whose value is not
// plain ASCII text is left out entirely.
json response_header_object(const common::Headers& headers) {
  json object = json::object();
  for (const auto& [name, value] : headers) {
    if (is_header_value_text(value)) object[lower_ascii(name)] = value;
  }
  return object;
}

namespace {

// The charset that Content-Type names, when it is one to decode by (not
// UTF-8, and known).
std::optional<std::string> decoded_by_charset(const common::HttpResponse& response) {
  std::string charset;
  if (const std::string* content_type = find_header(response.headers, "content-type")) {
    charset = content_type_charset(*content_type);
  }
  std::string lower = lower_ascii(charset);
  // nullopt sends the caller to its UTF-8 reading, which suits UTF-8 itself as well as a missing
  // charset.
  if (charset.empty() || lower == "utf-8" || lower == "utf8") return std::nullopt;
  return decode_charset(response.body, charset);
}

}  // namespace

std::string response_body_text(const common::HttpResponse& response) {
  if (auto decoded = decoded_by_charset(response)) return std::move(*decoded);
  return common::decode_utf8_lossy(response.body);
}

// Valid UTF-8 is moved out rather than copied, which matters for a pull answer of many megabytes.
// The response's body must not be used afterwards.
std::string response_body_text(common::HttpResponse&& response) {
  if (auto decoded = decoded_by_charset(response)) return std::move(*decoded);
  if (common::is_valid_utf8(response.body)) return std::move(response.body);
  return common::decode_utf8_lossy(response.body);
}

// An error means that no response was had. Any HTTP status is a result: a 401 gives status 401
// with success false.
tl::expected<json, std::string> test_connection(std::string_view domain_url, std::string_view key,
                                                std::string_view /*config_path*/) {
  const std::string url = base_address(common::trim_unicode(domain_url)) + "/api/test-connection";
  common::print_line(fmt::format("Testing connection: {}", url));
  common::HttpRequest request = server_request("GET", url, key);
  status_only(request);
  auto response = common::http_request(request);
  if (!response) return tl::unexpected(std::move(response.error()));
  common::print_line(
      fmt::format("Test connection status: {}", common::http_status_text(response->status)));
  return json{{"status", response->status}, {"success", response->ok()}};
}

// Failures do not leave as an error type: each outcome is an object with `success`, and on failure
// `errorType` is network_error, json_parse_error or api_error.
json fetch_printers(std::string_view domain_url, std::string_view key,
                    const printing::PrintContext& context) {
  common::print_line("fetch_printers command called!");
  const std::string url = base_address(domain_url) + "/api/printer-details";
  common::print_line(fmt::format("Calling API: {}", url));

  auto reply = exchange_with_server(server_request("GET", url, key));
  if (!reply) {
    std::string error = fmt::format("Network error: {}", reply.error());
    common::print_line(error);
    return network_failure(error);
  }
  const common::HttpResponse* response = &reply->response;
  common::print_line(
      fmt::format("API response status: {}", common::http_status_text(response->status)));
  json headers = response_header_object(response->headers);

  if (response->ok()) {
    // A body that broke off is handled as a parse failure, with the transport's error in place of
    // the parser's, so both end in json_parse_error.
    auto parsed = reply->body_error
                      ? tl::expected<json, std::string>(tl::unexpect, *reply->body_error)
                      : common::parse_json_text(response->body);
    if (!parsed) {
      std::string error = fmt::format(
          "Failed to parse JSON response: {}",
          reply->body_error ? parsed.error()
                            : fmt::format("error decoding response body: {}", parsed.error()));
      common::print_line(error);
      return json{{"error", error}, {"errorType", "json_parse_error"}, {"success", false}};
    }
    common::print_line(fmt::format("API printers: {}", common::write_json(*parsed)));
    // Valid JSON that is not an array counts as an empty list and still reports success.
    json printers = parsed->is_array() ? std::move(*parsed) : json::array();

    // A local list that cannot be had only empties the proposals.
    std::vector<std::string> local =
        printing::list_printers(context).value_or(std::vector<std::string>{});
    // Holds one proposal per server printer, in the same order. `printers` is read here and moved
    // into the result only afterwards.
    json mapped = json::array();
    for (const json& printer : printers)
      mapped.push_back(printing::match_api_printer(printer, local));
    return json{{"localPrinters", local},
                {"mappedPrinters", std::move(mapped)},
                {"printers", std::move(printers)},
                {"success", true}};
  }

  // The read error stands in for a body that did not arrive, so it also appears as responseBody.
  const std::string body =
      reply->body_error ? fmt::format("Unable to read error response: {}", *reply->body_error)
                        : response_body_text(*response);
  const std::string_view explanation = status_explanation(response->status);
  // A body of white space only is worded as empty here, while responseBody below still carries it
  // unchanged.
  const std::string error =
      common::trim_unicode(body).empty()
          ? fmt::format("API returned status {} ({}). Response body is empty.", response->status,
                        explanation)
          : fmt::format("API returned status {} ({}): {}", response->status, explanation, body);
  common::print_line(error);
  // Logged before the return statement, which moves the headers into the result.
  common::print_line(fmt::format("Response headers: {}", common::write_json(headers)));
  return json{{"error", error},
              {"errorType", "api_error"},
              {"responseBody", body},
              {"responseHeaders", std::move(headers)},
              {"statusCode", response->status},
              {"statusExplanation", explanation},
              {"success", false}};
}

}  // namespace kestrovane::service
