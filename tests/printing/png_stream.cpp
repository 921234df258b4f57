/*
 * Turns pixel bytes into a PNG file in stages: rows are filtered, the result is compressed into a
 * zlib stream, and the stream is cut into IDAT chunks between the header and the trailing bytes.
 * filtered_png runs all the stages for 8-bit pixels, while a caller that wants other contents can
 * fill a PngParts itself and go straight to png_file. The stages hand byte strings on by value and
 * share no state. A wrong pixel count, an unsupported colour type or a failed compression ends in
 * an exception.
 */
#include "printing/png_stream.h"

#include <libdeflate.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace kestrovane::testing {
namespace {

void append_be32(std::string& out, std::uint32_t value) {
  // Highest byte first, as PNG stores its integers; the cast keeps the low byte of each shifted
  // value, so 13 becomes 00 00 00 0D.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// The predictor of filter 4: whichever of left, up and upper left is
// nearest to left + up - upper left.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // Ties go to left, then up, then upper left, and a decoder breaks them the same way, so the
  // order matters. With a=10, b=20, c=12, p is 18 and the distances are 8, 2 and 6, so b is
  // chosen.
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

}  // namespace

int png_channels(int colour_type) {
  switch (colour_type) {
    case PNG_GREY:
      return 1;
    case PNG_GREY_ALPHA:
      return 2;
    case PNG_RGB:
      return 3;
    case PNG_RGBA:
      return 4;
    default:
      throw std::invalid_argument("no fixed channel count for this colour type");
  }
}

int cycle_filters(std::uint32_t row) {
  return static_cast<int>(row % 5);
}

std::string filtered_rows(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                          std::uint32_t height, int channels,
                          const std::function<int(std::uint32_t)>& filter_of) {
  const std::size_t row_bytes = std::size_t{width} * channels;
  // Checked before the loop, which reads through raw pointers and relies on this size.
  if (pixels.size() != row_bytes * height) throw std::invalid_argument("pixels of another size");
  std::string out;
  out.reserve((row_bytes + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + y * row_bytes;
    const std::uint8_t* up = y > 0 ? row - row_bytes : nullptr;
    const int filter = filter_of(y);
    out += static_cast<char>(filter);
    for (std::size_t i = 0; i < row_bytes; ++i) {
      // Neighbours are unfiltered bytes of the same channel, one whole pixel away: in RGB, byte 4
      // is predicted from byte 1. Outside the image they count as 0.
      const int a = i >= static_cast<std::size_t>(channels) ? row[i - channels] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = up != nullptr && i >= static_cast<std::size_t>(channels) ? up[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4:
          predicted = paeth(a, b, c);
          break;
        default:
          break;
      }
      // The difference wraps modulo 256: 5 - 10 is stored as 0xFB, and a decoder adding 10 gets 5
      // again.
      out += static_cast<char>(row[i] - predicted);
    }
  }
  return out;
}

std::string zlib_stream(std::string_view raw) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(6), libdeflate_free_compressor);
  if (!compressor) throw std::runtime_error("out of memory");
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), raw.size()), '\0');
  // The buffer starts at the worst-case size and shrinks to what was written. The compressor
  // returns 0 on failure, which leaves the string empty for the next check.
  out.resize(
      libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), out.data(), out.size()));
  if (out.empty()) throw std::runtime_error("compression failed");
  return out;
}

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string chunk;
  append_be32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.append(type);
  chunk.append(data);
  // The checksum skips the four length bytes at the front.
  append_be32(chunk, libdeflate_crc32(0, chunk.data() + 4, chunk.size() - 4));
  return chunk;
}

std::string png_file(const PngParts& parts) {
  std::string header;
  append_be32(header, parts.width);
  append_be32(header, parts.height);
  header += static_cast<char>(parts.bit_depth);
  header += static_cast<char>(parts.colour_type);
  header += '\0';  // compression
  header += '\0';  // filter method
  header += static_cast<char>(parts.interlace);
  std::string png("\x89PNG\r\n\x1A\n", 8);
  png += png_chunk("IHDR", header);
  png += parts.before_data;
  const std::size_t step = parts.chunk_size == 0 ? parts.stream.size() : parts.chunk_size;
  std::size_t at = 0;
  // The body runs at least once, so an empty stream still gives one empty IDAT chunk. Ten bytes
  // with a step of 4 give chunks of 4, 4 and 2, as substr clips the last.
  do {
    png += png_chunk("IDAT", std::string_view(parts.stream).substr(at, step));
    at += step;
  } while (at < parts.stream.size());
  return png + parts.after_data;
}

std::string filtered_png(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                         std::uint32_t height, int colour_type,
                         const std::function<int(std::uint32_t)>& filter_of,
                         std::size_t chunk_size) {
  // Bit depth, interlace and the closing IEND chunk keep their defaults.
  PngParts parts;
  parts.width = width;
  parts.height = height;
  parts.colour_type = colour_type;
  parts.stream =
      zlib_stream(filtered_rows(pixels, width, height, png_channels(colour_type), filter_of));
  parts.chunk_size = chunk_size;
  return png_file(parts);
}

}  // namespace kestrovane::testing
