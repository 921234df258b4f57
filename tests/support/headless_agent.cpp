/*
 * Runs the application on a HeadlessBackend in a second thread and talks to it as a page would. A
 * call is posted as a JSON message carrying two callback ids, and on_page_message() matches the id
 * that comes back to the promise behind the caller's future. Ids of listeners lead to the events_
 * list instead. mutex_ guards the id maps, the id counter and the events, which the test's thread
 * and the thread delivering messages share.
 */
#include "support/headless_agent.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "shell/startup.h"
#include "shell/tray.h"

namespace kestrovane::testing {

HeadlessAgent::HeadlessAgent() : HeadlessAgent(Options{}) {}

HeadlessAgent::HeadlessAgent(Options options) {
  backend_ = std::make_shared<desktop::HeadlessBackend>();
  // Hooked up before the application starts, so that messages sent during start-up are not missed.
  backend_->forward_page_messages(
      [this](const std::string&, const std::string& message) { on_page_message(message); });
  if (options.prepare) options.prepare(*backend_);
  auto build = options.build_context ? options.build_context : shell::context_thread_main;
  // std::launch::async forces a thread of its own; a deferred launch would not start until someone
  // waited for the result.
  finished_ = std::async(std::launch::async,
                         [backend = desktop::shared_backend(backend_), build]() mutable {
                           return shell::run_app(std::move(backend), build);
                         });
  // Start-up may end before the loop runs (a failed start); then there is
  // nothing to wait for.
  while (!backend_->wait_until_running(std::chrono::milliseconds(20))) {
    // A zero timeout only polls. The value is left in the future, where exit_code() can still
    // fetch it.
    if (finished_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
  }
}

HeadlessAgent::~HeadlessAgent() {
  // Once exit_code() has taken the value the future is no longer valid, and waiting on it would be
  // undefined, hence the valid() checks.
  if (finished_.valid() && finished_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    backend_->quit(0);
  if (finished_.valid()) finished_.wait();
  // The run's tray icon holds the application; it goes with the run.
  shell::reset_tray_state();
}

std::shared_ptr<desktop::AppHandle> HeadlessAgent::app() {
  if (!backend_->host()) return nullptr;
  return desktop::app_handle_of(*backend_->host());
}

std::optional<int> HeadlessAgent::exit_code(std::chrono::milliseconds timeout) {
  if (code_) return code_;
  if (!finished_.valid()) return std::nullopt;
  if (finished_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  // If run_app() threw, get() rethrows that exception here, in the test's thread.
  if (!code_) code_ = finished_.get();  // a future yields its value once
  return code_;
}

std::future<HeadlessAgent::Answer> HeadlessAgent::invoke_async(const std::string& command,
                                                               const nlohmann::json& args,
                                                               const desktop::CallOrigin& origin) {
  // Shared by both maps, so whichever of the two callbacks comes back can fulfil it.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  std::uint64_t callback = 0, error = 0;
  {
    std::lock_guard lock(mutex_);
    // Calls and listeners draw from one counter, so an id has one meaning: a first call gets 1 and
    // 2, a listener after it 3.
    callback = next_callback_++;
    error = next_callback_++;
    resolvers_[callback] = promise;
    rejecters_[error] = promise;
  }
  const nlohmann::json message{{"cmd", command},
                               {"callback", callback},
                               {"error", error},
                               {"payload", args},
                               {"options", nullptr}};
  // Posted after the promise is registered, or a quick answer would find no entry and be dropped.
  // The lock is released by then, since on_page_message() takes it.
  backend_->post_from_page("main", message.dump(), origin);
  return future;
}

HeadlessAgent::Answer HeadlessAgent::invoke(const std::string& command, const nlohmann::json& args,
                                            std::chrono::milliseconds timeout) {
  auto future = invoke_async(command, args);
  // After a timeout the map entries stay. A late answer still finds its promise, which the maps
  // keep alive, and nobody reads the result.
  if (future.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << command << " within " << timeout.count() << " ms";
    return {false, "no answer"};
  }
  return future.get();
}

HeadlessAgent::Answer HeadlessAgent::listen(const std::string& event) {
  std::uint64_t handler = 0;
  {
    std::lock_guard lock(mutex_);
    handler = next_callback_++;
    // Registered before the listen call goes out, so an event that arrives ahead of the call's
    // answer is kept.
    listener_handlers_[handler] = true;
  }
  return invoke("plugin:event|listen",
                {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
}

std::vector<nlohmann::json> HeadlessAgent::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void HeadlessAgent::on_page_message(const std::string& text) {
  const auto message = nlohmann::json::parse(text);
  const auto id = message.at("id").get<std::uint64_t>();
  std::shared_ptr<std::promise<Answer>> promise;
  bool ok = false;
  {
    std::lock_guard lock(mutex_);
    // Listener ids are not erased, because events may keep coming for them.
    if (listener_handlers_.contains(id)) {
      events_.push_back(message.at("payload"));
      return;
    }
    if (auto found = resolvers_.find(id); found != resolvers_.end()) {
      promise = found->second;
      ok = true;
    } else if (auto found_error = rejecters_.find(id); found_error != rejecters_.end()) {
      promise = found_error->second;
    }
    // Unknown ids and second answers end here. Setting a promise twice would throw
    // std::future_error.
    if (!promise) return;
    // Both callbacks of the call go: it is answered once.
    for (auto it = resolvers_.begin(); it != resolvers_.end();)
      it = it->second == promise ? resolvers_.erase(it) : std::next(it);
    for (auto it = rejecters_.begin(); it != rejecters_.end();)
      it = it->second == promise ? rejecters_.erase(it) : std::next(it);
  }
  // Set outside the lock, so the thread it wakes can take mutex_ at once.
  promise->set_value(Answer{ok, message.at("payload")});
}

}  // namespace kestrovane::testing
