// The autostart plug-in; apart from the commands so that the Windows build,
// which has no desktop layer, takes only those.
#include "shell/autostart.h"

namespace kestrovane::shell {

AutostartPlugin::AutostartPlugin(std::unique_ptr<platform::AutostartService> service)
    : service_(std::move(service)) {}

bool AutostartPlugin::handle(desktop::PluginCall& call) {
  if (call.command == "enable" || call.command == "disable") {
    auto done = call.command == "enable" ? service_->enable() : service_->disable();
    if (done)
      call.responder.resolve(nullptr);
    else
      call.responder.reject(done.error());
    return true;
  }
  if (call.command == "is_enabled") {
    auto enabled = service_->is_enabled();
    if (enabled)
      call.responder.resolve(*enabled);
    else
      call.responder.reject(enabled.error());
    return true;
  }
  return false;
}

}  // namespace kestrovane::shell
