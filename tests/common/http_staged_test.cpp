/*
 * Lets downloads fail at different stages and checks that http_request_staged reports a status
 * exactly when the final answer's head was complete. The limits are 150 ms for head and body and
 * 1000 bytes for the body; the handlers exceed them with pauses of 400 ms or 2000 bytes. Every
 * failing request is then repeated through http_request, which must give the same text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/http_client.h"
#include "support/http_test_server.h"

namespace kestrovane::common {
namespace {

using namespace std::chrono_literals;

// Which stage a failed download reached: none when no answer's head was
// complete, the status once it was.
TEST(HttpRequestStaged, TellsFailuresBeforeTheAnswerFromFailuresInItsBody) {
  testing::HttpTestServer server;
  server.get("/late-head", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(400ms);
    res.set_content("late", "text/plain");
  });
  // Builds a handler that sends its head and four bytes and then pauses. The status is captured by
  // value because the handler outlives this call.
  const auto stalled = [](int status) {
    return [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        sink.write("part", 4);
        std::this_thread::sleep_for(400ms);
        sink.done();
        return true;
      });
    };
  };
  server.get("/stalled-ok", stalled(200));
  server.get("/stalled-missing", stalled(404));
  server.get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2000, 'x'), "application/octet-stream");
  });
  server.get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  server.get("/to-big",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/big"); });

  // The redirect to a file URL has no status although a 302 head did arrive: a hop on the way does
  // not count. /to-big reports the 200 of the answer it ends at.
  const struct {
    std::string url;
    std::optional<long> status;
  } cases[] = {
      {server.url("/late-head"), std::nullopt},
      {server.url("/to-file"), std::nullopt},
      {"http://127.0.0.1:1/refused", std::nullopt},
      {"file:///etc/hostname", std::nullopt},
      {server.url("/stalled-ok"), 200},
      {server.url("/stalled-missing"), 404},
      {server.url("/big"), 200},
      {server.url("/to-big"), 200},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.head_timeout = 150ms;
    request.body_timeout = 150ms;
    request.max_body_bytes = 1000;
    const auto response = http_request_staged(request);
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_EQ(response.error().status, c.status) << c.url << ": " << response.error().text;
    // Sends the request a second time, so the routes have to behave the same on each call.
    EXPECT_EQ(response.error().text, http_request(request).error()) << c.url;
  }
}

}  // namespace
}  // namespace kestrovane::common
