// The conventions of every server request, the connection test and the
// server's printer list.
#include "service/server_api.h"

#include <gtest/gtest.h>

#include <string>

#include "printing/printer_queries.h"
#include "support/fake_printer_host.h"
#include "support/fake_restaurant_server.h"
#include "support/temp_dir.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;
using testing::FakeRestaurantServer;
using testing::ServerAnswer;

TEST(ServerRequestTest, BaseAddressLosesEveryTrailingSlashAndNothingElse) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c :
       {Case{"https://r.example", "https://r.example"},
        Case{"https://r.example/", "https://r.example"},
        Case{"https://r.example///", "https://r.example"},
        Case{"https://r.example/shop//", "https://r.example/shop"},
        Case{"https://r.example/ ", "https://r.example/ "},
        Case{" https://r.example", " https://r.example"}, Case{"///", ""}, Case{"", ""}}) {
    EXPECT_EQ(base_address(c.in), c.out) << c.in;
  }
}

// The key reaches the header with its outer blanks, since a trimmed key would be a different key.
// The checks go by position, so the key header has to come before the user agent, and the asserted
// size keeps both index reads in range.
TEST(ServerRequestTest, CarriesTheKeyAndUserAgentAndFiniteTimeouts) {
  common::HttpRequest request = server_request("GET", "http://h/x", " key with blanks ");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0],
            (std::pair<std::string, std::string>{"X-KESTROVANE-KEY", " key with blanks "}));
  EXPECT_EQ(request.headers[1],
            (std::pair<std::string, std::string>{"user-agent", "Kestrovane-Printer/3.0.2"}));
  // Connecting and the whole exchange have separate limits. Comparing with the named constants
  // lets a limit be retuned without touching this test.
  EXPECT_EQ(request.connect_timeout, std::chrono::milliseconds(SERVER_CONNECT_TIMEOUT));
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(SERVER_EXCHANGE_TIMEOUT));
}

TEST(ServerRequestTest, StatusExplanations) {
  EXPECT_EQ(status_explanation(401), "Unauthorized - Invalid API key or authentication failed");
  // The first 14 characters end at the dash, so the wording after it may change without breaking
  // the check.
  EXPECT_EQ(status_explanation(418).substr(0, 14), "I'm a Teapot -");
  EXPECT_EQ(status_explanation(503),
            "Service Unavailable - The API service is temporarily unavailable");
  EXPECT_EQ(status_explanation(599), "Unknown error status");
  // A success code has no entry of its own and gets the same fallback text as the unlisted 599.
  EXPECT_EQ(status_explanation(200), "Unknown error status");
}

// Names are folded to lower case before they are stored, so "X-Mixed" and "x-mixed" compete for
// one entry and the later usable value wins. A value with bytes outside ASCII is skipped rather
// than stored: "x-latin" never appears, and "x-mixed" keeps "plain" although its second value came
// later. A tab still counts as plain.
TEST(ServerRequestTest, HeaderObjectKeepsLastPlainValueInLowerCase) {
  json headers = response_header_object({{"X-Twice", "first"},
                                         {"X-Twice", "second"},
                                         {"X-Tab", "a\tb"},
                                         {"X-Latin", "caf\xC3\xA9"},
                                         {"X-Mixed", "plain"},
                                         {"x-mixed", "caf\xC3\xA9"}});
  EXPECT_EQ(headers, json({{"x-twice", "second"}, {"x-tab", "a\tb"}, {"x-mixed", "plain"}}));
}

// The single byte E9 is a whole letter in ISO-8859-1 and becomes C3 A9. Read as UTF-8 it opens a
// sequence that never completes, so it turns into the replacement character EF BF BD. That reading
// applies when no charset is given and when the named one is unknown.
TEST(ServerRequestTest, BodyTextFollowsTheCharset) {
  common::HttpResponse response;
  response.body = "caf\xE9";
  response.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
  EXPECT_EQ(response_body_text(response), "caf\xC3\xA9");
  response.headers = {{"content-type", "text/plain"}};
  EXPECT_EQ(response_body_text(response), "caf\xEF\xBF\xBD");
  response.headers = {{"content-type", "text/plain; charset=\"no-such-charset\""}};
  EXPECT_EQ(response_body_text(response), "caf\xEF\xBF\xBD");
}

TEST(ServerRequestTest, BodyTextDecodesOnlyOrdinaryTextEncodings) {
  struct Case {
    const char* charset;
    // A std::string because the UTF-16 and UTF-32 bodies contain zero bytes. Those rows pass the
    // length 4 explicitly, as a plain literal would end at its first zero.
    std::string body;
    const char* text;
  };
  // In the accepted rows the same character can come from different bytes: the euro sign is 80 in
  // windows-1252 and A4 in ISO-8859-15. In the refused rows valid UTF-8 and ASCII pass unchanged,
  // while a byte that cannot stand there is replaced singly, so the three bytes under "ibm-37"
  // give three replacement characters.
  const Case cases[] = {
      {"windows-1252", "\x80 caf\xE9", "\xE2\x82\xAC caf\xC3\xA9"},
      {"latin2", "\xB1", "\xC4\x85"},
      {"ISO-8859-15", "\xA4", "\xE2\x82\xAC"},
      {"UTF-16LE", std::string("c\0\xE9\0", 4), "c\xC3\xA9"},
      {"utf-32be", std::string("\0\0\0c", 4), "c"},
      {"KOI8-R", "\xC1", "\xD0\xB0"},
      {"Shift_JIS", "\x82\xA0", "\xE3\x81\x82"},
      // Compression schemes and other converters ICU happens to have are
      // no text encodings of a web server: the body reads as UTF-8.
      {"BOCU-1", "caf\xC3\xA9 \xF8\x20\x21", "caf\xC3\xA9 \xEF\xBF\xBD !"},
      {"SCSU", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"UTF-7", "+AGEAYgBj-", "+AGEAYgBj-"},
      {"ISO-2022-JP", "\x1B$B$\\\x1B(B", "\x1B$B$\\\x1B(B"},
      {"ibm-37", "\x83\x81\x86", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    common::HttpResponse response;
    response.body = c.body;
    response.headers = {{"Content-Type", std::string("text/plain; charset=") + c.charset}};
    EXPECT_EQ(response_body_text(response), c.text) << c.charset;
  }
}

class ServerCommandTest : public ::testing::Test {
 protected:
  FakeRestaurantServer server;
  testing::FakePrinterHost host;
  testing::TempDir temp;
  // Declared after the host and the folder because it is built from them. Printers that a test
  // sets on the host later are still seen through this context.
  printing::PrintContext context{host, temp.path()};
};

TEST_F(ServerCommandTest, ConnectionTestTrimsTheAddressAndAnswersEveryStatus) {
  server.answer("/api/test-connection", ServerAnswer::json(401, {{"error", "bad key"}}));
  // The blanks and the line break have to go first, since they hide the three slashes from the
  // slash removal. A 401 is still an answer and not an error: the call yields a value whose
  // "success" is false.
  auto answer = test_connection("  " + server.url() + "/// \n", "k-1", "/unused/config.json");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json({{"status", 401}, {"success", false}}));

  server.answer("/api/test-connection", ServerAnswer::json(200, json::object()));
  answer = test_connection(server.url(), "k-1", "");
  ASSERT_TRUE(answer);
  // Comparing the dumped text also pins the types: the status is a number and the success flag a
  // boolean.
  EXPECT_EQ(answer->dump(), R"({"status":200,"success":true})");

  // Only the status counts: a body that never arrives whole changes nothing.
  server.answer("/api/test-connection",
                ServerAnswer::json(200, {{"ok", true}, {"pad", "xxxx"}}).cut_short());
  answer = test_connection(server.url(), "k-1", "");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json({{"status", 200}, {"success", true}}));

  // The first request was sent with the padded address, so equal targets show that no slash or
  // blank was left before the path.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.target, "/api/test-connection");
    EXPECT_EQ(request.header("X-KESTROVANE-KEY"), "k-1");
    EXPECT_EQ(request.header("User-Agent"), "Kestrovane-Printer/3.0.2");
  }
}

// These calls return an error and no status, as there is no HTTP answer to report: the address is
// empty, the connection fails, or the key holds a line break.
TEST_F(ServerCommandTest, ConnectionTestRejectsWhatCannotBeSent) {
  EXPECT_FALSE(test_connection("", "k", ""));
  EXPECT_FALSE(test_connection("http://127.0.0.1:1", "k", ""));
  // A key that cannot be a header value is never sent.
  EXPECT_FALSE(test_connection(server.url(), "k\r\nX-Evil: 1", ""));
  // Of the three calls, the last is the one aimed at this server, so the empty list shows that its
  // key stopped the request before it was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServerCommandTest, PrinterListProposesLocalPrinters) {
  const json printers =
      json::array({{{"name", "Kitchen"}}, {{"name", "Bar"}, {"kot_details", {}}}});
  server.answer("/api/printer-details", ServerAnswer::json(200, printers));
  host.set_printers(std::vector<std::string>{"Kitchen", "Office"});
  json answer = fetch_printers(server.url() + "///", "k-2", context);

  // The expected mapping comes from the matching function itself. The test thus fixes how it is
  // used, one call per server printer in the server's order with the full local list, and leaves
  // the matching rules to other tests.
  json mapped = json::array();
  for (const json& printer : printers) {
    mapped.push_back(printing::match_api_printer(printer, {"Kitchen", "Office"}));
  }
  EXPECT_EQ(answer, json({{"localPrinters", {"Kitchen", "Office"}},
                          {"mappedPrinters", mapped},
                          {"printers", printers},
                          {"success", true}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/printer-details");
  EXPECT_EQ(requests[0].header("X-KESTROVANE-KEY"), "k-2");
  EXPECT_EQ(requests[0].header("User-Agent"), "Kestrovane-Printer/3.0.2");
}

TEST_F(ServerCommandTest, PrinterListWithoutLocalPrintersOrArray) {
  const json printers = json::array({{{"name", "Kitchen"}}, {{"name", "Bar"}}});
  server.answer("/api/printer-details", ServerAnswer::json(200, printers));
  // A failed local query does not fail the command: the local list becomes empty, and both server
  // printers are still mapped, against no candidates.
  host.set_printers(tl::unexpected(std::string("No such file or directory (os error 2)")));
  json answer = fetch_printers(server.url(), "k", context);
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["localPrinters"], json::array());
  ASSERT_EQ(answer["mappedPrinters"].size(), 2u);
  EXPECT_EQ(answer["mappedPrinters"][1], printing::match_api_printer(printers[1], {}));

  // The array now sits inside an object. It is not searched for there: the answer counts as a
  // success without server printers, and the local list is still filled.
  server.answer("/api/printer-details", ServerAnswer::json(200, {{"printers", printers}}));
  host.set_printers(std::vector<std::string>{"Office"});
  answer = fetch_printers(server.url(), "k", context);
  EXPECT_EQ(answer, json({{"localPrinters", {"Office"}},
                          {"mappedPrinters", json::array()},
                          {"printers", json::array()},
                          {"success", true}}));
}

TEST_F(ServerCommandTest, PrinterListFailureForms) {
  // The body is replaced afterwards by blanks and line breaks. The error text calls such a body
  // empty, while "responseBody" hands it on unchanged.
  ServerAnswer blank_404 = ServerAnswer::json(404, json());
  blank_404.body = "\n \n";
  blank_404.content_type = "text/plain";
  ServerAnswer teapot = ServerAnswer::json(599, {{"why", "odd"}});
  teapot.headers = {{"X-Twice", "one"}, {"X-Twice", "two"}, {"X-Bytes", "caf\xC3\xA9"}};

  // A success status alone is not enough: a body that does not parse gets its own error type,
  // apart from the bad statuses below.
  server.answer("/api/printer-details", ServerAnswer::empty_ok());
  json answer = fetch_printers(server.url(), "k", context);
  EXPECT_EQ(answer["errorType"], "json_parse_error");
  EXPECT_EQ(answer["success"], false);
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Failed to parse JSON response: "));

  server.answer("/api/printer-details", blank_404);
  answer = fetch_printers(server.url(), "k", context);
  EXPECT_EQ(answer["error"],
            "API returned status 404 (Not Found - The API endpoint does not exist). Response body "
            "is empty.");
  EXPECT_EQ(answer["errorType"], "api_error");
  EXPECT_EQ(answer["responseBody"], "\n \n");
  EXPECT_EQ(answer["statusCode"], 404);
  EXPECT_EQ(answer["responseHeaders"]["content-type"], "text/plain");

  server.answer("/api/printer-details", teapot);
  answer = fetch_printers(server.url(), "k", context);
  // The body follows the explanation after a colon here, where the blank 404 body got a sentence
  // instead.
  EXPECT_EQ(answer["error"], R"(API returned status 599 (Unknown error status): {"why":"odd"})");
  EXPECT_EQ(answer["statusExplanation"], "Unknown error status");
  EXPECT_EQ(answer["responseHeaders"]["x-twice"], "two");
  EXPECT_FALSE(answer["responseHeaders"].contains("x-bytes"));

  // No request can be built from an empty address, so this takes the network form. With three
  // members in total it has no room for the status, headers and body that the "api_error" form
  // carries.
  answer = fetch_printers("", "k", context);
  EXPECT_EQ(answer["errorType"], "network_error");
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Network error: "));
  EXPECT_EQ(answer.size(), 3u);
  // No local printer query is made for an answer that failed.
  EXPECT_TRUE(host.calls().empty());
}

// The printer list removes slashes only, and the blank at the end protects the one before it, so
// the path starts with "/ /api" and the blank is sent as %20. The connection test drops the blank
// first and then the slash.
TEST_F(ServerCommandTest, OnlyTheConnectionTestTrimsBlanks) {
  // "/ " at the end: the printer list keeps both characters.
  fetch_printers(server.url() + "/ ", "k", context);
  ASSERT_TRUE(test_connection(server.url() + "/ ", "k", ""));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/%20/api/printer-details");
  EXPECT_EQ(requests[1].target, "/api/test-connection");
}

// The status is judged before the body. With 200 a broken body is a parse error, whereas with 502
// the answer stays an "api_error" and the reading failure takes the place of the body text.
TEST_F(ServerCommandTest, PrinterListBodyThatNeverArrives) {
  const json printers = json::array({{{"name", "Kitchen"}}, {{"name", "Bar"}}});
  server.answer("/api/printer-details", ServerAnswer::json(200, printers).cut_short());
  json answer = fetch_printers(server.url(), "k", context);
  EXPECT_EQ(answer["errorType"], "json_parse_error");
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Failed to parse JSON response: "));

  server.answer("/api/printer-details", ServerAnswer::html(502).cut_short());
  answer = fetch_printers(server.url(), "k", context);
  EXPECT_EQ(answer["errorType"], "api_error");
  EXPECT_EQ(answer["statusCode"], 502);
  // The words after the prefix come from the failed read, so they are taken from the answer and
  // then expected again at the end of "error".
  const std::string body = answer["responseBody"];
  EXPECT_TRUE(body.starts_with("Unable to read error response: ")) << body;
  EXPECT_EQ(answer["error"],
            "API returned status 502 (Bad Gateway - The API server is down or "
            "unreachable): " +
                body);
}

}  // namespace
}  // namespace kestrovane::service
