// Where the API key goes when the restaurant's server answers a request with
// a redirect: on to its own origin, never to another one.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "service/job_status.h"
#include "service/poll_cycle.h"
#include "service/server_api.h"
#include "support/fake_printer_host.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;
using testing::HttpTestServer;

constexpr const char* KEY = "restaurant-secret";

class ServerRedirectTest : public ::testing::Test {
 public:
  ServerRedirectTest() {
    // Whoever the redirect reaches refuses the request, as a stranger (or the
    // server itself, asked at an address it does not serve) would.
    for (HttpTestServer* server : {&own, &elsewhere}) {
      for (const char* method : {"GET", "PATCH"}) {
        server->on(method, "/moved/.*", [](const httplib::Request&, httplib::Response& res) {
          res.status = 401;
          res.set_content(R"({"error":"unknown key"})", "application/json");
        });
      }
    }
    // Every request to the server's API is sent on to the target of the
    // moment, followed by "/moved" and the path it asked for.
    for (const char* method : {"GET", "PATCH"}) {
      own.on(method, "/api/.*", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        res.set_redirect(target_ + "/moved" + req.path, 307);
      });
    }
  }

  void redirect_api_to(std::string target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
  }

  std::mutex mutex_;
  std::string target_;
  HttpTestServer own;
  HttpTestServer elsewhere;
  testing::FakePrinterHost host;
  testing::TempDir temp;
};

TEST_F(ServerRedirectTest, TheKeyFollowsARedirectOnlyWithinTheServersOrigin) {
  struct Redirect {
    const char* name;
    std::function<std::string(const ServerRedirectTest&)> target;  // empty: a relative Location
    bool to_own_server;
    bool key_arrives;
  };
  const std::vector<Redirect> redirects = {
      {"another port", [](const ServerRedirectTest& t) { return t.elsewhere.base_url(); }, false,
       false},
      {"another host name",
       [](const ServerRedirectTest& t) {
         return "http://localhost:" + std::to_string(t.own.port());
       },
       true, false},
      {"the same origin, spelled out", [](const ServerRedirectTest& t) { return t.own.base_url(); },
       true, true},
      {"the same origin, relative", [](const ServerRedirectTest&) { return std::string(); }, true,
       true},
  };

  struct Request {
    const char* name;
    std::function<long(ServerRedirectTest&)> send;  // the status that the caller saw
  };
  const std::vector<Request> requests = {
      {"job pull",
       [](ServerRedirectTest& t) -> long {
         PollEnvironment environment{std::make_shared<JobLedger>()};
         const auto cycle = poll_print_jobs(t.own.base_url(), KEY, environment);
         return cycle ? cycle->value("status", 0L) : -1;
       }},
      {"status report",
       [](ServerRedirectTest& t) -> long {
         const auto status =
             send_job_status(t.own.base_url(), KEY, 42, JobStatusUpdate::failed("jammed"));
         return status ? *status : -1;
       }},
      {"connection test",
       [](ServerRedirectTest& t) -> long {
         const auto answer = test_connection(t.own.base_url(), KEY, "");
         return answer ? answer->value("status", 0L) : -1;
       }},
      {"printer list",
       [](ServerRedirectTest& t) -> long {
         printing::PrintContext context{t.host, t.temp.path()};
         return fetch_printers(t.own.base_url(), KEY, context).value("statusCode", 0L);
       }},
  };

  for (const Redirect& redirect : redirects) {
    for (const Request& request : requests) {
      SCOPED_TRACE(std::string(request.name) + " redirected to " + redirect.name);
      HttpTestServer& destination = redirect.to_own_server ? own : elsewhere;
      const std::size_t own_before = own.request_count();
      const std::size_t elsewhere_before = elsewhere.request_count();
      redirect_api_to(redirect.target(*this));

      // What comes back is the answer of wherever the redirect led.
      EXPECT_EQ(request.send(*this), 401);

      const auto arrived = destination.requests();
      const std::size_t before = redirect.to_own_server ? own_before + 1 : elsewhere_before;
      ASSERT_EQ(arrived.size(), before + 1);
      const auto& moved = arrived.back();
      EXPECT_TRUE(moved.path.starts_with("/moved/api/")) << moved.path;
      EXPECT_EQ(moved.has_header("X-KESTROVANE-KEY"), redirect.key_arrives);
      if (redirect.key_arrives) {
        EXPECT_EQ(moved.header("X-KESTROVANE-KEY"), KEY);
      }
      EXPECT_EQ(moved.header("User-Agent"), "Kestrovane-Printer/3.0.2");
      // The server's own address still got the key.
      EXPECT_EQ(own.requests()[own_before].header("X-KESTROVANE-KEY"), KEY);
    }
  }
}

}  // namespace
}  // namespace kestrovane::service
