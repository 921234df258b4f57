#pragma once
// The file-system plug-in "fs": registered so that its commands exist, but the
// access table grants none of them and it carries out none.
#include <string>

#include "desktop/plugin.h"

namespace kestrovane::desktop {

class FsPlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(PluginCall&) override { return false; }
};

}  // namespace kestrovane::desktop
