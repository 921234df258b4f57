#pragma once
// What a toolkit backend (GTK, or the in-memory one of the tests) does for the
// layer. The layer's core (app.cpp) keeps every rule; a backend only talks to
// its toolkit. Every call but dispatch() and is_main_thread() comes on the
// main thread, and the backend calls its host only on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "desktop/access.h"
#include "desktop/assets.h"
#include "desktop/config.h"
#include "desktop/image.h"
#include "desktop/tray.h"

namespace kestrovane::desktop {

// The core, as a backend calls it.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A message that a page posted through its transport: the JSON text of one
  // bridge call, {"cmd","callback","error","payload","options"}. `origin` is
  // where the posting page came from: LOCAL only for the top frame of the
  // application's own page.
  virtual void page_message(std::string_view window_label, const CallOrigin& origin,
                            std::string_view message) = 0;
  // A request of a page for the application's own origin; `path` as it came
  // (percent-encoded, no query). Safe to call from any thread.
  virtual std::optional<AssetResponse> asset_request(std::string_view path) const = 0;
  // The user closed the window and it is gone.
  virtual void window_destroyed(std::string_view window_label) = 0;
  // A new page began loading in the window (a first load or a reload): what
  // the old page registered (event listeners) is dropped.
  virtual void page_started(std::string_view window_label) = 0;
  virtual void tray_menu_event(std::string_view tray_id, const MenuEvent& event) = 0;
  virtual void tray_icon_event(const TrayIconEvent& event) = 0;
};

// What every page of a window gets before its own scripts run.
struct PageSetup {
  std::vector<std::string> init_scripts;  // in order; the backend's transport script goes first
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Before anything else; `host` outlives the backend's loop.
  virtual tl::expected<void, std::string> init(BackendHost& host) = 0;

  // The script that gives the bridge its channel to the core: it defines
  // window.__DESKTOP_TRANSPORT__ = { post(text), ready: Promise }. Messages
  // posted in order reach BackendHost::page_message in that order.
  virtual std::string transport_script() const = 0;

  // Windows, by label. `icon` is used when the window has none of its own.
  virtual tl::expected<void, std::string> create_window(const WindowConfig& config,
                                                        const Image& icon,
                                                        const PageSetup& setup) = 0;
  virtual tl::expected<bool, std::string> is_visible(std::string_view label) = 0;
  virtual tl::expected<void, std::string> show(std::string_view label) = 0;
  virtual tl::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual tl::expected<void, std::string> set_focus(std::string_view label) = 0;
  virtual tl::expected<void, std::string> hide(std::string_view label) = 0;

  // Hands one message (JSON text) to the page of `label`:
  // window.__DESKTOP_BRIDGE__.__receive(message). Dropped when the window or
  // its page is gone.
  virtual void send_to_page(std::string_view label, const std::string& message_json) = 0;

  // Menus are checked when they are made, so that a menu that the toolkit
  // cannot show fails where it is built.
  virtual tl::expected<void, std::string> check_menu_item(const MenuItem& item) = 0;
  virtual tl::expected<void, std::string> create_tray(const TrayIconSpec& spec) = 0;
  virtual tl::expected<void, std::string> set_tray_menu(std::string_view tray_id,
                                                        const Menu& menu) = 0;
  virtual tl::expected<void, std::string> set_tray_tooltip(
      std::string_view tray_id, const std::optional<std::string>& tooltip) = 0;

  // A desktop notification; the system shows it when it can. Returns at once:
  // `done` runs later, on the main thread, with the outcome (the system may
  // take long to answer, or never).
  using NotifyDone = std::function<void(tl::expected<void, std::string>)>;
  virtual void notify(const std::string& title, const std::string& body, NotifyDone done) = 0;
  // Opens an address with the system's default handler.
  virtual tl::expected<void, std::string> open_url(const std::string& url) = 0;

  // Runs the event loop on this thread until quit(); answers quit's code.
  virtual int run_loop() = 0;
  virtual void quit(int code) = 0;
  // The application has ended (its loop will not run again): gives back what
  // the backend keeps outside the process, such as the tray icons and their
  // picture files. The process may end at once afterwards, without running
  // any destructor.
  virtual void shutdown() = 0;

  // Runs `work` on the main thread, soon. Safe from any thread.
  virtual void dispatch(std::function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;
};

}  // namespace kestrovane::desktop
