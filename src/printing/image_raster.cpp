#include "printing/image_raster.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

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

// The pixel rules run over whole rows, one loop for each channel count,
// chosen once per image, written so that the compiler runs each on several
// pixels at once. The loops are built for several instruction sets and the
// best one that the processor offers is chosen when the program loads. Not
// under ThreadSanitizer: the chooser runs before its run time is ready.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(__SANITIZE_THREAD__)
#define KV_VECTOR_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define KV_VECTOR_CLONES
#endif

// A pixel of four bytes read as one word, so that the loop over an RGBA row
// reads whole words instead of picking bytes four apart; byte k of the
// pixel is bits 8k to 8k + 7 of the word.
inline std::uint32_t pixel_word(const std::uint8_t* px) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t word;
    std::memcpy(&word, px, 4);
    return word;
  } else {
    return std::uint32_t{px[0]} | std::uint32_t{px[1]} << 8 | std::uint32_t{px[2]} << 16 |
           std::uint32_t{px[3]} << 24;
  }
}

inline std::uint32_t byte_of(std::uint32_t word, unsigned k) {
  return (word >> (8 * k)) & 0xFF;
}

// Through int: a signed conversion is the one processors do in one step.
inline float as_float(std::uint32_t value) {
  return static_cast<float>(static_cast<int>(value));
}

// --- Black grid: 299 R + 587 G + 114 B < 180000 in integers.

inline std::uint8_t black_cell(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return 299 * r + 587 * g + 114 * b < BLACK_GRID_THRESHOLD ? 1 : 0;
}

// Grey (with or without alpha): 299 c + 587 c + 114 c is 1000 c, below
// 180000 exactly when c is below 180.
template <unsigned N>
KV_VECTOR_CLONES void black_grey(const std::uint8_t* __restrict px, std::size_t count,
                                 std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = px[N * i] < 180 ? 1 : 0;
}

KV_VECTOR_CLONES
void black_rgb(const std::uint8_t* __restrict px, std::size_t count, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < count; ++i)
    out[i] = black_cell(px[3 * i], px[3 * i + 1], px[3 * i + 2]);
}

KV_VECTOR_CLONES
void black_rgba(const std::uint8_t* __restrict px, std::size_t count,
                std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t word = pixel_word(px + 4 * i);
    out[i] = black_cell(byte_of(word, 0), byte_of(word, 1), byte_of(word, 2));
  }
}

using PixelRule = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);

PixelRule black_grid_rule(std::uint8_t channels) {
  switch (channels) {
    case 1:
      return black_grey<1>;
    case 2:
      return black_grey<2>;
    case 3:
      return black_rgb;
    default:
      return black_rgba;
  }
}

// --- Mono rule, in single precision: the same operations in the same order
// as the formula, so every vector lane gives the very result of the formula.
// Two steps are left out because they cannot change a result:
// - the clamps: c * a + (1 - a) * 255 stays within rounding error of [0, 255]
//   and the luma is never negative, so truncating without clamping gives the
//   same integers, and "truncated luma below 128" is "luma below 128";
// - for opaque pixels the composite itself, since c * 1 + 0 * 255 is exactly c.

inline std::uint8_t mono_value(float r, float g, float b) {
  const float luma = (0.587f * g + 0.299f * r) + 0.114f * b;
  return static_cast<std::uint8_t>(luma < 128.0f ? 0 : 255);
}

inline float over_white(std::uint32_t channel, float alpha, float white_part) {
  return static_cast<float>(static_cast<int>(as_float(channel) * alpha + white_part));
}

inline float alpha_of(std::uint32_t alpha) {
  return as_float(alpha) / 255.0f;
}

// The darkest grey that the formula prints white: each step of the formula
// rounds monotonically, so a grey c (R = G = B = c, opaque or after laying
// it over white) is black exactly when c is below it. Black 0 and white 255
// bound it.
std::uint8_t first_white_grey() {
  static const std::uint8_t first = [] {
    unsigned c = 1;
    while (c < 255 && mono_value(as_float(c), as_float(c), as_float(c)) == 0) ++c;
    return static_cast<std::uint8_t>(c);
  }();
  return first;
}

KV_VECTOR_CLONES
void mono_grey(const std::uint8_t* __restrict px, std::size_t count, std::uint8_t* __restrict out) {
  const std::uint8_t first_white = first_white_grey();
  for (std::size_t i = 0; i < count; ++i) out[i] = px[i] < first_white ? 0 : 255;
}

KV_VECTOR_CLONES
void mono_grey_alpha(const std::uint8_t* __restrict px, std::size_t count,
                     std::uint8_t* __restrict out) {
  const float first_white = first_white_grey();
  for (std::size_t i = 0; i < count; ++i) {
    const float alpha = alpha_of(px[2 * i + 1]);
    const float grey = over_white(px[2 * i], alpha, (1.0f - alpha) * 255.0f);
    out[i] = grey < first_white ? 0 : 255;
  }
}

KV_VECTOR_CLONES
void mono_rgb(const std::uint8_t* __restrict px, std::size_t count, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = mono_value(as_float(px[3 * i]), as_float(px[3 * i + 1]), as_float(px[3 * i + 2]));
  }
}

// The pixels as if opaque, the fourth byte ignored; the result says whether
// they all are (alpha 255 everywhere), found in the same pass.
KV_VECTOR_CLONES
bool mono_rgbx(const std::uint8_t* __restrict px, std::size_t count, std::uint8_t* __restrict out) {
  std::uint32_t all = 0xFF000000;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t word = pixel_word(px + 4 * i);
    all &= word;
    out[i] = mono_value(as_float(byte_of(word, 0)), as_float(byte_of(word, 1)),
                        as_float(byte_of(word, 2)));
  }
  return (all & 0xFF000000) == 0xFF000000;
}

KV_VECTOR_CLONES
void mono_translucent_rgba(const std::uint8_t* __restrict px, std::size_t count,
                           std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t word = pixel_word(px + 4 * i);
    const float alpha = alpha_of(byte_of(word, 3));
    const float white_part = (1.0f - alpha) * 255.0f;
    out[i] = mono_value(over_white(byte_of(word, 0), alpha, white_part),
                        over_white(byte_of(word, 1), alpha, white_part),
                        over_white(byte_of(word, 2), alpha, white_part));
  }
}

// Most pictures with an alpha channel are opaque throughout, and for alpha
// 255 the composite leaves every channel as it is: the opaque rule runs
// first, and only a run of pixels (a source row in the fitted layouts) that
// turns out to hold some transparency is done again with the composite.
void mono_rgba(const std::uint8_t* px, std::size_t count, std::uint8_t* out) {
  if (!mono_rgbx(px, count, out)) mono_translucent_rgba(px, count, out);
}

PixelRule mono_rule(std::uint8_t channels) {
  switch (channels) {
    case 1:
      return mono_grey;
    case 2:
      return mono_grey_alpha;
    case 3:
      return mono_rgb;
    default:
      return mono_rgba;
  }
}

// Eight dot flags (one byte each) to one raster byte, the first dot in the
// most significant bit. `black` says which byte values print.
enum class Black { WHEN_ZERO, WHEN_NONZERO };

template <Black B>
std::uint8_t pack_eight(const std::uint8_t* dots) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t x;
    std::memcpy(&x, dots, 8);
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    // Per byte, without carries between bytes: the high bit is set when the byte is not zero.
    const std::uint64_t nonzero = (((x & LOW7) + LOW7) | x) & ~LOW7;
    const std::uint64_t flags = (B == Black::WHEN_ZERO ? ~nonzero & ~LOW7 : nonzero) >> 7;
    // Moves the flag of byte i (bit 8i) to bit 63 - i; no two partial
    // products meet, so nothing carries into the top byte.
    constexpr std::uint64_t GATHER = 0x8040201008040201ULL;
    return static_cast<std::uint8_t>((flags * GATHER) >> 56);
  } else {
    unsigned byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const bool black = B == Black::WHEN_ZERO ? dots[bit] == 0 : dots[bit] != 0;
      byte = (byte << 1) | (black ? 1u : 0u);
    }
    return static_cast<std::uint8_t>(byte);
  }
}

template <Black B>
void pack_dots(const std::uint8_t* dots, std::size_t width, std::uint8_t* out) {
  const std::size_t full = width / 8;
  for (std::size_t k = 0; k < full; ++k) out[k] = pack_eight<B>(dots + 8 * k);
  if (const std::size_t rest = width % 8; rest != 0) {
    std::uint8_t last[8] = {};
    if constexpr (B == Black::WHEN_ZERO) std::memset(last, 255, sizeof last);
    std::memcpy(last, dots + 8 * full, rest);
    out[full] = pack_eight<B>(last);
  }
}

std::uint32_t fitted_width(std::uint32_t width) {
  return std::min(width, MAX_RASTER_WIDTH) & ~std::uint32_t{7};
}

// The fitted, mono image one packed row at a time, without building the
// fitted copy: nearest-neighbour sampling picks whole pixels, so the mono
// rule may run on the source row before its dots are sampled.
class FittedRows {
 public:
  explicit FittedRows(const Image& image) : image_(image), rule_(mono_rule(image.channels)) {
    width_ = fitted_width(image.width);
    resized_ = width_ != image.width;
    height_ = resized_ ? static_cast<std::uint32_t>(std::uint64_t{image.height} * width_ /
                                                    std::max<std::uint32_t>(image.width, 1))
                       : image.height;
    source_mono_.resize(image.width);
    if (resized_) {
      columns_.resize(width_);
      for (std::uint32_t x = 0; x < width_; ++x) {
        columns_[x] = nearest_source_index(x, image.width, width_);
      }
    }
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t bytes_per_row() const { return (std::size_t{width_} + 7) / 8; }

  void pack_row(std::uint32_t y, std::uint8_t* out) {
    const std::uint32_t source_y = resized_ ? nearest_source_index(y, image_.height, height_) : y;
    const std::size_t stride = std::size_t{image_.width} * image_.channels;
    rule_(image_.pixels.data() + stride * source_y, image_.width, source_mono_.data());
    if (!resized_) {
      pack_dots<Black::WHEN_ZERO>(source_mono_.data(), width_, out);
      return;
    }
    // A fitted row is a whole number of bytes: each takes its eight sampled
    // dots straight from the source row, with no fitted row in between.
    const std::uint32_t* columns = columns_.data();
    const std::uint8_t* source = source_mono_.data();
    for (std::size_t k = 0, n = width_ / 8; k < n; ++k, columns += 8) {
      unsigned byte = 0;
      for (int dot = 0; dot < 8; ++dot) byte = byte << 1 | (source[columns[dot]] == 0 ? 1u : 0u);
      out[k] = static_cast<std::uint8_t>(byte);
    }
  }

 private:
  const Image& image_;
  PixelRule rule_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool resized_ = false;
  std::vector<std::uint32_t> columns_;
  PixelBuffer source_mono_;
};

}  // namespace

tl::expected<std::size_t, std::string> raster_row_bytes(std::size_t width) {
  const std::size_t bytes = width / 8 + (width % 8 != 0 ? 1 : 0);
  if (bytes > MAX_RASTER_ROW_BYTES) {
    return tl::make_unexpected(fmt::format(
        "a raster row of {} pixels needs {} bytes, more than the {} bytes a raster command can "
        "carry",
        width, bytes, MAX_RASTER_ROW_BYTES));
  }
  return bytes;
}

BlackGrid image_to_black_grid(const Image& image) {
  BlackGrid grid;
  grid.width = image.width;
  grid.height = image.height;
  grid.cells.resize(std::size_t{image.width} * image.height);
  black_grid_rule(image.channels)(image.pixels.data(), grid.cells.size(), grid.cells.data());
  return grid;
}

std::uint8_t composite_over_white(std::uint8_t channel, std::uint8_t alpha) {
  // The formula with its clamp, as the layouts' shortened form must match it.
  const float a = static_cast<float>(alpha) / 255.0f;
  const float v = static_cast<float>(channel) * a + (1.0f - a) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

MonoImage image_to_mono_bits(const Image& image) {
  MonoImage mono{image.width, image.height, {}};
  const std::size_t count = std::size_t{image.width} * image.height;
  mono.pixels.resize(count);
  mono_rule(image.channels)(image.pixels.data(), count, mono.pixels.data());
  return mono;
}

Image fit_to_raster_width(const Image& image) {
  const std::uint32_t width = fitted_width(image.width);
  if (width == image.width) return image;
  const auto height = static_cast<std::uint32_t>(std::uint64_t{image.height} * width / image.width);
  return resize_nearest(image, width, height);
}

void pack_black_row(const std::uint8_t* black, std::size_t width, std::uint8_t* out) {
  pack_dots<Black::WHEN_NONZERO>(black, width, out);
}

tl::expected<std::string, std::string> bitmap_to_escpos_raster(const BlackGrid& grid) {
  std::string document("\x1B\x40", 2);
  if (grid.empty()) return document;

  const auto bytes_per_row = raster_row_bytes(grid.width);
  if (!bytes_per_row) return tl::make_unexpected(bytes_per_row.error());
  common::report(fmt::format("Converting bitmap: {}x{} pixels", grid.width, grid.height));
  common::report(fmt::format("Bytes per line: {}", *bytes_per_row));

  document.reserve(2 + 12 + std::size_t{grid.height} * (8 + *bytes_per_row) + 6);
  document.append("\x1B\x61\x00\x1B\x6C\x00\x1B\x51\x00\x0A\x0A\x0A", 12);
  for (std::uint32_t y = 0; y < grid.height; ++y) {
    append_raster_header(document, *bytes_per_row, 1);
    const std::size_t at = document.size();
    document.resize(at + *bytes_per_row);
    pack_black_row(grid.row(y), grid.width, reinterpret_cast<std::uint8_t*>(document.data() + at));
  }
  document.append("\x0A\x0A\x0A\x1D\x56\x00", 6);
  common::report(fmt::format("Generated {} bytes of ESC/POS commands", document.size()));
  return document;
}

void raster_in_bands(const Image& image, std::string& document) {
  FittedRows rows(image);
  const std::size_t bytes_per_row = rows.bytes_per_row();
  document.append("\x1B\x40", 2);
  for (std::uint32_t top = 0; top < rows.height(); top += RASTER_BAND_ROWS) {
    const std::uint32_t band = std::min(RASTER_BAND_ROWS, rows.height() - top);
    append_raster_header(document, bytes_per_row, band);
    const std::size_t at = document.size();
    document.resize(at + band * bytes_per_row);
    auto* out = reinterpret_cast<std::uint8_t*>(document.data() + at);
    for (std::uint32_t i = 0; i < band; ++i) rows.pack_row(top + i, out + i * bytes_per_row);
  }
  document.append("\x1B\x64\x03\x1D\x56\x00", 6);
}

std::string raster_by_rows(const Image& image) {
  FittedRows rows(image);
  const std::size_t bytes_per_row = rows.bytes_per_row();
  std::string document("\x1B\x40\x1B\x21\x00\x1B\x61\x00", 8);
  document.reserve(8 + rows.height() * (8 + bytes_per_row) + 6);
  for (std::uint32_t y = 0; y < rows.height(); ++y) {
    append_raster_header(document, bytes_per_row, 1);
    const std::size_t at = document.size();
    document.resize(at + bytes_per_row);
    rows.pack_row(y, reinterpret_cast<std::uint8_t*>(document.data() + at));
  }
  document.append("\x1B\x64\x03\x1D\x56\x00", 6);
  return document;
}

}  // namespace kestrovane::printing
