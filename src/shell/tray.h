#pragma once
// The tray icon's menu and handlers, the polling flag the page reports, and
// the window commands that show and hide the settings window.
#include <nlohmann/json.hpp>
#include <string_view>
#include <tl/expected.hpp>

#include "desktop/app.h"

namespace kestrovane::shell {

inline constexpr std::string_view STATUS_POLLING_ACTIVE = "Status: Polling Active";
inline constexpr std::string_view STATUS_POLLING_INACTIVE = "Status: Polling Inactive";

// The six items, in menu order: show, hide, version, status, update, quit.
tl::expected<desktop::Menu, std::string> build_tray_menu(const desktop::AppHandle& app,
                                                         bool polling_active);

// What the page last said of its print service; false at start.
void set_polling_status(bool is_active);
bool get_polling_status();

// The tray icon made at start-up, for update_tray_status. The slot's lock
// carries a broken mark like the activity log's: once a failure escaped
// while it was held, nothing is stored in it or read from it any more.
void store_tray_icon(desktop::TrayIcon icon);

// Puts the polling flag and the slot back as the process starts them: false,
// empty, the lock not broken. Start-up calls it before anything of a run
// exists, so that each run of the application in one process (a test
// program runs many) starts as a process would; the icon it lets go of is
// destroyed outside the slot's lock.
void reset_tray_state();

void on_tray_icon_event(desktop::AppHandle& app, const desktop::TrayIconEvent& event);
void on_tray_menu_event(desktop::AppHandle& app, const desktop::MenuEvent& event);

// Rebuilds the menu with the status item for the polling flag; null, or the
// text of a menu that could not be made.
tl::expected<nlohmann::json, std::string> update_tray_status(const desktop::AppHandle& app);

// Always {message, success: true}.
nlohmann::json show_from_tray(const desktop::AppHandle& app);
nlohmann::json minimize_to_tray(const desktop::AppHandle& app);

}  // namespace kestrovane::shell
