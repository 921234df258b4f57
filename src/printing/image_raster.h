#pragma once
// Turning images into black-and-white dots for thermal printers, and laying
// those dots out as ESC/POS raster commands (GS v 0).
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "printing/image_codec.h"

namespace kestrovane::printing {

// Rows top first, pixels left to right; 1 is black, 0 white. Every row has
// the image's width, and all rows lie in one block: a picture of many short
// rows costs its pixels and no more.
struct BlackGrid {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer cells;  // width * height, row after row

  BlackGrid() = default;
  BlackGrid(std::uint32_t width, std::uint32_t height, std::uint8_t value = 0)
      : width(width), height(height), cells(std::size_t{width} * height, value) {}

  bool empty() const { return width == 0 || height == 0; }
  const std::uint8_t* row(std::uint32_t y) const { return cells.data() + std::size_t{y} * width; }
  std::uint8_t* row(std::uint32_t y) { return cells.data() + std::size_t{y} * width; }
};

// 0 black, 255 white, `width` * `height` bytes in row order.
struct MonoImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;
};

// The widest raster the fitted layouts send.
inline constexpr std::uint32_t MAX_RASTER_WIDTH = 512;
// Rows in one raster command of the banded layout.
inline constexpr std::uint32_t RASTER_BAND_ROWS = 24;
// The raster command carries its bytes per row in two bytes.
inline constexpr std::size_t MAX_RASTER_ROW_BYTES = 0xFFFF;

// ceil(width / 8), the bytes of one raster row, or the reason a row that wide
// cannot be sent: a count that does not fit the command's two bytes would
// make the printer read the rest of the picture as commands.
tl::expected<std::size_t, std::string> raster_row_bytes(std::size_t width);

// Black when 299 R + 587 G + 114 B < 180000 on the RGB values (alpha, if
// any, is ignored: a transparent pixel keeps the colour stored under it).
BlackGrid image_to_black_grid(const Image& image);

// One channel laid over white with the given alpha, in single precision:
// c * a + (1 - a) * 255 with a = alpha / 255, clamped and truncated.
std::uint8_t composite_over_white(std::uint8_t channel, std::uint8_t alpha);

// The image over white, then black where the luma
// (0.587 G + 0.299 R) + 0.114 B, truncated, is below 128.
MonoImage image_to_mono_bits(const Image& image);

// At most 512 dots and a multiple of 8; the height follows in proportion,
// rounded down. An image already that wide is returned unchanged.
Image fit_to_raster_width(const Image& image);

// One raster command per grid row at the image's own width, margins zero.
// Prints and logs its three progress messages. Refused (with no message)
// when a row is wider than a raster command can carry.
tl::expected<std::string, std::string> bitmap_to_escpos_raster(const BlackGrid& grid);

// Appends the fitted, mono image in bands of up to 24 rows, then feed and cut.
void raster_in_bands(const Image& image, std::string& document);

// The fitted, mono image as one raster command per row, then feed and cut.
std::string raster_by_rows(const Image& image);

// The bytes of one row of `width` dots: ceil(width / 8) bytes, the leftmost
// dot in the most significant bit, 1 for black, the bits past the edge 0.
void pack_black_row(const std::uint8_t* black, std::size_t width, std::uint8_t* out);

}  // namespace kestrovane::printing
