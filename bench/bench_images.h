#pragma once
// Images for the benchmarks, made in memory.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrovane::bench {

// A long receipt picture: white paper with lines of black "text" strokes,
// `width` x `height`, 8 bits a channel (1 grey, 3 RGB, 4 RGBA). Speckled
// strokes have a quarter of their dots white at random, as a scan would;
// solid ones are all black, as rendered text is.
std::vector<std::uint8_t> receipt_picture(int width, int height, int channels,
                                          bool speckled = true);

// PNG as an ordinary encoder writes it (each row's filter chosen by the
// encoder, one IDAT chunk).
std::string encode_png(const std::vector<std::uint8_t>& pixels, int width, int height,
                       int channels);

// The receipt picture as PNG with the five filters in turn, row after row,
// its image data in IDAT chunks of 64 KiB.
std::string five_filter_png(int width, int height, int channels);

// Baseline JPEG at quality 90 (3 channels).
std::string encode_jpeg(const std::vector<std::uint8_t>& pixels, int width, int height);

}  // namespace kestrovane::bench
