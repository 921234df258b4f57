#pragma once
// An RGBA picture for window and tray icons: 8 bits a channel, rows top to
// bottom, pixels left to right. The pixels are held by whoever made the
// image; an Image only refers to them (icons live in constant data).
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrovane::desktop {

struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool valid() const {
    return width > 0 && height > 0 && rgba.size() == std::size_t{width} * height * 4;
  }
};

}  // namespace kestrovane::desktop
