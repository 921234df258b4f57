#include "shell/command_services.h"

#include <new>

namespace kestrovane::shell {

CommandServices& command_services() {
  // Never destroyed: tasks may still run while the process ends.
  static CommandServices* services = new CommandServices();
  return *services;
}

void reset_command_services_for_tests() {
  CommandServices& services = command_services();
  services.~CommandServices();
  new (&services) CommandServices();
}

}  // namespace kestrovane::shell
