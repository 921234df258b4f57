#pragma once
// Tray icons and their menus.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/image.h"

namespace kestrovane::desktop {

class AppHandle;

struct MenuItem {
  std::string id;  // what the menu handler receives
  std::string text;
  bool enabled = true;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct MenuEvent {
  std::string id;
};

enum class MouseButton { LEFT, RIGHT, MIDDLE };
enum class MouseButtonState { UP, DOWN };

struct TrayIconEvent {
  enum class Kind { CLICK, DOUBLE_CLICK, ENTER, MOVE, LEAVE };
  Kind kind = Kind::CLICK;
  std::string tray_id;
  double x = 0, y = 0;  // pointer position on the screen
  MouseButton button = MouseButton::LEFT;
  MouseButtonState button_state = MouseButtonState::UP;  // CLICK only
};

// "Click { id: \"main\", position: (12, 8), button: Left, button_state: Up }"
std::string describe(const TrayIconEvent& event);

using MenuEventHandler = std::function<void(AppHandle& app, const MenuEvent& event)>;
using TrayIconEventHandler = std::function<void(AppHandle& app, const TrayIconEvent& event)>;

struct TrayIconSpec {
  std::string id = "main";
  std::vector<std::uint8_t> icon_rgba;  // a copy: the icon lives as long as the tray icon
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::optional<std::string> tooltip;
  std::optional<Menu> menu;
  bool show_menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
};

}  // namespace kestrovane::desktop
