/*
 * run_app clears the tray state, has the context built on a short-lived thread that it waits for,
 * and gives context and backend to the builder, which runs the application. setup_app is
 * registered with that builder and makes the autostart plug-in and the tray icon. A failed context
 * or a failed run ends as one printed error line and the start-up failure code.
 */
#include "shell/startup.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "common/log.h"
#include "common/os_error.h"
#include "desktop/plugins/fs.h"
#include "desktop/plugins/notification.h"
#include "desktop/plugins/opener.h"
#include "manifest/app_context.h"
#include "service/env_file.h"
#include "shell/autostart.h"
#include "shell/dispatcher.h"
#include "shell/tray.h"

namespace kestrovane::shell {
namespace {

// The context thread: builds the context and hands it back through its end.
struct ContextThread {
  // Borrowed from the starting function, which joins the thread before it returns, so the pointer
  // cannot dangle.
  const std::function<desktop::Context()>* build = nullptr;
  // Still empty after the join means the build threw, and failure then holds the reason.
  std::optional<desktop::Context> context;
  std::string failure;

  static void* main(void* self_pointer) {
    auto* self = static_cast<ContextThread*>(self_pointer);
    // Linux allows thread names of 15 characters plus the terminator, and this one is exactly 15
    // long; a longer name would not be set.
    pthread_setname_np(pthread_self(), "gen-app-context");
    // An exception leaving a thread's start function would terminate the process, so it is carried
    // back as text.
    try {
      self->context.emplace((*self->build)());
    } catch (const std::exception& e) {
      self->failure = e.what();
    } catch (...) {
      self->failure = "unknown failure";
    }
    return nullptr;
  }
};

// The context, or the line start-up ends with.
tl::expected<desktop::Context, std::string> build_context_on_its_thread(
    const std::function<desktop::Context()>& build) {
  ContextThread thread;
  thread.build = &build;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_SIZE);
  pthread_t handle;
  // pthread_create returns the error number itself and does not set errno, hence the text is made
  // from started.
  const int started = pthread_create(&handle, &attributes, &ContextThread::main, &thread);
  pthread_attr_destroy(&attributes);
  if (started != 0)
    return tl::make_unexpected(
        fmt::format("unable to create thread with 8MiB stack: {}", common::os_error_text(started)));
  // After the join the thread's writes are visible here, so its fields can be read without a lock.
  pthread_join(handle, nullptr);
  if (!thread.context)
    return tl::make_unexpected(
        fmt::format("failed to create the generated application context: {}", thread.failure));
  return std::move(*thread.context);
}

}  // namespace

desktop::Context context_thread_main() {
  return manifest::build_app_context();
}

tl::expected<void, std::string> setup_app(desktop::AppHandle& app) {
  service::load_env_file();

  const desktop::AppManifest& manifest = app.config();
  // Without a product name both the autostart entry and the tooltip say "Printer App".
  const std::string app_name = manifest.product_name.value_or(std::string(DEFAULT_TRAY_TOOLTIP));
  // Without the registration the autostart commands answer their failure texts.
  if (auto autostart = register_autostart(manifest.identifier, app_name))
    app.add_plugin(std::make_unique<AutostartPlugin>(std::move(*autostart)));

  const std::string tooltip = manifest.product_name.value_or(std::string(DEFAULT_TRAY_TOOLTIP));
  // False agrees with the flag reset_tray_state has just set, so the first menu reads "Status:
  // Polling Inactive". Unlike autostart, a menu or tray icon that cannot be made ends the set-up
  // with an error.
  auto menu = build_tray_menu(app, false);
  if (!menu) return tl::make_unexpected(menu.error());

  const desktop::Image icon = app.default_window_icon();
  desktop::TrayIconSpec spec;
  spec.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  spec.icon_width = icon.width;
  spec.icon_height = icon.height;
  spec.tooltip = tooltip;
  spec.menu = std::move(*menu);
  spec.on_menu_event = on_tray_menu_event;
  spec.on_tray_icon_event = on_tray_icon_event;
  auto tray = app.create_tray_icon(std::move(spec));
  if (!tray) return tl::make_unexpected(tray.error());
  // Until the icon is stored, update_tray_status finds an empty slot and has no icon to give its
  // menu to.
  store_tray_icon(std::move(*tray));
  return {};
}

int run_app(std::unique_ptr<desktop::Backend> backend,
            const std::function<desktop::Context()>& build_context) {
  desktop::Builder builder;
  builder.plugin(std::make_unique<desktop::OpenerPlugin>())
      .plugin(std::make_unique<desktop::FsPlugin>())
      .plugin(std::make_unique<desktop::NotificationPlugin>())
      .setup(setup_app)
      .invoke_handler(dispatch_command);

  // Has to come before builder.run: setup_app stores the new icon in the slot, and a later reset
  // would throw it away.
  reset_tray_state();
  auto context = build_context_on_its_thread(build_context);
  if (!context) {
    common::print_error_line(context.error());
    return STARTUP_FAILURE_EXIT_CODE;
  }
  auto code = builder.run(std::move(*context), std::move(backend));
  if (!code) {
    common::print_error_line("error while running the application: " + code.error());
    return STARTUP_FAILURE_EXIT_CODE;
  }
  return *code;
}

}  // namespace kestrovane::shell
