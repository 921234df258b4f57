#pragma once
// Opening addresses with the system's default handler (stand-in).
#include "desktop/plugin.h"

namespace kestrovane::desktop {

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  bool handle(PluginCall& call) override;
};

}  // namespace kestrovane::desktop
