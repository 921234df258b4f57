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
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace kestrovane::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;    // with escapes resolved, as the server routes it
  std::string target;  // as sent on the request line, escapes kept
  HeaderList headers;  // names as sent; grouped by name, not in arrival order
  std::string body;

  // The value of a header (name compared without case); empty when absent.
  std::string header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct ServerAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;                  // sent in addition, repeats allowed
  std::chrono::milliseconds delay{0};  // before the answer is sent

  static ServerAnswer jobs(const nlohmann::json& array);  // 200 with the JSON text
  static ServerAnswer json(int status, const nlohmann::json& value);
  static ServerAnswer no_content();                        // 204
  static ServerAnswer empty_ok();                          // 200 with an empty body
  static ServerAnswer html(int status);                    // an error page
  ServerAnswer slowly(std::chrono::milliseconds wait) &&;
};

class FakeRestaurantServer {
 public:
  FakeRestaurantServer();
  ~FakeRestaurantServer();
  FakeRestaurantServer(const FakeRestaurantServer&) = delete;
  FakeRestaurantServer& operator=(const FakeRestaurantServer&) = delete;

  // "http://127.0.0.1:{port}", no "/" at the end.
  std::string url() const;

  // The next answers of GET /api/print-jobs/pull-multiple; 204 once used up.
  void queue_pull(ServerAnswer answer);
  // The answer to every status report (PATCH /api/print-jobs/...); 200 with
  // {"ok":true} unless set.
  void answer_status_reports(ServerAnswer answer);
  // The answer to every GET of `path` (other than the pull); 404 unless set.
  void answer(std::string path, ServerAnswer answer);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> status_reports() const;  // the PATCHes, in arrival order

 private:
  ServerAnswer answer_for(const RecordedRequest& request);
  void wait(std::chrono::milliseconds delay);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::deque<ServerAnswer> pulls_;
  ServerAnswer status_answer_;
  std::map<std::string, ServerAnswer> answers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace kestrovane::testing
