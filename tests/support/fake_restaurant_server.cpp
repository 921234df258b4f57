/*
 * Plays the restaurant's web API for tests: it hands out print jobs on pull requests, takes status
 * reports by PATCH and answers other GET paths from a table. Each handler picks its answer under
 * the mutex, lets the lock go and passes the answer to send, which waits out any delay and fills
 * in the response. A job served until done comes back on each pull that has no queued answer,
 * until a successful report with status "done" removes it. The destructor sets a flag that ends
 * the delays early.
 */
#include "support/fake_restaurant_server.h"

#include <string>

namespace kestrovane::testing {

ServerAnswer ServerAnswer::jobs(const nlohmann::json& array) {
  return json(200, array);
}

ServerAnswer ServerAnswer::json(int status, const nlohmann::json& value) {
  ServerAnswer answer;
  answer.status = status;
  answer.body = value.dump();
  return answer;
}

ServerAnswer ServerAnswer::no_content() {
  ServerAnswer answer;
  answer.status = 204;
  // With body and type both empty, send sets no content on the response.
  answer.content_type.clear();
  return answer;
}

ServerAnswer ServerAnswer::empty_ok() {
  ServerAnswer answer;
  answer.content_type.clear();
  return answer;
}

ServerAnswer ServerAnswer::html(int status) {
  ServerAnswer answer;
  answer.status = status;
  answer.content_type = "text/html; charset=utf-8";
  answer.body = "<html><body><h1>" + std::to_string(status) + " Server Error</h1></body></html>";
  return answer;
}

ServerAnswer ServerAnswer::never() {
  // The day-long delay outlasts any test; send gives it up when the server is destroyed, so the
  // body does not go out.
  return json(200, {{"ok", true}}).slowly(std::chrono::hours(24));
}

// Callable only on a temporary or a moved answer, so it chains onto a factory, as in json(200,
// value).slowly(wait), and moves the answer on.
ServerAnswer ServerAnswer::slowly(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

ServerAnswer ServerAnswer::cut_short() && {
  cut_off = true;
  return std::move(*this);
}

FakeRestaurantServer::FakeRestaurantServer() {
  status_answer_ = ServerAnswer::json(200, {{"ok", true}});
  http_.get("/api/print-jobs/pull-multiple",
            [this](const httplib::Request&, httplib::Response& res) {
              // What a pull gets when nothing is queued and no job is waiting.
              ServerAnswer answer = ServerAnswer::no_content();
              {
                std::lock_guard lock(mutex_);
                // Noted before the pop, since it is recorded below with the pull.
                const bool queued = !pulls_.empty();
                if (queued) {
                  answer = std::move(pulls_.front());
                  pulls_.pop_front();
                } else if (!served_until_done_.empty()) {
                  answer = ServerAnswer::jobs(served_until_done_);
                }
                // The general delay fills in only where the answer has none of its own: with
                // pull_delay_ at 200 ms, an answer made with slowly(50 ms) still waits 50.
                if (answer.delay.count() == 0) answer.delay = pull_delay_;
                // Recorded before send waits, so the time is when the answer was chosen, and a
                // delayed pull counts at once for wait_for_pulls_beyond.
                answered_pulls_.push_back({std::chrono::steady_clock::now(), queued});
              }
              pull_answered_cv_.notify_all();
              // Called after the lock's scope has closed, because send locks the same mutex for a
              // delayed answer and would deadlock.
              send(answer, res);
            });
  http_.patch("/api/print-jobs/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    ServerAnswer answer;
    {
      std::lock_guard lock(mutex_);
      if (status_answers_.empty()) {
        // Copied, not moved, as this standing answer serves each report that finds the queue
        // empty.
        answer = status_answer_;
      } else {
        answer = std::move(status_answers_.front());
        status_answers_.pop_front();
      }
    }
    // False means the server is stopping during the delay; the report then does not count as taken
    // and its job stays.
    if (!send(answer, res)) return;
    {
      std::lock_guard lock(mutex_);
      // Taken whatever the status of the answer, so a report answered with 500 is listed too.
      taken_status_reports_.push_back(req.body);
    }
    // The server forgets a job once it has confirmed that it printed.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    // The parse above does not throw on bad JSON but gives a discarded value, which is not an
    // object and ends here.
    if (answer.status < 200 || answer.status > 299 || !body.is_object() ||
        body.value("status", "") != "done") {
      return;
    }
    // The id is compared as JSON text: a job with the numeric id 41 dumps as "41" and matches
    // /api/print-jobs/41. The false keeps a plus sign from turning into a space.
    const std::string id = httplib::detail::decode_url(req.matches[1], false);
    std::lock_guard lock(mutex_);
    std::erase_if(served_until_done_, [&](const nlohmann::json& job) {
      return job.contains("id") && job["id"].dump() == id;
    });
  });
  // Registered last, because httplib takes the first pattern that matches and this one would also
  // catch the pull path.
  http_.get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    ServerAnswer answer = ServerAnswer::json(404, {{"error", "not found"}});
    {
      std::lock_guard lock(mutex_);
      if (auto found = answers_.find(req.path); found != answers_.end()) answer = found->second;
    }
    send(answer, res);
  });
}

FakeRestaurantServer::~FakeRestaurantServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that a send between testing the flag and going to sleep cannot miss
    // the notification.
    stopping_ = true;
  }
  // Slow answers give up at once, so that stopping never waits for them.
  stopping_cv_.notify_all();
}

void FakeRestaurantServer::queue_pull(ServerAnswer answer) {
  std::lock_guard lock(mutex_);
  pulls_.push_back(std::move(answer));
}

void FakeRestaurantServer::answer_status_reports(ServerAnswer answer) {
  std::lock_guard lock(mutex_);
  status_answer_ = std::move(answer);
}

void FakeRestaurantServer::queue_status_answer(ServerAnswer answer) {
  std::lock_guard lock(mutex_);
  status_answers_.push_back(std::move(answer));
}

void FakeRestaurantServer::serve_until_done(nlohmann::json job) {
  std::lock_guard lock(mutex_);
  served_until_done_.push_back(std::move(job));
}

void FakeRestaurantServer::delay_pulls(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  pull_delay_ = delay;
}

void FakeRestaurantServer::answer(std::string path, ServerAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[std::move(path)] = std::move(answer);
}

std::vector<RecordedRequest> FakeRestaurantServer::requests() const {
  return http_.requests();
}

std::vector<RecordedRequest> FakeRestaurantServer::status_reports() const {
  std::vector<RecordedRequest> reports;
  for (RecordedRequest& request : http_.requests()) {
    // Picks reports by method alone, including those whose answer was given up.
    if (request.method == "PATCH") reports.push_back(std::move(request));
  }
  return reports;
}

std::vector<std::string> FakeRestaurantServer::taken_status_reports() const {
  std::lock_guard lock(mutex_);
  return taken_status_reports_;
}

std::vector<FakeRestaurantServer::AnsweredPull> FakeRestaurantServer::answered_pulls() const {
  std::lock_guard lock(mutex_);
  return answered_pulls_;
}

std::size_t FakeRestaurantServer::wait_for_pulls_beyond(std::size_t count,
                                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // With count 2 this returns once a third pull is answered, or at once if it already was. A
  // result not above count means the time ran out.
  pull_answered_cv_.wait_for(lock, timeout, [&] { return answered_pulls_.size() > count; });
  return answered_pulls_.size();
}

bool FakeRestaurantServer::send(const ServerAnswer& answer, httplib::Response& response) {
  if (answer.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // The wait releases the mutex, so other requests and the test's own calls go on during a
    // delay.
    if (stopping_cv_.wait_for(lock, answer.delay, [&] { return stopping_; })) return false;
  }
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.headers.emplace(name, value);
  if (answer.cut_off) {
    // The head promises the whole body; half of it comes, then the line drops.
    const std::string half = answer.body.substr(0, answer.body.size() / 2);
    // For a body of 10 bytes the length given is 10 but the first call writes 5; the second
    // returns false, which makes httplib drop the connection.
    response.set_content_provider(
        answer.body.size(), answer.content_type,
        [half, sent = false](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
          if (sent) return false;
          sent = true;
          return sink.write(half.data(), half.size());
        });
    return true;
  }
  // A body without a type is sent as text/plain.
  if (!answer.body.empty() || !answer.content_type.empty()) {
    response.set_content(answer.body,
                         answer.content_type.empty() ? "text/plain" : answer.content_type.c_str());
  }
  return true;
}

}  // namespace kestrovane::testing
