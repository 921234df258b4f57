#pragma once
// What the commands take from the machine: the printers, the configuration
// folders, the poll cycle's surroundings, the update host and child
// processes. The process-wide set holds the real ones; tests replace fields
// before the first command runs.
#include <functional>

#include "common/process_runner.h"
#include "printing/print_context.h"
#include "service/config_store.h"
#include "service/poll_cycle.h"
#include "shell/updates.h"

namespace kestrovane::shell {

struct CommandServices {
  std::function<printing::PrintContext()> print_context = printing::system_print_context;
  service::ConfigPlatform config;
  service::PollEnvironment poll;
  UpdateEnvironment updates;
  common::ProcessRunner* runner = &common::system_process_runner();
};

CommandServices& command_services();
// Puts the real ones back.
void reset_command_services_for_tests();

}  // namespace kestrovane::shell
