/*
 * Formats a tray icon event as one line of text: the position is rendered first, then the event's
 * kind picks the layout, with button names supplied by a helper.
 */
#include "desktop/tray.h"

#include <fmt/format.h>

namespace kestrovane::desktop {
namespace {

std::string_view button_name(MouseButton button) {
  switch (button) {
    case MouseButton::LEFT:
      return "Left";
    case MouseButton::RIGHT:
      return "Right";
    case MouseButton::MIDDLE:
      return "Middle";
  }
  // Reached just by a value outside the enumerators, such as a cast integer, which then reads as
  // Left.
  return "Left";
}

}  // namespace

std::string describe(const TrayIconEvent& event) {
  const std::string position = fmt::format("position: ({}, {})", event.x, event.y);
  switch (event.kind) {
    case TrayIconEvent::Kind::CLICK:
      // Doubled braces print as single ones; a right press ends in "button: Right, button_state:
      // Down }".
      return fmt::format("Click {{ id: \"{}\", {}, button: {}, button_state: {} }}", event.tray_id,
                         position, button_name(event.button),
                         event.button_state == MouseButtonState::UP ? "Up" : "Down");
    case TrayIconEvent::Kind::DOUBLE_CLICK:
      return fmt::format("DoubleClick {{ id: \"{}\", {}, button: {} }}", event.tray_id, position,
                         button_name(event.button));
    case TrayIconEvent::Kind::ENTER:
      return fmt::format("Enter {{ id: \"{}\", {} }}", event.tray_id, position);
    case TrayIconEvent::Kind::MOVE:
      return fmt::format("Move {{ id: \"{}\", {} }}", event.tray_id, position);
    case TrayIconEvent::Kind::LEAVE:
      return fmt::format("Leave {{ id: \"{}\", {} }}", event.tray_id, position);
  }
  return "Unknown";
}

}  // namespace kestrovane::desktop
