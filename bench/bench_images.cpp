/*
 * Draws receipt-like pictures in memory and encodes them as PNG or JPEG bytes. Callers pass a
 * picture's pixels to an encoder with the same dimensions, while the five-filter PNG draws its
 * own. The random sequence restarts from a fixed seed for each picture, so equal arguments give
 * equal pixels.
 */
#include "bench_images.h"

#include <stdexcept>

#include "printing/png_stream.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace kestrovane::bench {

std::vector<std::uint8_t> receipt_picture(int width, int height, int channels, bool speckled) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels, 255);
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // Text lines 20 rows high every 32 rows, words of 6 to 60 dots.
  for (int top = 8; top + 20 < height; top += 32) {
    // Text keeps a 16-dot margin on both sides. The first word is 6 + 21468 % 55 = 24 dots wide.
    int x = 16;
    while (x < width - 16) {
      const int word = 6 + static_cast<int>(next() % 55);
      for (int y = top; y < top + 20; ++y) {
        for (int dx = 0; dx < word && x + dx < width - 16; ++dx) {
          // The random number is drawn even for solid strokes, so both kinds have their words in
          // the same places.
          if (const bool white = (next() & 3) == 0; !(speckled && white)) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x + dx) * channels];
            // Only colour channels are darkened; the alpha of an RGBA picture stays 255, opaque.
            for (int c = 0; c < channels && c < 3; ++c) p[c] = 20;
          }
        }
      }
      x += word + 8 + static_cast<int>(next() % 8);
    }
  }
  return pixels;
}

std::string encode_png(const std::vector<std::uint8_t>& pixels, int width, int height,
                       int channels) {
  std::string out;
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
  };
  // Rows are packed without padding, so the stride is width * channels.
  if (!stbi_write_png_to_func(append, &out, width, height, channels, pixels.data(),
                              width * channels)) {
    throw std::runtime_error("PNG encoding failed");
  }
  return out;
}

std::string five_filter_png(int width, int height, int channels) {
  // Indexed by channel count, 1 to 4; entry 0 is only a filler.
  static constexpr int COLOUR_TYPES[] = {0, testing::PNG_GREY, testing::PNG_GREY_ALPHA,
                                         testing::PNG_RGB, testing::PNG_RGBA};
  return testing::filtered_png(receipt_picture(width, height, channels),
                               static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height), COLOUR_TYPES[channels],
                               testing::cycle_filters, 64 * 1024);
}

std::string encode_jpeg(const std::vector<std::uint8_t>& pixels, int width, int height) {
  std::string out;
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
  };
  // The channel count is fixed, so pixels must hold width * height * 3 bytes.
  if (!stbi_write_jpg_to_func(append, &out, width, height, 3, pixels.data(), 90)) {
    throw std::runtime_error("JPEG encoding failed");
  }
  return out;
}

}  // namespace kestrovane::bench
