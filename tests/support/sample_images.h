#pragma once
// Small images in the encoded forms print jobs carry, made in the test itself.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrovane::testing {

// Pixels in row order with `channels` bytes each (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA).
struct RawImage {
  int width = 0;
  int height = 0;
  int channels = 4;
  std::vector<std::uint8_t> pixels;
};

// Every pixel the same.
RawImage solid_image(int width, int height, std::vector<std::uint8_t> pixel);

std::string encode_png(const RawImage& image);
std::string encode_bmp(const RawImage& image);
std::string encode_jpeg(const RawImage& image, int quality = 95);
std::string encode_webp_lossless(const RawImage& image);  // RGBA or RGB only

// A 1 x 1 GIF whose one pixel is the transparent palette entry (white).
std::string tiny_transparent_gif();

}  // namespace kestrovane::testing
