#pragma once
// The restaurant's server, in process on 127.0.0.1: it hands out print jobs
// from a scripted queue, takes status reports, answers the connection test
// and the printer list, and records every request it receives.
//
//   FakeRestaurantServer server;
//   server.queue_pull(ServerAnswer::jobs(nlohmann::json::array({job})));
//   poll_print_jobs(server.url(), "key");
//   server.status_reports();  // the PATCHes that came in
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_test_server.h"

namespace kestrovane::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ServerAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;                  // sent in addition, repeats allowed
  std::chrono::milliseconds delay{0};  // before the answer is sent
  bool cut_off = false;                // the connection drops after the head and half the body

  static ServerAnswer jobs(const nlohmann::json& array);  // 200 with the JSON text
  static ServerAnswer json(int status, const nlohmann::json& value);
  static ServerAnswer no_content();      // 204
  static ServerAnswer empty_ok();        // 200 with an empty body
  static ServerAnswer html(int status);  // an error page
  static ServerAnswer never();           // takes the request and answers only when the server stops
  ServerAnswer slowly(std::chrono::milliseconds wait) &&;
  ServerAnswer cut_short() &&;
};

class FakeRestaurantServer {
 public:
  FakeRestaurantServer();
  ~FakeRestaurantServer();
  FakeRestaurantServer(const FakeRestaurantServer&) = delete;
  FakeRestaurantServer& operator=(const FakeRestaurantServer&) = delete;

  // "http://127.0.0.1:{port}", no "/" at the end.
  std::string url() const { return http_.base_url(); }

  // The next answers of GET /api/print-jobs/pull-multiple; 204 once used up.
  void queue_pull(ServerAnswer answer);
  // The answer to every status report (PATCH /api/print-jobs/...); 200 with
  // {"ok":true} unless set.
  void answer_status_reports(ServerAnswer answer);
  // The answers of the next status reports, in order, before the one above.
  void queue_status_answer(ServerAnswer answer);
  // Serves `job` on every pull that has no queued answer, until a "done"
  // report for its `id` has been answered 2xx: as servers do that hand a job
  // out again until they hear that it printed.
  void serve_until_done(nlohmann::json job);
  // Every pull is answered `delay` after it arrives, with what it was to be
  // answered on arrival: a busy server that makes its list first.
  void delay_pulls(std::chrono::milliseconds delay);
  // The answer to every GET of `path` (other than the pull); 404 unless set.
  void answer(std::string path, ServerAnswer answer);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> status_reports() const;  // the PATCHes, in arrival order
  // The bodies of the status reports in the order the server answered them,
  // which is the order it takes them in: a report answered late (a slow
  // server) is taken after one that came later and was answered at once.
  // Reports never answered are not among them.
  std::vector<std::string> taken_status_reports() const;

  // The pulls that have taken their answer so far, in order: when, and
  // whether it was a queued answer (else the 204 of an empty queue). An
  // answer queued once this list has been read goes to a later pull.
  struct AnsweredPull {
    std::chrono::steady_clock::time_point at;
    bool queued = false;
  };
  std::vector<AnsweredPull> answered_pulls() const;
  // Waits until more than `count` pulls have taken their answer; answers
  // the count then, or the count at the end of `timeout`.
  std::size_t wait_for_pulls_beyond(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  // Fills the response; false when the server stopped while the answer waited.
  bool send(const ServerAnswer& answer, httplib::Response& response);

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  mutable std::condition_variable pull_answered_cv_;
  std::vector<AnsweredPull> answered_pulls_;
  bool stopping_ = false;
  std::deque<ServerAnswer> pulls_;
  std::deque<ServerAnswer> status_answers_;
  ServerAnswer status_answer_;
  std::chrono::milliseconds pull_delay_{0};
  std::vector<nlohmann::json> served_until_done_;
  std::vector<std::string> taken_status_reports_;
  std::map<std::string, ServerAnswer> answers_;
  // Last, so that it stops serving before the script above goes away.
  HttpTestServer http_;
};

}  // namespace kestrovane::testing
