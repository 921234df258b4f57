#pragma once
// PNG files put together piece by piece, so that a test or a benchmark
// chooses each row's filter, how the image data is cut into chunks, and
// where a file is damaged: what an ordinary encoder never writes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::testing {

// PNG colour types.
inline constexpr int PNG_GREY = 0;
inline constexpr int PNG_RGB = 2;
inline constexpr int PNG_PALETTE = 3;
inline constexpr int PNG_GREY_ALPHA = 4;
inline constexpr int PNG_RGBA = 6;

// The rows of 8-bit pixels (`channels` bytes each, `width` a row), each
// behind its filter byte and filtered with `filter_of(row)` (0 to 4).
std::string filtered_rows(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                          std::uint32_t height, int channels,
                          const std::function<int(std::uint32_t)>& filter_of);

// The five filters in turn, row after row.
int cycle_filters(std::uint32_t row);

// A zlib stream of `raw`.
std::string zlib_stream(std::string_view raw);

// One chunk: length, type, data and the checksum of type and data.
std::string png_chunk(std::string_view type, std::string_view data);

struct PngParts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 8;
  int colour_type = PNG_RGBA;
  int interlace = 0;
  std::string before_data;     // whole chunks between the header and the image data (PLTE, tRNS)
  std::string stream;          // the zlib stream of the image data
  std::size_t chunk_size = 0;  // bytes of the stream in each IDAT chunk; 0: one chunk
  std::string after_data = png_chunk("IEND", "");  // whatever follows the image data
};

std::string png_file(const PngParts& parts);

// An 8-bit, non-interlaced PNG of `pixels` with the given filters, its
// stream in IDAT chunks of `chunk_size` bytes (0: one chunk).
std::string filtered_png(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                         std::uint32_t height, int colour_type,
                         const std::function<int(std::uint32_t)>& filter_of,
                         std::size_t chunk_size = 0);

// Bytes per pixel of an 8-bit colour type without palette.
int png_channels(int colour_type);

}  // namespace kestrovane::testing
