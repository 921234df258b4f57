#pragma once
// Desktop notifications for pages (stand-in).
#include "desktop/plugin.h"

namespace kestrovane::desktop {

class NotificationPlugin final : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  bool handle(PluginCall& call) override;
};

}  // namespace kestrovane::desktop
