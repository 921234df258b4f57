#pragma once
// Start at log-in: the registration made once at start-up and the three
// commands through which the settings page switches it and asks for it.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "desktop/plugin.h"
#include "platform/autostart.h"

namespace kestrovane::shell {

// What the log-in start passes to the agent.
inline constexpr std::string_view AUTOSTART_ARGUMENT = "--hidden";

// Creates the autostart service for the running executable with the launch
// argument "--hidden". Prints and logs nothing; start-up drops a failure.
tl::expected<std::unique_ptr<platform::AutostartService>, std::string> register_autostart(
    const std::string& app_id, const std::string& app_name);

// The log-in autostart, as a plug-in of the application: the agent's own
// autostart commands find the service through it, and the page's framework
// commands "plugin:autostart|…" reach it directly.
class AutostartPlugin final : public desktop::Plugin {
 public:
  static constexpr std::string_view NAME = "autostart";
  explicit AutostartPlugin(std::unique_ptr<platform::AutostartService> service);
  std::string name() const override { return std::string(NAME); }
  bool handle(desktop::PluginCall& call) override;
  platform::AutostartService* service() const { return service_.get(); }

 private:
  std::unique_ptr<platform::AutostartService> service_;
};

// The command bodies. `service` is null when the registration at start-up
// failed; the commands then fail with their usual text. A failure is the
// text that rejects the page's call.
tl::expected<nlohmann::json, std::string> enable_autostart(platform::AutostartService* service);
tl::expected<nlohmann::json, std::string> disable_autostart(platform::AutostartService* service);
tl::expected<nlohmann::json, std::string> is_autostart_enabled(platform::AutostartService* service);

}  // namespace kestrovane::shell
