#pragma once
// Requests to the restaurant's server: what all of them share (address, the
// two headers, a fresh client per request, finite time-outs) and the two
// set-up commands of the settings page, the connection test and the server's
// printer list.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/http_client.h"
#include "printing/print_context.h"

namespace kestrovane::service {

inline constexpr std::string_view API_KEY_HEADER = "X-KESTROVANE-KEY";

// Requests that have no limit of their own still get these, so that a
// server that accepts the connection and then stays silent cannot hold a
// poll cycle (or the page's call) for ever.
inline constexpr std::chrono::seconds SERVER_CONNECT_TIMEOUT{10};
inline constexpr std::chrono::seconds SERVER_EXCHANGE_TIMEOUT{60};

// "Kestrovane-Printer/3.0.2".
std::string user_agent();

// The server address without every "/" at its end; nothing else is touched.
std::string base_address(std::string_view server_address);

// A request to the server: the key header and the user agent, in that order,
// and the finite time-outs above. The key goes to the server's own origin
// only; a redirect elsewhere is followed with the user agent alone. Callers
// with a limit of their own set `timeout` afterwards.
common::HttpRequest server_request(std::string method, std::string url, std::string_view key);

// Stops `request` once the answer's head is in, for requests whose answer
// counts by its status alone: a body that is slow or breaks off then cannot
// turn an answer into a failure.
void status_only(common::HttpRequest& request);

// What the server answered. `body_error` is set when the answer's head came
// but its body did not (the body is then empty): a caller can tell that from
// a request that got no answer at all.
struct ServerReply {
  common::HttpResponse response;
  std::optional<std::string> body_error;
};

// Sends `request`: the reply, or the client's description of a request that
// got no answer.
tl::expected<ServerReply, std::string> exchange_with_server(common::HttpRequest request);

// The explanation of a status outside 200..299 shown to the user;
// "Unknown error status" for codes without one.
std::string_view status_explanation(long code);

// One member per header name (lower case), holding the last value made only
// of visible ASCII and tabs; other values are left out.
nlohmann::json response_header_object(const common::Headers& headers);

// The body as text, decoded by the charset that Content-Type names (UTF-8
// when it names none or one that is unknown), undecodable bytes as U+FFFD.
std::string response_body_text(const common::HttpResponse& response);
// The same, taking the body over when it is UTF-8 already (no copy of a
// large answer).
std::string response_body_text(common::HttpResponse&& response);

// The connection test: {status, success}, or the client's description of a
// request that could not be sent. `config_path` is required by the command
// but takes no part in the test.
tl::expected<nlohmann::json, std::string> test_connection(std::string_view domain_url,
                                                          std::string_view key,
                                                          std::string_view config_path);

// The server's printers with a proposed local printer for each, in one of the
// four answer forms (success, network_error, json_parse_error, api_error).
// It never fails.
nlohmann::json fetch_printers(std::string_view domain_url, std::string_view key,
                              const printing::PrintContext& context);

}  // namespace kestrovane::service
