#pragma once
// The layer's backend on GTK 3 and WebKitGTK: real windows with web views,
// the application's files on a custom URI scheme, a tray icon (GtkStatusIcon
// where an XEmbed tray runs, an Ayatana AppIndicator elsewhere), desktop
// notifications over the session bus (notifications.h) and addresses
// through GIO.
//
// Every GTK and WebKit call happens on the thread that called init(); other
// threads reach it only through dispatch().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/backend.h"

namespace kestrovane::desktop::gtk {

// The scheme and host that every page of the application's own files is
// served from, so that all of them share one origin.
inline constexpr std::string_view APP_SCHEME = "app";
inline constexpr std::string_view APP_ORIGIN = "app://localhost";

// The name of the script message handler that carries the page's messages.
inline constexpr std::string_view MESSAGE_HANDLER = "desktop";

// The script world of the layer's own, in which alone the message handler
// exists: only the top frame of the application's own pages runs a script
// in it, so nothing else that a window shows (a frame inside the page, a
// page of another address) can post to the handler.
inline constexpr std::string_view BRIDGE_WORLD = "desktop-bridge";

// What the layer's scripts go into: the application's own pages, nothing
// else (a pattern of the web view's allow-lists).
inline constexpr std::string_view APP_PAGES_PATTERN = "app://localhost/*";

// The key under which the page's transport posts a message's text to its
// own window, for the relay of the bridge's world.
inline constexpr std::string_view TRANSPORT_KEY = "__desktop_transport__";

// The address a window loads for `url`, a page of the application's files:
// "index.html" → "app://localhost/index.html".
std::string app_page_address(std::string_view url);

// The program's name, as init() sets it for GLib: the windows' class, the
// notifications' sender, the indicator's id and the tray folders' first word.
std::string program_name();

// Whether `uri` is a page of the application's own origin.
bool is_app_address(std::string_view uri);

// Whether an XEmbed system tray owns the tray selection of the default
// screen (always false off X11). A tray icon made while one does is a
// GtkStatusIcon; otherwise it is an AppIndicator.
bool xembed_tray_present();

// A GLib error's message ("unknown error" without one); frees the error.
std::string error_text(GError* error);

class Tray;
class Notifier;

// Runs one call into the host from a toolkit callback: an exception must not
// unwind through GTK's C frames, so it is reported on standard error there.
void run_host_call(const char* what, const std::function<void()>& call);

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  tl::expected<void, std::string> init(BackendHost& host) override;
  std::string transport_script() const override;

  tl::expected<void, std::string> create_window(const WindowConfig& config, const Image& icon,
                                                const PageSetup& setup) override;
  tl::expected<bool, std::string> is_visible(std::string_view label) override;
  tl::expected<void, std::string> show(std::string_view label) override;
  tl::expected<void, std::string> unminimize(std::string_view label) override;
  tl::expected<void, std::string> set_focus(std::string_view label) override;
  tl::expected<void, std::string> hide(std::string_view label) override;

  void send_to_page(std::string_view label, const std::string& message_json) override;

  tl::expected<void, std::string> check_menu_item(const MenuItem& item) override;
  tl::expected<void, std::string> create_tray(const TrayIconSpec& spec) override;
  tl::expected<void, std::string> set_tray_menu(std::string_view tray_id,
                                                const Menu& menu) override;
  tl::expected<void, std::string> set_tray_tooltip(
      std::string_view tray_id, const std::optional<std::string>& tooltip) override;

  void notify(const std::string& title, const std::string& body, NotifyDone done) override;
  tl::expected<void, std::string> open_url(const std::string& url) override;

  int run_loop() override;
  // A SIGTERM, SIGINT or SIGHUP ends the loop as quit(128 + the signal's
  // number) does, so that the application ends as after its own quit.
  void quit(int code) override;
  void shutdown() override;
  void dispatch(std::function<void()> work) override;
  bool is_main_thread() const override;

  // What the toolkit shows, for diagnostics and the backend's own tests; on
  // the main thread only.
  GtkWindow* native_window(std::string_view label) const;
  WebKitWebView* native_web_view(std::string_view label) const;
  enum class TrayKind { STATUS_ICON, APP_INDICATOR };
  std::optional<TrayKind> tray_kind(std::string_view tray_id) const;
  GtkMenu* tray_native_menu(std::string_view tray_id) const;
  // The icon's place on the screen (GtkStatusIcon only, once it is embedded).
  std::optional<GdkRectangle> tray_icon_area(std::string_view tray_id) const;
  // The PNG that the indicator shows (AppIndicator only).
  std::optional<std::string> tray_icon_file(std::string_view tray_id) const;

  // Called by the toolkit's signal handlers.
  struct WindowState;
  void on_window_destroyed(WindowState* state);
  void on_script_message(WindowState* state, WebKitJavascriptResult* result);
  void on_load_committed(WindowState* state);
  BackendHost& host() { return *host_; }
  // The folder of the tray icons' pictures: private to this user, made on
  // first use and removed at shutdown (tray_folder.h).
  tl::expected<std::string, std::string> private_icon_folder();

 private:
  WindowState* find_window(std::string_view label) const;
  tl::expected<WindowState*, std::string> window_or_error(std::string_view label) const;
  Tray* find_tray(std::string_view tray_id) const;

  BackendHost* host_ = nullptr;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowState>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays_;
  std::optional<std::string> icon_folder_;
  std::unique_ptr<Notifier> notifier_;  // made on the first notification
  std::vector<guint> signal_sources_;
  bool tearing_down_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace kestrovane::desktop::gtk
