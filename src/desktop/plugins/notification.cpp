#include "desktop/plugins/notification.h"

#include <optional>

#include "common/json_reader.h"
#include "desktop/app.h"
#include "desktop/plugins/arguments.h"

namespace kestrovane::desktop {

namespace {

constexpr std::string_view WINDOWS_PLACEHOLDER = "__KV_IS_WINDOWS__";

// Constructing a Notification sends one notify command and returns at once;
// the reply is neither awaited nor caught, and the constructor never throws.
constexpr std::string_view SCRIPT_TEMPLATE = R"js((function () {
  "use strict";
  var IS_WINDOWS = __KV_IS_WINDOWS__;
  var permission = "default";

  function invoke(cmd, args) {
    return window.__DESKTOP_BRIDGE__.invoke(cmd, args || {});
  }

  function Notification(title, options) {
    var opts = options !== null && typeof options === "object" ? options : {};
    opts.title = title;
    invoke("plugin:notification|notify", { options: opts });
  }

  Object.defineProperty(Notification, "permission", {
    enumerable: true,
    get: function () {
      return permission;
    },
  });

  Notification.requestPermission = function () {
    return invoke("plugin:notification|request_permission").then(function (state) {
      permission = state;
      return state;
    });
  };

  if (IS_WINDOWS) {
    permission = "denied";
  } else {
    invoke("plugin:notification|is_permission_granted").then(function (granted) {
      if (granted === true) permission = "granted";
    });
  }

  window.Notification = Notification;
})();
)js";

struct NotifyOptions {
  std::string title;
  std::optional<std::string> body;
  static const common::JsonRecordShape<NotifyOptions>& json_shape() {
    static const common::JsonRecordShape<NotifyOptions> shape{
        "NotifyOptions",
        {common::json_field("title", &NotifyOptions::title),
         common::json_field("body", &NotifyOptions::body)}};
    return shape;
  }
};

}  // namespace

std::string notification_script(bool windows) {
  std::string script(SCRIPT_TEMPLATE);
  script.replace(script.find(WINDOWS_PLACEHOLDER), WINDOWS_PLACEHOLDER.size(),
                 windows ? "true" : "false");
  return script;
}

// The placeholder is filled as on Windows: the page never asks for a
// permission, and no query runs at load.
std::vector<std::string> NotificationPlugin::page_scripts() const {
  return {notification_script(true)};
}

bool NotificationPlugin::handle(PluginCall& call) {
  if (call.command != "notify") return false;
  const auto options = plugin_args::read<NotifyOptions>(call.args, call.command, "options");
  if (!options) {
    call.responder.reject(options.error());
    return true;
  }
  // The page does not wait for the answer, and neither does the main thread.
  call.app->notify(options->title, options->body.value_or(""),
                   [responder = call.responder](tl::expected<void, std::string> shown) {
                     if (shown)
                       responder.resolve(nullptr);
                     else
                       responder.reject(shown.error());
                   });
  return true;
}

}  // namespace kestrovane::desktop
