/*
 * Switches the start at log-in on and off and reports its state, through a platform service that
 * callers pass in as a plain pointer. register_autostart builds that service from the running
 * executable's path and hands over ownership, so its result has to be kept for the other calls.
 * Enabling and disabling share one body that picks the service call and the texts. A null service
 * is answered like a failing one, with an error text.
 */
#include "shell/autostart.h"

#include <fmt/format.h>

#include "common/log.h"

namespace kestrovane::shell {
namespace {

constexpr const char* NOT_REGISTERED = "the autostart service was not registered at start-up";

tl::expected<nlohmann::json, std::string> switch_autostart(platform::AutostartService* service,
                                                           bool enable) {
  const char* done = enable ? "Autostart enabled successfully" : "Autostart disabled successfully";
  const char* failed =
      enable ? "Failed to enable autostart: {}" : "Failed to disable autostart: {}";
  // Starts out as the failure, so a null service needs no branch of its own: enabling then gives
  // "Failed to enable autostart: the autostart service was not registered at start-up".
  tl::expected<void, std::string> outcome = tl::make_unexpected(std::string(NOT_REGISTERED));
  if (service != nullptr) outcome = enable ? service->enable() : service->disable();
  if (!outcome) {
    const std::string text = fmt::format(fmt::runtime(failed), outcome.error());
    common::report(text);
    return tl::make_unexpected(text);
  }
  common::report(done);
  return nlohmann::json{{"success", true}, {"message", done}};
}

}  // namespace

tl::expected<std::unique_ptr<platform::AutostartService>, std::string> register_autostart(
    const std::string& app_id, const std::string& app_name) {
  auto executable = platform::current_executable();
  if (!executable) return tl::make_unexpected(executable.error());
  return platform::make_autostart_service(
      platform::AutostartEntry{app_id, app_name, *executable, {std::string(AUTOSTART_ARGUMENT)}});
}

tl::expected<nlohmann::json, std::string> enable_autostart(platform::AutostartService* service) {
  return switch_autostart(service, true);
}

tl::expected<nlohmann::json, std::string> disable_autostart(platform::AutostartService* service) {
  return switch_autostart(service, false);
}

tl::expected<nlohmann::json, std::string> is_autostart_enabled(
    platform::AutostartService* service) {
  tl::expected<bool, std::string> state = tl::make_unexpected(std::string(NOT_REGISTERED));
  if (service != nullptr) state = service->is_enabled();
  // Tests whether the state could be read, not the state itself: a service that reports false gets
  // past this and is answered with success true and enabled false.
  if (!state) {
    const std::string text = fmt::format("Failed to check autostart status: {}", state.error());
    common::print_line(text);
    return tl::make_unexpected(text);
  }
  common::print_line(fmt::format("Autostart enabled: {}", *state));
  return nlohmann::json{{"success", true}, {"enabled", *state}};
}

}  // namespace kestrovane::shell
