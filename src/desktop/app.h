#pragma once
// The application as its own code sees it: a builder that assembles plug-ins,
// a set-up step and one command handler, and, once it runs, a handle for its
// windows, tray icons, events and exit.
//
//   desktop::Builder builder;
//   builder.plugin(std::make_unique<OpenerPlugin>())
//       .setup([](AppHandle& app) { ...; return tl::expected<void, std::string>{}; })
//       .invoke_handler([](CommandCall call) { ...; return true; });
//   tl::expected<int, std::string> code = builder.run(std::move(context), std::move(backend));
//
// Threads: the thread that calls run() becomes the main thread and runs the
// event loop; page calls, tray events and the set-up step come on it. An
// AppHandle, a Window and a TrayIcon may be used from any thread: work from
// other threads is handed to the main thread and waited for there.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "desktop/backend.h"
#include "desktop/context.h"
#include "desktop/invoke.h"
#include "desktop/plugin.h"
#include "desktop/tray.h"

namespace kestrovane::desktop {

class Core;

class Window {
 public:
  Window(std::shared_ptr<Core> core, std::string label);
  const std::string& label() const { return label_; }
  tl::expected<bool, std::string> is_visible() const;
  tl::expected<void, std::string> show() const;
  tl::expected<void, std::string> unminimize() const;
  tl::expected<void, std::string> set_focus() const;
  tl::expected<void, std::string> hide() const;

 private:
  std::shared_ptr<Core> core_;
  std::string label_;
};

class TrayIcon {
 public:
  TrayIcon(std::shared_ptr<Core> core, std::string id);
  const std::string& id() const { return id_; }
  tl::expected<void, std::string> set_menu(const Menu& menu) const;
  tl::expected<void, std::string> set_tooltip(const std::optional<std::string>& tooltip) const;

 private:
  std::shared_ptr<Core> core_;
  std::string id_;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Core> core);

  const AppManifest& config() const;
  const PackageInfo& package_info() const;
  Image default_window_icon() const;

  // The windows in the order they were made; the first is the application's
  // main window. Empty once every window is closed.
  std::vector<Window> windows() const;
  std::optional<Window> first_window() const;
  std::optional<Window> get_window(std::string_view label) const;

  // Menus: every item is checked by the toolkit when it is made.
  tl::expected<MenuItem, std::string> create_menu_item(std::string id, std::string text,
                                                       bool enabled) const;
  tl::expected<Menu, std::string> create_menu(std::vector<MenuItem> items) const;
  tl::expected<TrayIcon, std::string> create_tray_icon(TrayIconSpec spec) const;

  // Sends an application event to every page listener of `event`.
  tl::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) const;

  // Adds a plug-in while the application runs (its setup runs at once).
  void add_plugin(std::unique_ptr<Plugin> plugin) const;
  Plugin* plugin(std::string_view name) const;
  template <class P>
  P* plugin_as(std::string_view name) const {
    return dynamic_cast<P*>(plugin(name));
  }

  // Desktop services for plug-ins. A notification is handed to the system
  // without waiting for it; `done` runs on the main thread with the outcome.
  void notify(const std::string& title, const std::string& body, Backend::NotifyDone done) const;
  tl::expected<void, std::string> open_url(const std::string& url) const;

  // Ends the event loop; run() then answers `code`.
  void exit(int code) const;

  void run_on_main_thread(std::function<void()> work) const;
  bool is_main_thread() const;

 private:
  std::shared_ptr<Core> core_;
};

class Builder {
 public:
  using SetupHook = std::function<tl::expected<void, std::string>(AppHandle& app)>;

  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);

  // Builds the application from `context` on `backend`: the windows of the
  // configuration, the asset service, the access control, the plug-ins, then
  // the set-up step; then runs the event loop on this thread. Answers the
  // exit code the application asked for, or the error that kept it from
  // being built or run (the set-up step's error included).
  tl::expected<int, std::string> run(Context context, std::unique_ptr<Backend> backend);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

// The running application behind a backend's host (for tests and tools that
// drive a backend from outside); null when `host` is no application.
std::shared_ptr<AppHandle> app_handle_of(BackendHost& host);

// The backend of this platform's real windows (GTK on Linux).
tl::expected<std::unique_ptr<Backend>, std::string> make_platform_backend();

}  // namespace kestrovane::desktop
