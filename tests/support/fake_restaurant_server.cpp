#include "support/fake_restaurant_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kestrovane::testing {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr std::string_view PULL_PATH = "/api/print-jobs/pull-multiple";
constexpr std::string_view STATUS_PREFIX = "/api/print-jobs/";

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [header_name, value] : headers) {
    if (same_name(header_name, name)) return value;
  }
  return {};
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return same_name(h.first, name);
  }));
}

ServerAnswer ServerAnswer::jobs(const nlohmann::json& array) { return json(200, array); }

ServerAnswer ServerAnswer::json(int status, const nlohmann::json& value) {
  ServerAnswer answer;
  answer.status = status;
  answer.body = value.dump();
  return answer;
}

ServerAnswer ServerAnswer::no_content() {
  ServerAnswer answer;
  answer.status = 204;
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

ServerAnswer ServerAnswer::slowly(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

FakeRestaurantServer::FakeRestaurantServer() : server_(std::make_unique<httplib::Server>()) {
  status_answer_ = ServerAnswer::json(200, {{"ok", true}});
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{req.method, req.path, req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      // The server adds these itself; they were never sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      recorded.headers.emplace_back(name, value);
    }
    ServerAnswer answer = answer_for(recorded);
    wait(answer.delay);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.headers.emplace(name, value);
    if (!answer.body.empty() || !answer.content_type.empty()) {
      res.set_content(answer.body, answer.content_type.empty() ? "text/plain"
                                                                : answer.content_type.c_str());
    }
  };
  server_->Get(".*", handle);
  server_->Patch(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake restaurant server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Requests queue in the bound socket until the loop runs; waiting here only
  // keeps the destructor from stopping a server that has not started.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRestaurantServer::~FakeRestaurantServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeRestaurantServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeRestaurantServer::queue_pull(ServerAnswer answer) {
  std::lock_guard lock(mutex_);
  pulls_.push_back(std::move(answer));
}

void FakeRestaurantServer::answer_status_reports(ServerAnswer answer) {
  std::lock_guard lock(mutex_);
  status_answer_ = std::move(answer);
}

void FakeRestaurantServer::answer(std::string path, ServerAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[std::move(path)] = std::move(answer);
}

std::vector<RecordedRequest> FakeRestaurantServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeRestaurantServer::status_reports() const {
  std::vector<RecordedRequest> reports;
  for (RecordedRequest& request : requests()) {
    if (request.method == "PATCH") reports.push_back(std::move(request));
  }
  return reports;
}

ServerAnswer FakeRestaurantServer::answer_for(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  if (request.method == "GET" && request.path == PULL_PATH) {
    if (pulls_.empty()) return ServerAnswer::no_content();
    ServerAnswer next = std::move(pulls_.front());
    pulls_.pop_front();
    return next;
  }
  if (request.method == "PATCH" && request.path.starts_with(STATUS_PREFIX)) return status_answer_;
  if (auto found = answers_.find(request.path); found != answers_.end()) return found->second;
  ServerAnswer missing = ServerAnswer::json(404, {{"error", "not found"}});
  return missing;
}

void FakeRestaurantServer::wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, delay, [&] { return stopping_; });
}

}  // namespace kestrovane::testing
