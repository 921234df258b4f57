#pragma once
// File access for pages: registered, and granted to no page.
#include "desktop/plugin.h"

namespace kestrovane::desktop {

class FsPlugin final : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(PluginCall&) override { return false; }
};

}  // namespace kestrovane::desktop
