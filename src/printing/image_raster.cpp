#include "printing/image_raster.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/log.h"

// This file is compiled with -ffp-contract=off: a fused multiply-add would
// round differently from the separate steps and move pixels across the
// threshold.

namespace kestrovane::printing {
namespace {

constexpr std::uint32_t BLACK_GRID_THRESHOLD = 180000;

void append_raster_header(std::string& document, std::size_t bytes_per_row, std::size_t rows) {
  const char header[] = {0x1D,
                         0x76,
                         0x30,
                         0x00,
                         static_cast<char>(bytes_per_row % 256),
                         static_cast<char>((bytes_per_row / 256) % 256),
                         static_cast<char>(rows % 256),
                         static_cast<char>((rows / 256) % 256)};
  document.append(header, sizeof header);
}

// The mono rule on every 8-bit input, kept in tables: the products and the
// composite are the same single-precision values the formula computes, and
// the sums stay in its order, so the tables change no pixel.
struct MonoTables {
  std::array<std::array<std::uint8_t, 256>, 256> over_white{};  // [alpha][channel]
  std::array<float, 256> red{}, green{}, blue{};

  MonoTables() {
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned c = 0; c < 256; ++c) {
        const float alpha = static_cast<float>(a) / 255.0f;
        float v = static_cast<float>(c) * alpha + (1.0f - alpha) * 255.0f;
        v = std::clamp(v, 0.0f, 255.0f);
        over_white[a][c] = static_cast<std::uint8_t>(v);
      }
    }
    for (unsigned c = 0; c < 256; ++c) {
      const float value = static_cast<float>(c);
      red[c] = 0.299f * value;
      green[c] = 0.587f * value;
      blue[c] = 0.114f * value;
    }
  }

  bool black(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
    const auto& row = over_white[a];
    float luma = (green[row[g]] + red[row[r]]) + blue[row[b]];
    luma = std::clamp(luma, 0.0f, 255.0f);
    return static_cast<unsigned>(luma) < 128;
  }
};

const MonoTables& mono_tables() {
  static const MonoTables tables;
  return tables;
}

// Packs a mono row (0 black) into raster bytes.
void pack_mono_row(const std::uint8_t* mono, std::size_t width, std::uint8_t* out) {
  const std::size_t full = width / 8;
  for (std::size_t k = 0; k < full; ++k, mono += 8) {
    unsigned byte = 0;
    for (unsigned bit = 0; bit < 8; ++bit) byte = (byte << 1) | (mono[bit] == 0 ? 1u : 0u);
    out[k] = static_cast<std::uint8_t>(byte);
  }
  if (const std::size_t rest = width % 8; rest != 0) {
    unsigned byte = 0;
    for (std::size_t bit = 0; bit < rest; ++bit) byte |= (mono[bit] == 0 ? 0x80u >> bit : 0u);
    out[full] = static_cast<std::uint8_t>(byte);
  }
}

MonoImage fitted_mono(const Image& image) { return image_to_mono_bits(fit_to_raster_width(image)); }

}  // namespace

BlackGrid image_to_black_grid(const Image& image) {
  BlackGrid grid(image.height, BlackRow(image.width));
  const std::size_t n = image.channels;
  const std::uint8_t* p = image.pixels.data();
  for (auto& row : grid) {
    for (auto& cell : row) {
      std::uint32_t r = p[0], g = p[0], b = p[0];
      if (n >= 3) {
        g = p[1];
        b = p[2];
      }
      cell = (299 * r + 587 * g + 114 * b) < BLACK_GRID_THRESHOLD ? 1 : 0;
      p += n;
    }
  }
  return grid;
}

std::uint8_t composite_over_white(std::uint8_t channel, std::uint8_t alpha) {
  return mono_tables().over_white[alpha][channel];
}

MonoImage image_to_mono_bits(const Image& image) {
  const MonoTables& tables = mono_tables();
  MonoImage mono{image.width, image.height, {}};
  const std::size_t count = std::size_t{image.width} * image.height;
  mono.pixels.resize(count);
  const std::uint8_t* p = image.pixels.data();
  std::uint8_t* out = mono.pixels.data();
  switch (image.channels) {
    case 1:
      for (std::size_t i = 0; i < count; ++i, p += 1) {
        out[i] = tables.black(p[0], p[0], p[0], 255) ? 0 : 255;
      }
      break;
    case 2:
      for (std::size_t i = 0; i < count; ++i, p += 2) {
        out[i] = tables.black(p[0], p[0], p[0], p[1]) ? 0 : 255;
      }
      break;
    case 3:
      for (std::size_t i = 0; i < count; ++i, p += 3) {
        out[i] = tables.black(p[0], p[1], p[2], 255) ? 0 : 255;
      }
      break;
    default:
      for (std::size_t i = 0; i < count; ++i, p += 4) {
        out[i] = tables.black(p[0], p[1], p[2], p[3]) ? 0 : 255;
      }
      break;
  }
  return mono;
}

Image fit_to_raster_width(const Image& image) {
  const std::uint32_t width = std::min(image.width, MAX_RASTER_WIDTH) & ~std::uint32_t{7};
  if (width == image.width) return image;
  const auto height = static_cast<std::uint32_t>(std::uint64_t{image.height} * width / image.width);
  return resize_nearest(image, width, height);
}

void pack_black_row(const std::uint8_t* black, std::size_t width, std::uint8_t* out) {
  const std::size_t full = width / 8;
  for (std::size_t k = 0; k < full; ++k, black += 8) {
    unsigned byte = 0;
    for (unsigned bit = 0; bit < 8; ++bit) byte = (byte << 1) | (black[bit] != 0 ? 1u : 0u);
    out[k] = static_cast<std::uint8_t>(byte);
  }
  if (const std::size_t rest = width % 8; rest != 0) {
    unsigned byte = 0;
    for (std::size_t bit = 0; bit < rest; ++bit) byte |= (black[bit] != 0 ? 0x80u >> bit : 0u);
    out[full] = static_cast<std::uint8_t>(byte);
  }
}

std::string bitmap_to_escpos_raster(const BlackGrid& grid) {
  std::string document("\x1B\x40", 2);
  if (grid.empty() || grid.front().empty()) return document;

  const std::size_t width = grid.front().size();
  const std::size_t bytes_per_row = (width + 7) / 8;
  common::report(fmt::format("Converting bitmap: {}x{} pixels", width, grid.size()));
  common::report(fmt::format("Bytes per line: {}", bytes_per_row));

  document.reserve(2 + 12 + grid.size() * (8 + bytes_per_row) + 6);
  document.append("\x1B\x61\x00\x1B\x6C\x00\x1B\x51\x00\x0A\x0A\x0A", 12);
  BlackRow padded;  // for a row shorter than the first: its missing dots print white
  for (const BlackRow& row : grid) {
    const BlackRow* source = &row;
    if (row.size() < width) {
      padded.assign(width, 0);
      std::copy(row.begin(), row.end(), padded.begin());
      source = &padded;
    }
    append_raster_header(document, bytes_per_row, 1);
    const std::size_t at = document.size();
    document.resize(at + bytes_per_row);
    pack_black_row(source->data(), width, reinterpret_cast<std::uint8_t*>(document.data() + at));
  }
  document.append("\x0A\x0A\x0A\x1D\x56\x00", 6);
  common::report(fmt::format("Generated {} bytes of ESC/POS commands", document.size()));
  return document;
}

void raster_in_bands(const Image& image, std::string& document) {
  const MonoImage mono = fitted_mono(image);
  const std::size_t bytes_per_row = (std::size_t{mono.width} + 7) / 8;
  document.append("\x1B\x40", 2);
  for (std::uint32_t top = 0; top < mono.height; top += RASTER_BAND_ROWS) {
    const std::uint32_t rows = std::min(RASTER_BAND_ROWS, mono.height - top);
    append_raster_header(document, bytes_per_row, rows);
    const std::size_t at = document.size();
    document.resize(at + rows * bytes_per_row);
    auto* out = reinterpret_cast<std::uint8_t*>(document.data() + at);
    for (std::uint32_t i = 0; i < rows; ++i) {
      pack_mono_row(mono.pixels.data() + std::size_t{top + i} * mono.width, mono.width,
                    out + i * bytes_per_row);
    }
  }
  document.append("\x1B\x64\x03\x1D\x56\x00", 6);
}

std::string raster_by_rows(const Image& image) {
  const MonoImage mono = fitted_mono(image);
  const std::size_t bytes_per_row = (std::size_t{mono.width} + 7) / 8;
  std::string document("\x1B\x40\x1B\x21\x00\x1B\x61\x00", 8);
  document.reserve(8 + mono.height * (8 + bytes_per_row) + 6);
  for (std::uint32_t y = 0; y < mono.height; ++y) {
    append_raster_header(document, bytes_per_row, 1);
    const std::size_t at = document.size();
    document.resize(at + bytes_per_row);
    pack_mono_row(mono.pixels.data() + std::size_t{y} * mono.width, mono.width,
                  reinterpret_cast<std::uint8_t*>(document.data() + at));
  }
  document.append("\x1B\x64\x03\x1D\x56\x00", 6);
  return document;
}

}  // namespace kestrovane::printing
