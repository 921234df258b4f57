/*
 * Keeps two pieces of process-wide state, the polling flag and the slot holding the tray icon, and
 * handles the clicks on that icon and its menu. The page sets the flag first; update_tray_status
 * then reads it, builds a whole new menu and puts it on the stored icon under the slot's lock.
 * Showing the window from a tray click goes through a task, while hiding it happens directly in
 * the handler.
 */
#include "shell/tray.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "common/log.h"
#include "common/runtime.h"
#include "common/version.h"

namespace kestrovane::shell {
namespace {

// Written and read on the event-loop thread only; atomic all the same, so
// that a test or a future caller from elsewhere cannot tear it.
std::atomic<bool> POLLING_ACTIVE{false};

// The mutex guards both the broken mark and the icon; neither is touched without it.
struct TraySlot {
  std::mutex mutex;
  bool broken = false;
  std::optional<desktop::TrayIcon> icon;
};

// Made on first use, which C++ guarantees to happen once even with several threads, and
// independent of the order in which other statics are set up.
TraySlot& TRAY_ICON() {
  static TraySlot slot;
  return slot;
}

void show_first_window_in_a_task(const desktop::AppHandle& app) {
  // The handle is captured by copy, because the task may run after the event handler and its
  // reference are gone.
  common::spawn_task([app] { show_from_tray(app); });
}

}  // namespace

tl::expected<desktop::Menu, std::string> build_tray_menu(const desktop::AppHandle& app,
                                                         bool polling_active) {
  struct Item {
    const char* id;
    std::string text;
    bool enabled;
  };
  // The ids are what on_tray_menu_event compares, so the two must change together. The version and
  // status lines are disabled because they only display text.
  const Item items[] = {
      {"show", "Show Window", true},
      {"hide", "Hide Window", true},
      {"version", fmt::format("Version: {}", common::APP_VERSION), false},
      {"status", std::string(polling_active ? STATUS_POLLING_ACTIVE : STATUS_POLLING_INACTIVE),
       false},
      {"update", "Check for Updates", true},
      {"quit", "Quit", true},
  };
  std::vector<desktop::MenuItem> made;
  for (const Item& item : items) {
    auto menu_item = app.create_menu_item(item.id, item.text, item.enabled);
    // The first failure ends the whole menu; the items made so far are destroyed with the vector.
    if (!menu_item) return tl::make_unexpected(menu_item.error());
    made.push_back(std::move(*menu_item));
  }
  return app.create_menu(std::move(made));
}

void set_polling_status(bool is_active) {
  POLLING_ACTIVE = is_active;
}

bool get_polling_status() {
  return POLLING_ACTIVE;
}

void store_tray_icon(desktop::TrayIcon icon) {
  TraySlot& slot = TRAY_ICON();
  std::lock_guard lock(slot.mutex);
  // With the slot broken, the icon handed in is dropped instead of stored, until reset_tray_state
  // clears the mark.
  if (slot.broken) return;
  slot.icon = std::move(icon);
}

void reset_tray_state() {
  // Declared outside the inner block so that it outlives the lock; the swap moves the old icon
  // here and leaves the slot empty.
  std::optional<desktop::TrayIcon> earlier;
  {
    TraySlot& slot = TRAY_ICON();
    std::lock_guard lock(slot.mutex);
    slot.broken = false;
    earlier.swap(slot.icon);
  }
  POLLING_ACTIVE = false;
}

void on_tray_icon_event(desktop::AppHandle& app, const desktop::TrayIconEvent& event) {
  // Only the release of the left button counts. A press and release would otherwise toggle twice
  // and leave the window as it was.
  const bool left_release = event.kind == desktop::TrayIconEvent::Kind::CLICK &&
                            event.button == desktop::MouseButton::LEFT &&
                            event.button_state == desktop::MouseButtonState::UP;
  if (!left_release) {
    common::print_line("Unhandled tray event: " + desktop::describe(event));
    return;
  }
  common::print_line("Tray icon clicked - toggling window");
  auto window = app.first_window();
  if (!window) return;
  auto visible = window->is_visible();
  // A visibility query that fails counts as hidden, so the click shows the window rather than
  // doing nothing.
  if (visible && *visible) {
    (void)window->hide();
  } else {
    show_first_window_in_a_task(app);
  }
}

void on_tray_menu_event(desktop::AppHandle& app, const desktop::MenuEvent& event) {
  if (event.id == "show") {
    common::print_line("Show menu item clicked");
    show_first_window_in_a_task(app);
  } else if (event.id == "hide") {
    common::print_line("Hide menu item clicked");
    if (auto window = app.first_window()) (void)window->hide();
  } else if (event.id == "update") {
    common::print_line("Update menu item clicked");
    if (auto window = app.first_window()) {
      (void)window->show();
      (void)window->unminimize();
      (void)window->set_focus();
    }
    // Sent even when there is no window to bring forward; a failure to send is only logged.
    if (auto sent = app.emit("check-for-updates", nullptr); !sent)
      common::print_line("Failed to emit update event: " + sent.error());
  } else if (event.id == "quit") {
    common::print_line("Quit menu item clicked");
    app.exit(0);
  } else {
    // "version" and "status" have no branch of their own, so an event with either id would end
    // here.
    common::print_line("Unknown menu item: " + event.id);
  }
}

tl::expected<nlohmann::json, std::string> update_tray_status(const desktop::AppHandle& app) {
  // Read once, so that the logged status and the new menu agree even if the flag changes
  // meanwhile.
  const bool active = POLLING_ACTIVE;
  const std::string_view status = active ? STATUS_POLLING_ACTIVE : STATUS_POLLING_INACTIVE;
  common::print_line(fmt::format("Updating tray status: {}", status));
  // Built before the lock is taken: a menu that cannot be made returns its error without holding
  // or breaking the slot.
  auto menu = build_tray_menu(app, active);
  if (!menu) return tl::make_unexpected(menu.error());

  TraySlot& slot = TRAY_ICON();
  std::lock_guard lock(slot.mutex);
  if (!slot.broken && slot.icon) {
    try {
      (void)slot.icon->set_menu(*menu);  // a menu that cannot be set changes nothing
    } catch (...) {
      // Marked while the lock is still held, so the next user of the slot sees it. The exception
      // goes on to dispatch_command, which rejects the call.
      slot.broken = true;
      throw;
    }
  }
  // Also the answer when the slot is empty or broken: with no icon to update, the call still
  // succeeds.
  return nullptr;
}

nlohmann::json show_from_tray(const desktop::AppHandle& app) {
  common::report("Showing application from tray");
  if (auto window = app.first_window()) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    common::print_line("Window shown successfully");
  } else {
    common::print_line("No window found to show");
  }
  return nlohmann::json{{"message", "Application shown from tray"}, {"success", true}};
}

nlohmann::json minimize_to_tray(const desktop::AppHandle& app) {
  common::report("Hiding application to tray");
  if (auto window = app.first_window()) {
    (void)window->hide();
    common::print_line("Window hidden successfully");
  } else {
    common::print_line("No window found to hide");
  }
  return nlohmann::json{{"message", "Application hidden to tray"}, {"success", true}};
}

}  // namespace kestrovane::shell
