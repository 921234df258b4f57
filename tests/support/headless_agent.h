#pragma once
// The whole agent on the in-memory desktop backend: the real start-up,
// context, access checks, dispatcher and commands, driven as the page and a
// user would drive them. The event loop runs on a thread of its own.
//
//   HeadlessAgent agent;
//   HeadlessAgent::Answer version = agent.invoke("get_app_version");
//   EXPECT_EQ(version.payload, "3.0.2");
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app.h"
#include "desktop/context.h"
#include "desktop/headless/headless_backend.h"

namespace kestrovane::testing {

class HeadlessAgent {
 public:
  struct Answer {
    bool ok = false;  // resolved (true) or rejected (false)
    nlohmann::json payload;
  };
  struct Options {
    // Builds the context on the context thread; the agent's own by default.
    std::function<desktop::Context()> build_context;
    // Prepares the backend before start-up (failures to inject, say).
    std::function<void(desktop::HeadlessBackend&)> prepare;
  };

  HeadlessAgent();
  explicit HeadlessAgent(Options options);
  // Ends the loop if it still runs and waits for start-up to return.
  ~HeadlessAgent();
  HeadlessAgent(const HeadlessAgent&) = delete;
  HeadlessAgent& operator=(const HeadlessAgent&) = delete;

  desktop::HeadlessBackend& backend() { return *backend_; }
  // The running application, as commands receive it.
  std::shared_ptr<desktop::AppHandle> app();

  // A page call of `command`; the future holds its answer.
  std::future<Answer> invoke_async(const std::string& command,
                                   const nlohmann::json& args = nlohmann::json::object(),
                                   const desktop::CallOrigin& origin = {});
  // The same, waited for; an unanswered call fails the test and answers {false, "no answer"}.
  Answer invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Registers a page listener for `event`, as the page's listen wrapper does.
  Answer listen(const std::string& event);
  // The event payloads that reached the page's listeners, in order.
  std::vector<nlohmann::json> events() const;

  // The process's exit code once start-up returned (waits up to `timeout`).
  std::optional<int> exit_code(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void on_page_message(const std::string& message);

  std::shared_ptr<desktop::HeadlessBackend> backend_;
  std::future<int> finished_;
  std::optional<int> code_;
  mutable std::mutex mutex_;
  std::uint64_t next_callback_ = 1;
  std::map<std::uint64_t, std::shared_ptr<std::promise<Answer>>> resolvers_;
  std::map<std::uint64_t, std::shared_ptr<std::promise<Answer>>> rejecters_;
  std::map<std::uint64_t, bool> listener_handlers_;
  std::vector<nlohmann::json> events_;
};

}  // namespace kestrovane::testing
