#pragma once
// What the commands take from the machine: the printers, the configuration
// folders, the poll cycle's surroundings, the update host and child
// processes. The process-wide set holds the real ones; tests put in their
// own.
#include <functional>
#include <memory>

#include "common/process_runner.h"
#include "printing/print_context.h"
#include "service/config_store.h"
#include "service/poll_cycle.h"
#include "shell/updates.h"

namespace kestrovane::shell {

struct CommandServices {
  // The poll cycles' surroundings, with the ledger they share: the agent's
  // one ledger in the process-wide set (see command_services()).
  explicit CommandServices(service::PollEnvironment poll) : poll(std::move(poll)) {}

  std::function<printing::PrintContext()> print_context = printing::system_print_context;
  service::ConfigPlatform config;
  service::PollEnvironment poll;
  UpdateEnvironment updates;
  common::ProcessRunner* runner = &common::system_process_runner();
};

// The set that a command starts with. A command keeps the set it took for
// its whole run, so replacing the set never pulls anything from under a
// task that still runs. The first set, made with the process's first
// command, holds the real services and the agent's job ledger.
std::shared_ptr<const CommandServices> command_services();

// The set for the commands that start from now on. Made from a copy of the
// current set, it keeps the agent's ledger.
void set_command_services(CommandServices services);

}  // namespace kestrovane::shell
