// Kept apart from start-up: only the agent's program, which links the
// platform's window system, pulls this in.
#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "shell/startup.h"

namespace kestrovane::shell {

void run() {
  auto backend = desktop::make_platform_backend();
  if (!backend) {
    common::print_error_line("error while running the application: " + backend.error());
    std::exit(STARTUP_FAILURE_EXIT_CODE);
  }
  const int code = run_app(std::move(*backend));
  std::fflush(stdout);
  // The run time's threads may still wait on a printer; the process ends
  // without waiting for them.
  std::_Exit(code);
}

}  // namespace kestrovane::shell
