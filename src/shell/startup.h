#pragma once
// The agent's start: assemble the application (plug-ins, set-up step, command
// handler), build the packed context on a thread of its own, run the event
// loop. Exit code 0 after the tray's "Quit", 101 when start-up fails.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <tl/expected.hpp>

#include "desktop/app.h"

namespace kestrovane::shell {

inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr int STARTUP_FAILURE_EXIT_CODE = 101;
inline constexpr std::string_view DEFAULT_TRAY_TOOLTIP = "Printer App";

// The body of the context thread.
desktop::Context context_thread_main();

// The set-up step: environment file, autostart, tray icon.
tl::expected<void, std::string> setup_app(desktop::AppHandle& app);

// Start-up on `backend`; answers the exit code. `build_context` builds the
// packed context (on the context thread).
int run_app(std::unique_ptr<desktop::Backend> backend,
            const std::function<desktop::Context()>& build_context = context_thread_main);

// The process entry's one call: run_app on this platform's windows, then the
// process ends with its code.
[[noreturn]] void run();

}  // namespace kestrovane::shell
