#pragma once
// One call of a command from a page, as the bridge hands it to a handler.
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrovane::desktop {

class AppHandle;

// Answers one call exactly once: the first resolve or reject wins and later
// ones are dropped. Safe to use from any thread and to copy; the answer
// reaches the page through the window's main thread.
class Responder {
 public:
  // `payload_json`: the JSON text of the reply or of the refusal.
  using Sink = std::function<void(bool ok, std::string payload_json)>;
  explicit Responder(Sink sink);

  void resolve(const nlohmann::json& value) const;
  // A reply already written as JSON text, for records that keep their own
  // member order.
  void resolve_json_text(std::string json_text) const;
  void reject(const std::string& text) const;
  bool answered() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  void answer(bool ok, std::string payload_json) const;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  Responder responder;
  std::shared_ptr<AppHandle> app;  // the running application, for commands that act on it
  std::string window_label;
};

// The handler of the application's own commands: true when it took the call
// (and will answer it); false when it has no such command, which the bridge
// answers with "Command {name} not found".
using CommandHandler = std::function<bool(CommandCall call)>;

}  // namespace kestrovane::desktop
