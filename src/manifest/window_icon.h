#pragma once
// The agent's default window icon: a printer on a teal square, 16 x 16 RGBA,
// in constant data. The window shows it, and the tray icon is made from it.
#include <array>
#include <cstdint>

namespace kestrovane::manifest {

inline constexpr std::uint32_t WINDOW_ICON_SIZE = 16;

extern const std::array<std::uint8_t, WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4> WINDOW_ICON_RGBA;

}  // namespace kestrovane::manifest
