#include "manifest/access_table.h"

#include <array>
#include <initializer_list>
#include <string>

namespace kestrovane::manifest {

namespace {

struct GrantedModule {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// The default permission sets of the core modules and of the autostart,
// notification and opener plug-ins, expanded to their commands. The file
// system plug-in is registered but granted nothing.
const std::array<GrantedModule, 12> GRANTED{{
    {"app", {"identifier", "name", "toolkit_version", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    // Queries only, and the layer's own maximise toggle: the page shows,
    // hides and closes windows through the application's commands.
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
}};

}  // namespace

desktop::AccessTable build_access_table() {
  desktop::CommandGrant grant;
  grant.origin = desktop::CallOrigin::Kind::LOCAL;
  grant.window_patterns = {std::string(MAIN_WINDOW_LABEL)};

  desktop::AccessTable table;
  for (const auto& module : GRANTED)
    for (const auto command : module.commands)
      table.allowed.emplace("plugin:" + std::string(module.name) + "|" + std::string(command),
                            std::vector<desktop::CommandGrant>{grant});

  // Links leaving the page may open in the system browser or the mail and
  // phone handlers; nothing else.
  table.plugin_scopes["opener"].allow = {
      nlohmann::json{{"url", "mailto:*"}},
      nlohmann::json{{"url", "tel:*"}},
      nlohmann::json{{"url", "http://*"}},
      nlohmann::json{{"url", "https://*"}},
  };
  table.checks_app_commands = false;
  return table;
}

}  // namespace kestrovane::manifest
