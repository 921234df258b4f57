#include "desktop/plugins/notification.h"

#include "desktop/app.h"

namespace kestrovane::desktop {

bool NotificationPlugin::handle(PluginCall& call) {
  if (call.command != "notify") return false;
  const nlohmann::json options = call.args.value("options", nlohmann::json::object());
  auto shown = call.app->notify(options.value("title", ""), options.value("body", ""));
  if (shown)
    call.responder.resolve(nullptr);
  else
    call.responder.reject(shown.error());
  return true;
}

}  // namespace kestrovane::desktop
