#include "shell/command_services.h"

#include <mutex>

namespace kestrovane::shell {
namespace {

struct Slot {
  std::mutex mutex;
  // The agent's one job ledger is made here, once for the process.
  std::shared_ptr<const CommandServices> services = std::make_shared<const CommandServices>(
      service::PollEnvironment(std::make_shared<service::JobLedger>()));
};

Slot& slot() {
  // Never destroyed: tasks may still run while the process ends.
  static Slot* slot = new Slot();
  return *slot;
}

}  // namespace

std::shared_ptr<const CommandServices> command_services() {
  Slot& current = slot();
  std::lock_guard lock(current.mutex);
  return current.services;
}

void set_command_services(CommandServices services) {
  auto replacement = std::make_shared<const CommandServices>(std::move(services));
  Slot& current = slot();
  std::lock_guard lock(current.mutex);
  current.services.swap(replacement);
  // The old set goes with the last command that holds it, after the lock.
}

}  // namespace kestrovane::shell
