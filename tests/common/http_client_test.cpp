/*
 * Tests http_request from both ends of the connection: what the client puts on the wire, and what
 * it makes of the answers, limits, redirects and failures. RawServer serves one connection with
 * fixed bytes where the exact text matters; HttpTestServer runs handlers and records requests for
 * the rest. An HTTP error status counts as an answer, while an exchange that fails or is refused
 * comes back as an error text. Slow handlers wait on the fixture's Gate, which has to be opened
 * before the server is torn down.
 */
#include "common/http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/http_test_server.h"

namespace kestrovane::common {
namespace {

using namespace std::chrono_literals;
using kestrovane::testing::HttpTestServer;
using kestrovane::testing::RecordedRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds a handler back until the test lets it go (or a generous bound
// passes), so that slow answers cost no more time than the test needs.
class Gate {
 public:
  // The flag stays set, so a handler that comes to wait() after this returns at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a spurious wake-up and a gate opened before the wait began. The
    // result is ignored: after 10 seconds the handler simply goes on, so a test cannot hang here
    // for good.
    changed_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Handlers still waiting must be let go before the server joins them.
  ~HttpClientTest() override { gate.open(); }

  // Everything but the URL keeps its default, which makes this a plain GET; tests then change the
  // fields they are about.
  HttpRequest get(std::string_view path) {
    HttpRequest request;
    request.url = server.url(path);
    return request;
  }

  // Declared before the server, so it is destroyed after it: members go in reverse order, and
  // handlers may still be using the gate while the server shuts down.
  Gate gate;
  HttpTestServer server;
};

// A one-shot server that keeps the request's bytes as they came and answers
// with fixed bytes: it shows what the client put on the wire and lets the
// answer's status line be anything.
class RawServer {
 public:
  // The port in the address stays 0, so the kernel picks a free one and getsockname reads it back.
  // The socket already listens when the constructor returns, so a client can connect even before
  // the thread reaches accept4.
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("raw server could not listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, in the body and not in the initializer list: serve() uses mutex_ and
    // received_, which are declared after thread_ and would not be constructed yet.
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes an accept4 that no client ever reached, so join() returns. The descriptor
  // is closed only after the join, since the thread uses it until then.
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  // The path is appended untouched, blanks and all, so that a test can hand the client a URL that
  // still needs encoding.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Complete once the client has its answer, because serve() stores the request before it sends
  // anything.
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    // The search covers all the text so far, not just the last piece, since the blank line that
    // ends the head may be split over two reads. A request body is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard lock(mutex_);
      received_ = request;
    }
    ::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    ::close(connection);
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
};

// A port on 127.0.0.1 on which nothing listens.
int closed_port() {
  // Binding to port 0 reserves a free port just long enough to learn its number. The probe never
  // listens, so a connection to that port is refused.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

TEST(HttpClientWire, SendsHeadersInTheGivenOrderAndNoneOfCurlsDefaults) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  HttpRequest request;
  request.url = raw.url("/api/print-jobs/pull-multiple");
  request.headers = {{"X-KESTROVANE-KEY", "k3y"},
                     {"user-agent", "Kestrovane-Printer/3.0.2"},
                     {"X-Empty", ""},
                     {"a-lower", "Mixed Case Value"}};
  ASSERT_TRUE(http_request(request).has_value());

  EXPECT_EQ(raw.received(),
            "GET /api/print-jobs/pull-multiple HTTP/1.1\r\n"
            "Host: " +
                raw.url("").substr(7) +
                "\r\n"
                "X-KESTROVANE-KEY: k3y\r\n"
                "user-agent: Kestrovane-Printer/3.0.2\r\n"
                "X-Empty:\r\n"
                "a-lower: Mixed Case Value\r\n"
                "\r\n");
}

TEST(HttpClientWire, EncodesWhatCannotStandInAUrlAndKeepsEncodedParts) {
  RawServer raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  HttpRequest request;
  // White space around the URL is dropped, while blanks and quotes inside are encoded. The two
  // UTF-8 bytes C3 A9 become %C3%A9, and the %20 that is already there must not turn into %2520.
  request.url = " \t" + raw.url("/images/my logo/\"7\"/caf\xc3\xa9%20x.png?size=big one") + "\n";
  const auto response = http_request(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_THAT(
      raw.received(),
      StartsWith("GET /images/my%20logo/%227%22/caf%C3%A9%20x.png?size=big%20one HTTP/1.1\r\n"));
}

TEST(HttpClientWire, ReadsStatusReasonAndHeadersAsSent) {
  RawServer raw(
      "HTTP/1.1 299 Quite Unusual Reason\r\n"
      "X-First: one\r\n"
      "x-second:   two  \r\n"
      "X-First: again\r\n"
      "Content-Length: 4\r\n"
      "Connection: close\r\n"
      "\r\n"
      "body");
  HttpRequest request;
  request.url = raw.url("/");
  const auto response = http_request(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  // 299 has no standard reason phrase, so the text expected next can only come from the status
  // line itself.
  EXPECT_EQ(response->status, 299);
  EXPECT_EQ(response->reason, "Quite Unusual Reason");
  EXPECT_TRUE(response->ok());
  // Names keep their case and order, a repeated name stays as two entries, and the blanks around
  // "two" are trimmed.
  EXPECT_EQ(response->headers, (Headers{{"X-First", "one"},
                                        {"x-second", "two"},
                                        {"X-First", "again"},
                                        {"Content-Length", "4"},
                                        {"Connection", "close"}}));
  EXPECT_EQ(response->body, "body");
}

TEST(HttpClientWire, TakesTheStatusAndHeadersAsCurlReadThem) {
  // A header line that begins like a status line is a header like any other:
  // it neither starts a new answer nor clears what came before it.
  RawServer lookalike(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/json\r\n"
      "HTTP/1.1 204: No Content\r\n"
      "Content-Length: 10\r\n"
      "Connection: close\r\n"
      "\r\n"
      "[{\"id\":1}]");
  HttpRequest request;
  request.url = lookalike.url("/");
  const auto answer = http_request(request);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Read as a status line, the lookalike would have given 204 and dropped the Content-Type before
  // it. The headers on both sides of it are therefore looked for below.
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->reason, "OK");
  EXPECT_EQ(answer->body, "[{\"id\":1}]");
  EXPECT_THAT(answer->headers, ::testing::Contains(Headers::value_type{"Content-Length", "10"}));
  EXPECT_THAT(answer->headers,
              ::testing::Contains(Headers::value_type{"Content-Type", "application/json"}));

  // A status code of twenty digits is no number to add up digit by digit.
  RawServer long_code("HTTP/1.1 20000000000000000000 OK\r\nConnection: close\r\n\r\n");
  request.url = long_code.url("/");
  // The code, 2 followed by nineteen zeros, is above the largest 64-bit value of about 1.8 times
  // ten to the nineteenth, so summing its digits would overflow. The exchange has to end as an
  // error, not as some wrapped status.
  const auto refused = http_request(request);
  ASSERT_FALSE(refused) << refused->status;
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("error sending request for url"));
}

TEST_F(HttpClientTest, AnswersEveryStatusCodeAsAnAnswer) {
  server.get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("status body", "text/plain");
  });
  const std::pair<long, const char*> cases[] = {{200, "OK"},
                                                {201, "Created"},
                                                {404, "Not Found"},
                                                {500, "Internal Server Error"},
                                                {503, "Service Unavailable"}};
  for (const auto& [status, reason] : cases) {
    const auto response = http_request(get("/status/" + std::to_string(status)));
    // 404, 500 and 503 must have a value too: the error side is for exchanges that brought no
    // answer. Only ok() tells them from 200 and 201.
    ASSERT_TRUE(response.has_value()) << status << ": " << response.error();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->reason, reason);
    EXPECT_EQ(response->ok(), status < 300) << status;
    EXPECT_EQ(response->body, "status body");
  }
}

TEST_F(HttpClientTest, CarriesBinaryBodiesBothWaysWithoutAddingAContentType) {
  server.post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    // Sends the body back with a NUL and an 0xFF added, so both directions carry bytes that are
    // not text.
    res.set_content(req.body + std::string("\0\xff", 2), "application/octet-stream");
  });
  HttpRequest request = get("/echo");
  request.method = "POST";
  // 4 letters, CR, LF, a NUL and 4 more letters make 11 bytes; the two from the handler make the
  // 13 expected back. Cutting at the NUL in either direction would show.
  request.body = std::string("line\r\n\0tail", 11);
  const auto response = http_request(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->body, std::string("line\r\n\0tail\0\xff", 13));

  const auto received = server.requests().at(0);
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.body, *request.body);
  // For a POST with a body curl would by itself name a form content type, send an Accept and, for
  // larger bodies, an Expect. None of them was asked for, so none may arrive.
  EXPECT_FALSE(received.has_header("Content-Type"));
  EXPECT_FALSE(received.has_header("Accept"));
  EXPECT_FALSE(received.has_header("Expect"));
}

TEST_F(HttpClientTest, SendsPatchWithJsonBody) {
  server.patch(R"(/api/print-jobs/(\d+))",
               [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  HttpRequest request = get("/api/print-jobs/42");
  request.method = "PATCH";
  request.headers = {{"X-KESTROVANE-KEY", "key"}, {"Content-Type", "application/json"}};
  request.body = R"({"status":"completed"})";
  const auto response = http_request(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);

  // An assertion and not an expectation, because the next line indexes the first request.
  ASSERT_EQ(server.request_count(), 1u);
  const auto received = server.requests()[0];
  EXPECT_EQ(received.method, "PATCH");
  EXPECT_EQ(received.path, "/api/print-jobs/42");
  // Asked for in lower case although it was sent as Content-Type: header names are looked up
  // without regard to case.
  EXPECT_EQ(received.header("content-type"), "application/json");
  EXPECT_EQ(received.header("X-KESTROVANE-KEY"), "key");
  EXPECT_EQ(received.body, R"({"status":"completed"})");
}

TEST_F(HttpClientTest, BodilessPostStillSendsItsLength) {
  server.post("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  HttpRequest request = get("/empty");
  request.method = "POST";
  // The body was never set, which is not the same as set to an empty string; the length must go
  // out all the same.
  ASSERT_TRUE(http_request(request).has_value());
  EXPECT_EQ(server.requests().at(0).header("Content-Length"), "0");
}

TEST_F(HttpClientTest, WholeExchangeTimeOutEndsASlowAnswer) {
  server.get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  HttpRequest request = get("/slow");
  // Far below the gate's 10 seconds. The gate opens only when the fixture is destroyed, so the
  // answer cannot arrive before this limit ends the exchange.
  request.timeout = 250ms;
  const auto response = http_request(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error(),
              StartsWith("error sending request for url (" + request.url + "): "));
  EXPECT_THAT(response.error(), HasSubstr("timed out"));
}

TEST_F(HttpClientTest, DownloadLimitsTheHeadAndTheBodySeparately) {
  server.get("/late-head", [this](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("never seen", "text/plain");
  });
  server.get("/stalled-body", [this](const httplib::Request&, httplib::Response& res) {
    // A content provider lets the head and the first 10 bytes go out before the handler stalls, so
    // the wait falls into the body phase.
    res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
      sink.write("first part", 10);
      gate.wait();
      sink.done();
      return true;
    });
  });
  // Each phase stays under its own limit while both together exceed it.
  server.get("/slow-both", [](const httplib::Request&, httplib::Response& res) {
    // 300 ms before the head and 300 ms within the body make 600 ms. With limits of 500 ms each
    // this passes, but it would fail if one 500 ms clock ran over both.
    std::this_thread::sleep_for(300ms);
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      sink.write("first ", 6);
      std::this_thread::sleep_for(300ms);
      sink.write("second", 6);
      sink.done();
      return true;
    });
  });

  auto download = [&](std::string_view path, std::chrono::milliseconds head,
                      std::chrono::milliseconds body) {
    HttpRequest request = get(path);
    request.head_timeout = head;
    request.body_timeout = body;
    return http_request(request);
  };

  // The limit of the other phase is 10 seconds, so a time-out after 300 ms can only be that of the
  // head. The stalled body below is the mirror case.
  const auto late_head = download("/late-head", 300ms, 10s);
  ASSERT_FALSE(late_head.has_value());
  EXPECT_THAT(late_head.error(), HasSubstr("timed out after 300 milliseconds"));
  EXPECT_THAT(late_head.error(), HasSubstr("response head"));

  const auto stalled_body = download("/stalled-body", 10s, 300ms);
  ASSERT_FALSE(stalled_body.has_value());
  EXPECT_THAT(stalled_body.error(), HasSubstr("timed out after 300 milliseconds"));
  EXPECT_THAT(stalled_body.error(), HasSubstr("response body"));

  const auto slow_both = download("/slow-both", 500ms, 500ms);
  ASSERT_TRUE(slow_both.has_value()) << slow_both.error();
  EXPECT_EQ(slow_both->body, "first second");
}

// 1200 bytes of "y", in three chunks.
void three_chunks_of_400(const httplib::Request&, httplib::Response& res) {
  // A chunked answer has no Content-Length, so the client cannot know the size up front and has to
  // count the bytes as they come.
  res.set_chunked_content_provider("application/octet-stream",
                                   [](std::size_t, httplib::DataSink& sink) {
                                     const std::string part(400, 'y');
                                     for (int i = 0; i < 3; ++i) sink.write(part.data(), 400);
                                     sink.done();
                                     return true;
                                   });
}

TEST_F(HttpClientTest, BodyCapRefusesOnlyWhatIsLarger) {
  server.get("/kilobyte", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'x'), "application/octet-stream");
  });
  server.get("/chunked", three_chunks_of_400);
  // The cap is inclusive: 1000 bytes pass a cap of 1000 and fail one of 999. In the last case the
  // first two chunks add up to 800 and still fit; the third would make 1200.
  const struct {
    const char* path;
    std::size_t cap;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"/kilobyte", 1000, nullptr},
      {"/kilobyte", 999, "response body exceeds the limit of 999 bytes"},
      {"/chunked", 1200, nullptr},
      {"/chunked", 1000, "response body exceeds the limit of 1000 bytes"},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(c.path);
    request.max_body_bytes = c.cap;
    const auto response = http_request(request);
    if (c.error == nullptr) {
      ASSERT_TRUE(response.has_value()) << c.path << " " << response.error();
      // In the accepted cases the cap is exactly the size of the body, so it serves as the
      // expected size as well.
      EXPECT_EQ(response->body.size(), c.cap) << c.path;
    } else {
      ASSERT_FALSE(response.has_value()) << c.path << " " << c.cap;
      EXPECT_EQ(response.error(), c.error);
    }
  }
}

TEST_F(HttpClientTest, ABodySinkTakesTheDeliveredBodyInPiecesUnderTheCap) {
  server.get("/moved", [](const httplib::Request&, httplib::Response& res) {
    // The redirect carries a body of its own, which must not reach the sink; the check for bytes
    // other than "y" would find it.
    res.set_redirect("/chunked");
    res.set_content("the redirect's own body", "text/plain");
  });
  server.get("/chunked", three_chunks_of_400);
  const struct {
    std::size_t cap;
    bool sink_takes;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {1200, true, nullptr},
      {1000, true, "response body exceeds the limit of 1000 bytes"},
      {1200, false, "error sending request for url"},
  };
  for (const auto& c : cases) {
    std::string sunk;
    HttpRequest request = get("/moved");
    request.max_body_bytes = c.cap;
    // The piece is recorded before the verdict is returned, so a sink that refuses has still seen
    // its first piece. Returning false ends the transfer with the general error, not the one about
    // the cap.
    request.body_sink = [&](std::string_view piece) {
      sunk.append(piece);
      return c.sink_takes;
    };
    const auto response = http_request(request);
    if (c.error == nullptr) {
      ASSERT_TRUE(response.has_value()) << c.cap << " " << response.error();
      EXPECT_EQ(response->status, 200);
      // With a sink set the bytes go there alone, and the response's own body stays empty.
      EXPECT_TRUE(response->body.empty());
      EXPECT_EQ(sunk, std::string(1200, 'y'));
    } else {
      ASSERT_FALSE(response.has_value()) << c.cap;
      EXPECT_THAT(response.error(), HasSubstr(c.error));
      // Pieces may arrive before the cap is hit, but what the sink was given never adds up to more
      // than the cap.
      EXPECT_LE(sunk.size(), c.cap);
      EXPECT_EQ(sunk.find_first_not_of('y'), std::string::npos);
    }
  }
}

TEST_F(HttpClientTest, FollowsRedirectsAndKeepsOnlyTheLastAnswer) {
  server.get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Hop", "old");
    res.set_redirect("/new");
  });
  server.get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_content("arrived", "text/plain");
  });
  const auto followed = http_request(get("/old"));
  ASSERT_TRUE(followed.has_value()) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  bool saw_hop = false;
  bool saw_final = false;
  // X-Hop belongs to the redirect answer. Finding it here would mean that headers of an earlier
  // hop were mixed into the last one.
  for (const auto& [name, value] : followed->headers) {
    saw_hop = saw_hop || name == "X-Hop";
    saw_final = saw_final || name == "X-Final";
  }
  EXPECT_FALSE(saw_hop);
  EXPECT_TRUE(saw_final);

  HttpRequest unfollowed = get("/old");
  // With following turned off the 302 is the final answer and a success, not an error.
  unfollowed.follow_redirects = false;
  const auto redirect = http_request(unfollowed);
  ASSERT_TRUE(redirect.has_value()) << redirect.error();
  EXPECT_EQ(redirect->status, 302);
}

TEST_F(HttpClientTest, RedirectsStayOnHttpAndEndAfterTen) {
  server.get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  server.get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // Each hop points to the next number, so the chain has no end of its own and only the client's
    // limit stops it. The request for /loop/10 is the last one sent; its redirect to /loop/11 is
    // not followed.
    res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });

  // The first request goes over HTTP and is answered; it is the hop to a file URL that must fail,
  // since following it would read the client's own disk.
  const auto to_file = http_request(get("/to-file"));
  ASSERT_FALSE(to_file.has_value());
  EXPECT_THAT(to_file.error(), HasSubstr("file"));

  const auto looped = http_request(get("/loop/0"));
  ASSERT_FALSE(looped.has_value());
  EXPECT_THAT(looped.error(), HasSubstr("redirects"));
  EXPECT_EQ(server.request_count(), 1u + 11u);  // /to-file, then /loop/0 and ten hops
}

// User info, path, query and fragment do not count, the case of the host is ignored, and a missing
// port means the scheme's default, 443 or 80.
TEST(HttpClientOrigin, SchemeHostAndPortMakeTheOrigin) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : {
           Case{"https://r.example/api/a", "https://r.example/other?x=1#y", true},
           Case{"https://R.Example:443/a", "https://r.example/b", true},
           Case{"http://r.example/a", "http://r.example:80/b", true},
           Case{"http://user:pw@r.example/a", "http://r.example/b", true},
           Case{"https://r.example/a", "http://r.example/a", false},
           Case{"https://r.example/a", "https://r.example:8443/a", false},
           Case{"http://127.0.0.1:8080/a", "http://localhost:8080/a", false},
           Case{"https://r.example/a", "https://r.example.attacker.test/a", false},
           Case{"https://r.example/a", "/relative", false},
           Case{"", "", false},
       }) {
    EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " | " << c.b;
  }
}

TEST_F(HttpClientTest, OriginOnlyHeadersStayBehindWhenARedirectLeavesTheOrigin) {
  // A second server has another port and is therefore another origin, even on the same host.
  HttpTestServer other;
  server.get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b"); });
  server.get("/b", [&other](const httplib::Request&, httplib::Response& res) {
    // A blank, which curl encodes when it follows.
    res.status = 302;
    res.set_header("Location", other.url("/c x"));
  });
  other.get("/c x",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/d"); });
  other.get("/d", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("there", "text/plain");
  });
  HttpRequest request = get("/a");
  request.headers = {{"X-Secret", "s3"}, {"user-agent", "agent/1"}};
  // Written in lower case while the header is X-Secret, so the match has to ignore case.
  request.origin_only_headers = {"x-secret"};
  const auto answer = http_request(request);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "there");

  // Gathers the requests of both servers: /a and /b at the origin, then "/c x" and /d at the
  // other, four in all.
  std::vector<RecordedRequest> hops = server.requests();
  for (const auto& hop : other.requests()) hops.push_back(hop);
  ASSERT_EQ(hops.size(), 4u);
  for (const auto& hop : hops) {
    // The step from /a to /b stays within the origin, so the secret is still sent there. From "/c
    // x" on it must be gone, while the ordinary User-Agent goes along to the end.
    const bool at_origin = hop.path == "/a" || hop.path == "/b";
    EXPECT_NE(hop.path, "/c") << "the blank was lost";
    EXPECT_EQ(hop.has_header("X-Secret"), at_origin) << hop.path;
    EXPECT_EQ(hop.header("User-Agent"), "agent/1") << hop.path;
  }

  // A Location that cannot be read is not followed with the headers.
  server.get("/unreadable", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // Neither part is valid: the host holds a blank and the port is above 65535. No origin can be
    // told from it, so the request ends in an error.
    res.set_header("Location", "http://bad host:99999/");
  });
  request.url = server.url("/unreadable");
  const auto unreadable = http_request(request);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_THAT(unreadable.error(), HasSubstr("Location cannot be read"));

  // Ten redirects in all, also when the way leaves the origin half way.
  server.get(R"(/here/(\d+))", [&other](const httplib::Request& req, httplib::Response& res) {
    // Hops 0 to 4 are five requests here, and /there/5 to /there/10 are six more: the first
    // request plus ten redirects make 11. A count that began anew at the other origin would send
    // more.
    const int hop = std::stoi(req.matches[1]);
    res.set_redirect(hop < 4 ? "/here/" + std::to_string(hop + 1) : other.url("/there/5"));
  });
  other.get(R"(/there/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/there/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });
  // The earlier parts of this test have already left requests in both servers, so only the
  // difference is counted.
  const std::size_t sent_before = server.request_count() + other.request_count();
  request.url = server.url("/here/0");
  const auto looped = http_request(request);
  ASSERT_FALSE(looped.has_value());
  EXPECT_THAT(looped.error(), HasSubstr("redirects"));
  EXPECT_EQ(server.request_count() + other.request_count() - sent_before, 11u);
}

TEST_F(HttpClientTest, ARequestGoesOnToAnotherOriginAsCurlWouldFollowIt) {
  HttpTestServer other;
  for (const char* method : {"GET", "POST", "PATCH"}) {
    other.on(method, "/to", [](const httplib::Request& req, httplib::Response& res) {
      // Echoes the method and body as received. A request without a body gives the method and a
      // trailing blank, as in "GET ".
      res.set_content(req.method + " " + req.body, "text/plain");
    });
  }
  struct Case {
    int status;
    const char* method;
    const char* arrived;  // method and body at the other origin
  };
  // A POST turns into a GET without a body on 302 and 303. A PATCH keeps its method on 301 but
  // loses its body. 307 and 308 keep both method and body.
  for (const Case& c :
       {Case{302, "POST", "GET "}, Case{303, "POST", "GET "}, Case{301, "PATCH", "PATCH "},
        Case{307, "POST", "POST {\"a\":1}"}, Case{308, "PATCH", "PATCH {\"a\":1}"}}) {
    const std::string path = "/from/" + std::to_string(c.status);
    // The case is captured by value because the handler stays registered after the loop and its
    // list are gone.
    server.on(c.method, path, [&other, c](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(other.url("/to"), c.status);
    });
    HttpRequest request = get(path);
    request.method = c.method;
    request.body = R"({"a":1})";
    request.headers = {{"X-Secret", "s3"}};
    request.origin_only_headers = {"X-Secret"};
    const auto answer = http_request(request);
    ASSERT_TRUE(answer.has_value()) << c.status << ": " << answer.error();
    EXPECT_EQ(answer->body, c.arrived) << c.status << " " << c.method;
  }
  // Holds for all five cases at once: whatever becomes of method and body, the secret never
  // arrives at the other origin.
  for (const auto& arrived : other.requests()) EXPECT_FALSE(arrived.has_header("X-Secret"));
}

TEST(HttpClientRefusal, RefusesUrlsThatAreNotHttpBeforeSending) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///etc/hostname", "unsupported URL scheme: file"},
      {"FILE:/etc/hostname", "unsupported URL scheme: file"},
      {"ftp://127.0.0.1/x", "unsupported URL scheme: ftp"},
      {"/api/print-jobs/pull-multiple",
       "invalid URL (/api/print-jobs/pull-multiple): missing scheme"},
      {"", "invalid URL (): missing scheme"},
      {"http://bad host/", "invalid URL (http://bad host/): Bad hostname"},
  };
  // The messages are compared in full and lack the "error sending request" prefix of a failed
  // transfer. The scheme is recognized in upper case and without the double slash too, and is
  // reported in lower case.
  for (const auto& [url, error] : cases) {
    HttpRequest request;
    request.url = url;
    const auto response = http_request(request);
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error(), error) << url;
  }
}

TEST_F(HttpClientTest, RefusesControlBytesInHeadersAndSendsNothing) {
  // The path exists and would answer 200, so the zero requests counted at the end come from the
  // refusal and not from a missing handler.
  server.get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  // A line break inside a value would end the header and start another, here X-Injected. A lone
  // LF, a NUL, 0x01 and 0x7F are refused as well, and so is a line break in a name. The literal
  // after 0x01 is split because the letters "def" would otherwise be read as more hex digits.
  const std::pair<std::string, std::string> cases[] = {
      {"X-KESTROVANE-KEY", "abc\r\nX-Injected: 1"},
      {"X-KESTROVANE-KEY", "abc\ndef"},
      {"X-KESTROVANE-KEY", std::string("abc\0def", 7)},
      {"X-KESTROVANE-KEY",
       "abc\x01"
       "def"},
      {"X-KESTROVANE-KEY", "abc\x7f"},
      {"X-Bad\r\nName", "value"},
  };
  for (const auto& [name, value] : cases) {
    HttpRequest request = get("/");
    // The faulty header comes second, after a good one, so checking just the first would not be
    // enough.
    request.headers = {{"user-agent", "Kestrovane-Printer/3.0.2"}, {name, value}};
    const auto response = http_request(request);
    ASSERT_FALSE(response.has_value()) << name;
    // The error quotes the header's name but not its value.
    EXPECT_EQ(response.error(), "invalid header value for " + name);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClientFailure, ConnectionRefusedIsDescribedWithTheUrl) {
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  const auto response = http_request(request);
  ASSERT_FALSE(response.has_value());
  // The URL is part of the message, so a log line alone tells which request failed; curl's own
  // description follows it.
  EXPECT_THAT(response.error(),
              StartsWith("error sending request for url (" + request.url + "): "));
  EXPECT_THAT(response.error(), HasSubstr("Couldn't connect to server"));
}

TEST_F(HttpClientTest, ManyThreadsSendAtOnce) {
  server.get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1], "text/plain");
  });
  std::vector<std::thread> threads;
  // Sized before any thread starts, so the vector never reallocates and each thread writes to an
  // element of its own without a lock.
  std::vector<std::string> bodies(16);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The index is copied, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      const auto response = http_request(get("/n/" + std::to_string(i)));
      // An error text takes the place of the body, so a failed request shows its reason in the
      // comparison below.
      bodies[i] = response ? response->body : response.error();
    });
  }
  // All threads are joined before the results are read, which makes their writes visible here.
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], std::to_string(i));
}

}  // namespace
}  // namespace kestrovane::common
