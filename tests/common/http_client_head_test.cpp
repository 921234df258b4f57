// The head hook: callers learn when the answer's head is in, and may decline
// its body.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "support/http_test_server.h"

namespace kestrovane::common {
namespace {

using namespace std::chrono_literals;

// Serves a redirect, the file it leads to, and an answer that sends its head and five bytes and
// then stalls.
class HttpHeadHook : public ::testing::Test {
 protected:
  void SetUp() override {
    server.get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", server.url("/file"));
      res.set_content("redirect body", "text/plain");
    });
    server.get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Part", "final");
      res.set_content("the whole body", "application/octet-stream");
    });
    server.get("/stalls", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        sink.write("first", 5);
        std::unique_lock lock(mutex);
        // Holds the answer open until TearDown releases it, or for ten seconds at most; returning
        // false then ends it without a proper last chunk.
        released_cv.wait_for(lock, 10s, [this] { return released; });
        return false;
      });
    });
  }
  // Runs before the members are destroyed, so a stalled handler is let go before the server goes
  // down.
  void TearDown() override {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }

  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  // Declared last and so destroyed first, while the mutex and condition variable its handlers use
  // still exist.
  testing::HttpTestServer server;
};

TEST_F(HttpHeadHook, SeesOnlyTheFinalAnswersHeadBeforeItsBody) {
  std::vector<long> heads;
  std::string final_part;
  HttpRequest request;
  request.url = server.url("/redirect");
  request.on_head = [&](const HttpResponse& head) {
    heads.push_back(head.status);
    for (const auto& [name, value] : head.headers)
      if (name == "X-Part") final_part = value;
    EXPECT_TRUE(head.body.empty());
    return true;
  };
  auto response = http_request(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  // A single entry shows that the 302 on the way was not reported to the hook.
  EXPECT_EQ(heads, std::vector<long>{200});
  EXPECT_EQ(final_part, "final");
  EXPECT_EQ(response->body, "the whole body");
}

TEST_F(HttpHeadHook, DecliningTheBodyAnswersTheHeadAlone) {
  HttpRequest request;
  request.url = server.url("/stalls");
  // Shorter than the ten-second stall, so a client that waited for the declined body would fail
  // here rather than answer.
  request.timeout = 5s;
  request.on_head = [](const HttpResponse&) { return false; };
  auto response = http_request(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body.empty());
}

TEST_F(HttpHeadHook, ABodyThatStopsArrivingFailsAfterTheHead) {
  bool head_seen = false;
  HttpRequest request;
  request.url = server.url("/stalls");
  request.timeout = 300ms;
  // The assignment also yields true, which accepts the body and lets the wait for its rest run
  // into the 300 ms limit.
  request.on_head = [&](const HttpResponse&) { return head_seen = true; };
  auto response = http_request(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(head_seen);
}

}  // namespace
}  // namespace kestrovane::common
