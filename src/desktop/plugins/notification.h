#pragma once
// The notification plug-in "notification": its page script replaces the
// page's Notification with one that sends "plugin:notification|notify", which
// shows a desktop notification with the options' title and body.
#include <string>
#include <vector>

#include "desktop/plugin.h"

namespace kestrovane::desktop {

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  std::vector<std::string> page_scripts() const override;
  // notify {options: {title, body, ...}}; the permission and channel
  // commands are not implemented.
  bool handle(PluginCall& call) override;
};

// The replacement script with its platform placeholder filled: `windows`
// true makes no permission query at load and reports "denied".
std::string notification_script(bool windows);

}  // namespace kestrovane::desktop
