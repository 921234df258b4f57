/*
 * Serialises replies and refusals to JSON text and funnels them through answer(), whose flag and
 * sink are shared by a Responder's copies.
 */
#include "desktop/invoke.h"

#include <utility>

namespace kestrovane::desktop {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

namespace {

std::string json_text(const nlohmann::json& value) {
  // Invalid UTF-8 becomes U+FFFD here; the default strict handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void Responder::answer(bool ok, std::string payload_json) const {
  // The exchange is atomic, so of two racing calls one sees false.
  if (state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(ok, std::move(payload_json));
}

void Responder::resolve(const nlohmann::json& value) const {
  answer(true, json_text(value));
}

void Responder::resolve_json_text(std::string json_text) const {
  answer(true, std::move(json_text));
}

void Responder::reject(const std::string& text) const {
  answer(false, json_text(nlohmann::json(text)));
}

bool Responder::answered() const {
  return state_->answered.load();
}

}  // namespace kestrovane::desktop
