/*
 * Checks the path from an image to the bytes a receipt printer is sent: fit to a width of whole
 * bytes, decide black or white for each dot, pack the dots into raster commands. Two black rules
 * are in play and differ on transparency: image_to_black_grid ignores alpha, while
 * image_to_mono_bits lays the pixel over white first. Both are held against plain restatements
 * over large sets of colours, and the layouts against literal hex or a document packed by hand.
 * The log is shared between tests, so those that read it reset it first.
 */
#include "printing/image_raster.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/log.h"
#include "printing/hex_text.h"
#include "support/escpos_reader.h"

namespace kestrovane::printing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using testing::hex;

// The length of `pixel` sets the channel count, so the same helper makes grey, grey and alpha, RGB
// and RGBA images.
Image solid(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel) {
  Image image{width, height, static_cast<std::uint8_t>(pixel.size()), {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  }
  return image;
}

struct PixelCase {
  std::vector<std::uint8_t> pixel;
  bool black;
  const char* what;
};

// Black means 299r + 587g + 114b below 180000. The weights add up to 1000, so grey 180 lands
// exactly on the bound and stays white, and pure green, 587 x 255 = 149685, is black.
TEST(BlackGridRule, ThresholdsTheIntegerLumaAndIgnoresAlpha) {
  const PixelCase cases[] = {
      {{180, 180, 180}, false, "grey 180 sums to exactly 180000"},
      {{179, 179, 179}, true, "grey 179"},
      {{128, 128, 128}, true, "mid grey"},
      {{0, 255, 0}, true, "pure green sums to 149685"},
      {{255, 0, 0}, true, "pure red"},
      {{255, 255, 255}, false, "white"},
      {{0, 0, 0, 0}, true, "transparent black keeps its black"},
      {{255, 255, 255, 0}, false, "transparent white"},
      {{179}, true, "grey image"},
      {{200, 0}, false, "grey and alpha image"},
  };
  for (const auto& c : cases) {
    const BlackGrid grid = image_to_black_grid(solid(2, 1, c.pixel));
    ASSERT_EQ(grid.height, 1u) << c.what;
    EXPECT_THAT(grid.cells, ElementsAre(c.black, c.black)) << c.what;
  }
}

// Every grey as a grey image (pixel i is grey i), and every grey at every
// alpha as a grey and alpha image (pixel i: grey i % 256, alpha i / 256).
std::pair<Image, Image> every_grey() {
  Image grey{256, 1, 1, {}};
  Image grey_alpha{256, 256, 2, {}};
  for (unsigned i = 0; i < 256 * 256; ++i) {
    if (i < 256) grey.pixels.push_back(static_cast<std::uint8_t>(i));
    grey_alpha.pixels.push_back(static_cast<std::uint8_t>(i & 255));
    grey_alpha.pixels.push_back(static_cast<std::uint8_t>(i >> 8));
  }
  return {std::move(grey), std::move(grey_alpha)};
}

// Every colour in each of the four pixel forms; alpha, where there is one,
// takes every value too and must not matter.
TEST(BlackGridRule, AgreesWithTheIntegerSumOnEveryColourInEveryForm) {
  const auto black = [](unsigned r, unsigned g, unsigned b) {
    return 299 * r + 587 * g + 114 * b < 180000;
  };
  // One picture per green level, with red and blue running over its 65,536 pixels. The buffers are
  // reused, so the sixteen million colours are never in memory at once.
  Image rgb{256, 256, 3, PixelBuffer(256 * 256 * 3)};
  Image rgba{256, 256, 4, PixelBuffer(256 * 256 * 4)};
  for (unsigned g = 0; g < 256; ++g) {
    for (unsigned i = 0; i < 256 * 256; ++i) {
      const std::uint8_t pixel[] = {static_cast<std::uint8_t>(i & 255),
                                    static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(i >> 8),
                                    static_cast<std::uint8_t>(i * 7 + g)};
      std::copy(pixel, pixel + 3, &rgb.pixels[i * 3]);
      std::copy(pixel, pixel + 4, &rgba.pixels[i * 4]);
    }
    for (const Image* image : {&rgb, &rgba}) {
      const BlackGrid grid = image_to_black_grid(*image);
      for (unsigned i = 0; i < 256 * 256; ++i) {
        // A plain comparison, so the assertion runs on a mismatch alone; the loop passes here over
        // 33 million times. The unary plus below prints the channel count as a number, not a
        // character.
        if ((grid.cells[i] != 0) != black(i & 255, g, i >> 8)) {
          FAIL() << +image->channels << " channels: " << (i & 255) << " " << g << " " << (i >> 8);
        }
      }
    }
  }
  const auto [grey, grey_alpha] = every_grey();
  for (const Image* image : {&grey, &grey_alpha}) {
    const BlackGrid grid = image_to_black_grid(*image);
    for (unsigned i = 0; i < grid.cells.size(); ++i) {
      const unsigned c = i & 255;
      ASSERT_EQ(grid.cells[i] != 0, black(c, c, c)) << +image->channels << " channels: " << c;
    }
  }
}

// The bound here is luma 128 after compositing, so the two rules part on the same pixel:
// transparent black is white here and black in the grid, and opaque green at 149 is white here but
// black there.
TEST(MonoRule, LaysThePixelOverWhiteThenThresholdsTheFloatLuma) {
  const PixelCase cases[] = {
      {{128, 128, 128, 255}, false, "opaque grey 128 has luma 128"},
      {{127, 127, 127, 255}, true, "opaque grey 127"},
      {{0, 255, 0, 255}, false, "opaque green has luma 149"},
      {{255, 0, 0, 255}, true, "opaque red has luma 76"},
      {{0, 0, 0, 0}, false, "transparent black"},
      {{255, 0, 0, 0}, false, "transparent red"},
      {{0, 0, 0, 128}, true, "black at alpha 128"},
      {{0, 0, 0, 255}, true, "opaque black"},
      {{127, 127, 127}, true, "RGB without alpha is opaque"},
      {{128}, false, "grey image"},
      {{0, 0}, false, "grey image, transparent"},
  };
  for (const auto& c : cases) {
    const MonoImage mono = image_to_mono_bits(solid(3, 2, c.pixel));
    EXPECT_EQ(mono.width, 3u);
    EXPECT_EQ(mono.height, 2u);
    EXPECT_THAT(mono.pixels, Each(c.black ? 0 : 255)) << c.what;
  }
}

// The rule as written, one pixel at a time.
bool reference_black(unsigned r, unsigned g, unsigned b, unsigned a) {
  // Stays in single precision with the steps in this order, because results near the bound depend
  // on how each step rounds.
  const float alpha = static_cast<float>(a) / 255.0f;
  const auto over_white = [alpha](unsigned c) {
    const float v = static_cast<float>(c) * alpha;
    const float w = (1.0f - alpha) * 255.0f;
    // Each composited channel is cut down to a whole number before it is weighted.
    return static_cast<float>(static_cast<unsigned>(std::clamp(v + w, 0.0f, 255.0f)));
  };
  const float green = 0.587f * over_white(g);
  const float red = 0.299f * over_white(r);
  const float blue = 0.114f * over_white(b);
  // Green and red are added first; another order can round differently.
  const float luma = std::clamp((green + red) + blue, 0.0f, 255.0f);
  return static_cast<unsigned>(luma) < 128;
}

TEST(MonoRule, AgreesWithTheFormulaOnEveryOpaqueColour) {
  Image image{256, 256, 3, PixelBuffer(256 * 256 * 3)};
  for (unsigned g = 0; g < 256; ++g) {
    for (unsigned i = 0; i < 256 * 256; ++i) {
      image.pixels[i * 3] = static_cast<std::uint8_t>(i & 255);
      image.pixels[i * 3 + 1] = static_cast<std::uint8_t>(g);
      image.pixels[i * 3 + 2] = static_cast<std::uint8_t>(i >> 8);
    }
    const MonoImage mono = image_to_mono_bits(image);
    for (unsigned i = 0; i < 256 * 256; ++i) {
      if ((mono.pixels[i] == 0) != reference_black(i & 255, g, i >> 8, 255)) {
        FAIL() << "rgb " << (i & 255) << " " << g << " " << (i >> 8);
      }
    }
  }
}

TEST(MonoRule, AgreesWithTheFormulaAtEveryAlpha) {
  Image image{256, 64, 4, {}};
  for (unsigned a = 0; a < 256; ++a) {
    // Clearing empties the pixels and leaves the 256 x 64 size, so the refill must give exactly
    // that many.
    image.pixels.clear();
    for (unsigned i = 0; i < 256 * 64; ++i) {
      // Greys and a spread of colours at this alpha.
      const auto c = static_cast<std::uint8_t>(i & 255);
      // Mixes row and column into a green that varies apart from red and blue; row 1, column 2
      // gives 37 + 22 = 59. The top row stays grey.
      const auto k = static_cast<std::uint8_t>((i >> 8) * 37 + c * 11);
      image.pixels.insert(image.pixels.end(),
                          {c, i < 256 ? c : k, c, static_cast<std::uint8_t>(a)});
    }
    const MonoImage mono = image_to_mono_bits(image);
    for (unsigned i = 0; i < 256 * 64; ++i) {
      const std::uint8_t* p = &image.pixels[i * 4];
      if ((mono.pixels[i] == 0) != reference_black(p[0], p[1], p[2], p[3])) {
        FAIL() << "rgba " << +p[0] << " " << +p[1] << " " << +p[2] << " " << +p[3];
      }
    }
  }
}

TEST(MonoRule, AgreesWithTheFormulaOnEveryGreyAtEveryAlpha) {
  const auto [grey, grey_alpha] = every_grey();
  const MonoImage opaque = image_to_mono_bits(grey);
  for (unsigned c = 0; c < 256; ++c) {
    ASSERT_EQ(opaque.pixels[c] == 0, reference_black(c, c, c, 255)) << "grey " << c;
  }
  const MonoImage mono = image_to_mono_bits(grey_alpha);
  for (unsigned i = 0; i < 256 * 256; ++i) {
    const unsigned c = i & 255, a = i >> 8;
    ASSERT_EQ(mono.pixels[i] == 0, reference_black(c, c, c, a)) << "grey " << c << " alpha " << a;
  }
}

TEST(MonoRule, CompositeFollowsTheSinglePrecisionFormula) {
  // 0 * (128 / 255) + (1 - 128 / 255) * 255 is 126.99999 in single precision,
  // which truncates to 126 (not the 127 exact arithmetic would give).
  EXPECT_EQ(composite_over_white(0, 128), 126);
  EXPECT_EQ(composite_over_white(0, 0), 255);
  EXPECT_EQ(composite_over_white(77, 255), 77);
  EXPECT_EQ(composite_over_white(200, 0), 255);
}

// An image whose red channel holds the column and green the row.
Image coordinates(std::uint32_t width, std::uint32_t height) {
  // Each pixel names its source, so a sampling test can read back where it came from. The values
  // wrap at 256, so larger images repeat.
  Image image{width, height, 3, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixels.push_back(static_cast<std::uint8_t>(x));
      image.pixels.push_back(static_cast<std::uint8_t>(y));
      image.pixels.push_back(0);
    }
  }
  return image;
}

TEST(FitToRasterWidth, CapsAt512DotsInMultiplesOf8AndScalesTheHeightDown) {
  struct Case {
    std::uint32_t width, height, fitted_width, fitted_height;
  };
  // Widths over 512 become 512 and others drop to a multiple of 8; the height follows the same
  // ratio, rounded down. 100 x 512 / 513 is 99.8, so 99; 50 x 96 / 100 is 48. A width of 7 falls
  // to 0 and takes the height with it, and 3 x 512 / 2000 falls to a height of 0.
  const Case cases[] = {
      {512, 40, 512, 40}, {513, 100, 512, 99}, {100, 50, 96, 48},
      {8, 5, 8, 5},       {7, 5, 0, 0},        {2000, 3, 512, 0},
  };
  for (const auto& c : cases) {
    const Image fitted = fit_to_raster_width(coordinates(c.width, c.height));
    EXPECT_EQ(fitted.width, c.fitted_width) << c.width << "x" << c.height;
    EXPECT_EQ(fitted.height, c.fitted_height) << c.width << "x" << c.height;
    EXPECT_EQ(fitted.pixels.size(), std::size_t{c.fitted_width} * c.fitted_height * 3);
  }
}

TEST(FitToRasterWidth, SamplesTheNearestSourcePixel) {
  const Image source = coordinates(100, 50);
  const Image fitted = fit_to_raster_width(source);
  ASSERT_EQ(fitted.width, 96u);
  ASSERT_EQ(fitted.height, 48u);
  // Red and green of a fitted pixel are the source column and row.
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * fitted.width + x) * 3;
    return std::pair<int, int>(fitted.pixels[i], fitted.pixels[i + 1]);
  };
  // floor((x + 0.5) * 100 / 96) and floor((y + 0.5) * 50 / 48).
  EXPECT_EQ(at(0, 0), std::pair(0, 0));
  // 47.5 x 100 / 96 is 49.48 and 23.5 x 50 / 48 is 24.48.
  EXPECT_EQ(at(47, 23), std::pair(49, 24));
  EXPECT_EQ(at(95, 47), std::pair(99, 49));
  // Unchanged width: the very same pixels.
  EXPECT_EQ(fit_to_raster_width(coordinates(512, 3)).pixels, coordinates(512, 3).pixels);
}

BlackGrid grid_of(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  return BlackGrid(width, height, value);
}

// A grid of `rows` equal rows.
BlackGrid grid_of_row(const std::vector<std::uint8_t>& row, std::uint32_t rows) {
  BlackGrid grid(static_cast<std::uint32_t>(row.size()), rows);
  for (std::uint32_t y = 0; y < rows; ++y) std::copy(row.begin(), row.end(), grid.row(y));
  return grid;
}

TEST(BitmapToEscposRaster, GoldenOnePixelDocumentAndItsMessages) {
  common::reset_log_for_tests();
  // 2 bytes of initialisation, 12 of setup and line feeds, one raster command of 8 header bytes
  // and 1 data byte, then three feeds and the cut: 2 + 12 + 9 + 6 = 29. The tests below lean on
  // these sizes when they slice at 14 and leave off the last 6.
  const std::string document = *bitmap_to_escpos_raster(grid_of(1, 1, 1));
  EXPECT_EQ(hex(document),
            "1B 40 1B 61 00 1B 6C 00 1B 51 00 0A 0A 0A 1D 76 30 00 01 00 01 00 80 0A 0A 0A 1D 56 "
            "00");
  const auto lines = common::latest_log_lines();
  ASSERT_EQ(lines.size(), 3u);
  // The start of a line, up to the bracket, is left out of the comparison.
  EXPECT_TRUE(lines[0].ends_with("] Converting bitmap: 1x1 pixels"));
  EXPECT_TRUE(lines[1].ends_with("] Bytes per line: 1"));
  EXPECT_TRUE(lines[2].ends_with("] Generated 29 bytes of ESC/POS commands"));
}

TEST(BitmapToEscposRaster, PacksRowsMostSignificantBitFirst) {
  struct Case {
    std::vector<std::uint8_t> row;
    const char* header_and_data;
  };
  // Twelve dots take two bytes and the last four bits stay 0: FF F0. In the third row dots 0, 7, 9
  // and 10 are set, giving 10000001 01100000, or 81 60.
  const Case cases[] = {
      {{1}, "1D 76 30 00 01 00 01 00 80"},
      {std::vector<std::uint8_t>(12, 1), "1D 76 30 00 02 00 01 00 FF F0"},
      {{1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0}, "1D 76 30 00 02 00 01 00 81 60"},
  };
  for (const auto& c : cases) {
    const std::string document = *bitmap_to_escpos_raster(grid_of_row(c.row, 2));
    const std::string row = hex(testing::hex_bytes(c.header_and_data));
    // Past the 14 leading bytes and short of the 6 at the end. Two equal rows give two commands of
    // one row each, not one command of two.
    EXPECT_EQ(hex(document.substr(14, document.size() - 20)), row + " " + row);
  }
  const std::string wide = *bitmap_to_escpos_raster(grid_of(512, 1, 0));
  EXPECT_EQ(hex(wide.substr(14, 8)), "1D 76 30 00 40 00 01 00");
  EXPECT_EQ(wide.size(), 2 + 12 + (8 + 64) + 6u);
}

TEST(BitmapToEscposRaster, WritesBytesPerRowLowByteFirst) {
  // 2000 dots are 250 bytes, FA 00. 2048 are 256, the first count to need the high byte: 00 01.
  const std::pair<std::size_t, const char*> cases[] = {
      {2000, "1D 76 30 00 FA 00 01 00"},
      {2048, "1D 76 30 00 00 01 01 00"},
  };
  for (const auto& [width, header] : cases) {
    const std::string document = *bitmap_to_escpos_raster(grid_of(width, 2, 1));
    EXPECT_EQ(hex(document.substr(14, 8)), header) << width;
    EXPECT_EQ(document.size(), 2 + 12 + 2 * (8 + (width + 7) / 8) + 6) << width;
  }
}

TEST(BitmapToEscposRaster, EmptyGridsGiveOnlyTheInitialisation) {
  common::reset_log_for_tests();
  EXPECT_EQ(hex(*bitmap_to_escpos_raster({})), "1B 40");
  EXPECT_EQ(hex(*bitmap_to_escpos_raster(grid_of(0, 2, 1))), "1B 40");
  EXPECT_TRUE(common::latest_log_lines().empty());
}

TEST(BitmapToEscposRaster, RefusesRowsWiderThanTheCommandsByteCount) {
  // 65,535 bytes a row is the most the two count bytes say; one pixel more
  // needs a 65,536th byte, which would go out as a count of 0.
  common::reset_log_for_tests();
  const auto widest = bitmap_to_escpos_raster(grid_of(524'280, 1, 1));
  ASSERT_TRUE(widest) << widest.error();
  EXPECT_EQ(hex(widest->substr(14, 8)), "1D 76 30 00 FF FF 01 00");
  // Drops the lines of the conversion that went through, so the check at the end speaks for the
  // refused ones alone.
  common::reset_log_for_tests();
  for (const std::uint32_t width : {524'281u, 600'000u}) {
    const auto refused = bitmap_to_escpos_raster(grid_of(width, 1, 1));
    ASSERT_FALSE(refused) << width;
    EXPECT_EQ(refused.error(),
              fmt::format("a raster row of {} pixels needs {} bytes, more than the "
                          "65535 bytes a raster command can carry",
                          width, (width + 7) / 8));
  }
  EXPECT_TRUE(common::latest_log_lines().empty());
}

// The header rows of every raster command in a document, as "xL xH yL yH".
std::vector<std::string> raster_headers(const std::string& document) {
  std::vector<std::string> headers;
  // The pattern ends in a zero byte, so the length 4 is passed; as a plain C string it would stop
  // at three.
  for (std::size_t at = document.find("\x1D\x76\x30\x00", 0, 4); at != std::string::npos;) {
    const auto* h = reinterpret_cast<const unsigned char*>(document.data() + at + 4);
    headers.push_back(hex(document.substr(at + 4, 4)));
    // Bytes a row times rows, read from the header. The search resumes past the 8 header bytes and
    // this data, so dots that happen to look like a command are not taken for one. 01 00 18 00
    // skips 8 + 24.
    const std::size_t data = std::size_t{h[0] + 256u * h[1]} * (h[2] + 256u * h[3]);
    at = document.find("\x1D\x76\x30\x00", at + 8 + data, 4);
  }
  return headers;
}

TEST(RasterInBands, CutsTheRowsIntoBandsOf24) {
  struct Case {
    std::uint32_t rows;
    std::vector<std::string> headers;
  };
  // 50 rows are 24 + 24 + 2; an exact multiple leaves no empty band behind.
  const Case cases[] = {
      {50, {"01 00 18 00", "01 00 18 00", "01 00 02 00"}},
      {24, {"01 00 18 00"}},
      {25, {"01 00 18 00", "01 00 01 00"}},
  };
  for (const auto& c : cases) {
    std::string document;
    raster_in_bands(solid(8, c.rows, {0, 0, 0}), document);
    EXPECT_EQ(raster_headers(document), c.headers) << c.rows;
    EXPECT_EQ(document.size(), 2 + c.headers.size() * 8 + c.rows + 6u);
    EXPECT_EQ(hex(document.substr(0, 2)), "1B 40");
    // The tail feeds three lines and cuts.
    EXPECT_EQ(hex(document.substr(document.size() - 6)), "1B 64 03 1D 56 00");
  }
}

TEST(RasterInBands, AppendsToTheDocumentGiven) {
  std::string document = "x";
  // Black in columns 0 to 2 of 10; fitted to 8 x 4, the dots sample columns
  // 0, 1, 3, 4, 5, 6, 8 and 9.
  Image image{10, 5, 4, {}};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 10; ++x) {
      const std::uint8_t v = x < 3 ? 0 : 255;
      image.pixels.insert(image.pixels.end(), {v, v, v, 255});
    }
  }
  raster_in_bands(image, document);
  // The x survives as 78. Sampled columns 0 and 1 are black, so each of the 4 rows is 11000000, or
  // C0, and they fit in one band.
  EXPECT_EQ(hex(document), "78 1B 40 1D 76 30 00 01 00 04 00 C0 C0 C0 C0 1B 64 03 1D 56 00");
}

TEST(RasterByRows, OneCommandPerRowAfterFittingAndTheMonoRule) {
  Image image{16, 2, 4, {}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Row 0: opaque black on the left half; row 1: transparent black everywhere.
      const std::uint8_t alpha = (y == 0 && x < 8) ? 255 : 0;
      image.pixels.insert(image.pixels.end(), {0, 0, 0, alpha});
    }
  }
  // Sixteen dots fit as they are. The opaque half gives FF, and the row that is white throughout
  // is still sent, as 00 00.
  EXPECT_EQ(hex(raster_by_rows(image)),
            "1B 40 1B 21 00 1B 61 00 "
            "1D 76 30 00 02 00 01 00 FF 00 "
            "1D 76 30 00 02 00 01 00 00 00 "
            "1B 64 03 1D 56 00");
}

// The rows layout spelled out from the public steps: fit, mono rule, then
// each row packed dot by dot.
std::string rows_layout_by_hand(const Image& image) {
  const MonoImage mono = image_to_mono_bits(fit_to_raster_width(image));
  const std::size_t bytes = (mono.width + 7) / 8;
  std::string document("\x1B\x40\x1B\x21\x00\x1B\x61\x00", 8);
  for (std::uint32_t y = 0; y < mono.height; ++y) {
    document.append("\x1D\x76\x30\x00", 4);
    document += static_cast<char>(bytes % 256);
    document += static_cast<char>(bytes / 256);
    document.append("\x01\x00", 2);
    std::string row(bytes, '\0');
    for (std::uint32_t x = 0; x < mono.width; ++x) {
      if (mono.pixels[std::size_t{y} * mono.width + x] == 0) {
        // Dot 0 is the highest bit: dot 10 sets 0x20 in byte 1.
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      }
    }
    document += row;
  }
  document.append("\x1B\x64\x03\x1D\x56\x00", 6);
  return document;
}

// The layout made in one call is compared with the separate steps done one after the other, on
// noise in each channel, alpha included.
TEST(FittedLayouts, MatchFittingThenTheMonoRuleThenPacking) {
  std::uint32_t seed = 7;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 23);
  };
  for (std::uint8_t channels : {1, 2, 3, 4}) {
    // 700 x 40 shrinks to 512 x 29, 512 x 30 stays as it is, and 203 x 17 drops to 200 x 16.
    for (const auto& [width, height] :
         {std::pair<std::uint32_t, std::uint32_t>{700, 40}, {512, 30}, {203, 17}}) {
      Image image{width, height, channels, {}};
      for (std::size_t i = 0; i < std::size_t{width} * height * channels; ++i) {
        image.pixels.push_back(next());
      }
      EXPECT_EQ(hex(raster_by_rows(image)), hex(rows_layout_by_hand(image)))
          << +channels << " channels, " << width << " wide";
    }
  }
}

TEST(FittedLayouts, ImagesThatFitToNothingSendNoRaster) {
  // The first fits to no width, the second to no height, and the third is empty from the start.
  for (const Image& image : {solid(7, 5, {0, 0, 0}), solid(2000, 3, {0, 0, 0}), Image{}}) {
    std::string bands;
    raster_in_bands(image, bands);
    // The setup and the feed and cut still go out, with no raster command between them.
    EXPECT_EQ(hex(bands), "1B 40 1B 64 03 1D 56 00");
    EXPECT_EQ(hex(raster_by_rows(image)), "1B 40 1B 21 00 1B 61 00 1B 64 03 1D 56 00");
  }
}

}  // namespace
}  // namespace kestrovane::printing
