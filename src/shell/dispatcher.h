#pragma once
// The 40 named commands of the settings page and the one function through
// which every page call reaches them. 17 run at once on the event-loop thread;
// 23 start one task per call on the run time, which answers later.
#include <string_view>
#include <vector>

#include "desktop/invoke.h"

namespace kestrovane::shell {

struct CommandInfo {
  std::string_view name;
  bool asynchronous;
};

// The commands in table order.
std::vector<CommandInfo> command_table();

// False when no command has exactly this name (the bridge then refuses the
// call with "Command {name} not found"). Otherwise the call is answered
// before this returns (synchronous commands) or by the task started for it.
bool dispatch_command(desktop::CommandCall call);

}  // namespace kestrovane::shell
