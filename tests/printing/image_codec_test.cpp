#include "printing/image_codec.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/sample_images.h"

namespace kestrovane::printing {
namespace {

using testing::RawImage;

// Two pixels: opaque red, then transparent black.
RawImage red_then_clear() {
  return RawImage{2, 1, 4, {255, 0, 0, 255, 0, 0, 0, 0}};
}

TEST(DecodeImage, RecognisesEachFormatByItsSignature) {
  struct Case {
    const char* format;
    std::string bytes;
    std::uint32_t width, height;
    std::uint8_t channels;
  };
  const RawImage grey = testing::solid_image(5, 3, {90});
  const RawImage rgb = testing::solid_image(4, 6, {10, 200, 30});
  const Case cases[] = {
      {"PNG RGBA", testing::encode_png(red_then_clear()), 2, 1, 4},
      {"PNG grey", testing::encode_png(grey), 5, 3, 1},
      {"BMP", testing::encode_bmp(rgb), 4, 6, 3},
      {"JPEG", testing::encode_jpeg(rgb), 4, 6, 3},
      {"JPEG grey", testing::encode_jpeg(grey), 5, 3, 1},
      {"GIF", testing::tiny_transparent_gif(), 1, 1, 4},
      {"WebP RGBA", testing::encode_webp_lossless(red_then_clear()), 2, 1, 4},
      {"WebP RGB", testing::encode_webp_lossless(rgb), 4, 6, 3},
  };
  for (const auto& c : cases) {
    auto image = decode_image(c.bytes);
    ASSERT_TRUE(image) << c.format << ": " << image.error();
    EXPECT_EQ(image->width, c.width) << c.format;
    EXPECT_EQ(image->height, c.height) << c.format;
    EXPECT_EQ(image->channels, c.channels) << c.format;
    EXPECT_EQ(image->pixels.size(), std::size_t{c.width} * c.height * c.channels) << c.format;
  }
}

TEST(DecodeImage, KeepsLosslessPixelsAndTheColourUnderTransparency) {
  for (const std::string& bytes :
       {testing::encode_png(red_then_clear()), testing::encode_webp_lossless(red_then_clear())}) {
    auto image = decode_image(bytes);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixels, red_then_clear().pixels);
  }
}

TEST(DecodeImage, RefusesWhatItCannotDecode) {
  const std::string png = testing::encode_png(red_then_clear());
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "hello, not an image"},
      {"PNG signature only", png.substr(0, 8)},
      {"truncated PNG", png.substr(0, png.size() / 2)},
      {"WebP signature only", "RIFF\x10\0\0\0WEBPVP8 "},
  };
  for (const auto& [what, bytes] : cases) {
    auto image = decode_image(bytes);
    EXPECT_FALSE(image) << what;
    if (!image) {
      EXPECT_FALSE(image.error().empty()) << what;
    }
  }
  EXPECT_EQ(decode_image("hello").error(), "the image format could not be determined");
}

// A PNG whose header claims a size without the pixels to match.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string png = testing::encode_png(red_then_clear());
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  return png;
}

TEST(DecodeImage, RefusesHugeImagesBeforeDecodingThem) {
  // The codec's own header check already refuses sizes past what it can address.
  EXPECT_FALSE(decode_image(png_claiming(100000, 100000)));
  EXPECT_EQ(decode_image(png_claiming(5000, 4001)).error(),
            "image of 5000x4001 pixels exceeds the limit of 20000000 pixels");
  // Within the limit the header passes and the missing pixels are the error.
  auto within = decode_image(png_claiming(5000, 4000));
  ASSERT_FALSE(within);
  EXPECT_EQ(within.error().find("exceeds"), std::string::npos) << within.error();
}

// A JPEG with a second, bogus Huffman table in front: its code counts add up
// to 300, more than the 256 symbols a table can hold.
std::string jpeg_with_oversized_huffman_table() {
  const std::string jpeg = testing::encode_jpeg(testing::solid_image(8, 8, {0, 0, 0}));
  std::string table("\xFF\xC4", 2);
  const std::size_t symbols = 300;
  const std::size_t length = 2 + 1 + 16 + symbols;
  table += static_cast<char>(length >> 8);
  table += static_cast<char>(length & 0xFF);
  table += '\x00';  // DC table 0
  for (int bits = 0; bits < 16; ++bits) table += static_cast<char>(bits < 15 ? 20 : 0);
  table.append(symbols, '\x01');
  return jpeg.substr(0, 2) + table + jpeg.substr(2);
}

// The cut-off point of a JPEG: its scan header and the first bytes after it.
std::string jpeg_with_short_scan() {
  const std::string jpeg = testing::encode_jpeg(testing::solid_image(64, 64, {0, 0, 0}));
  const std::size_t scan = jpeg.find("\xFF\xDA");
  const std::size_t header = static_cast<std::size_t>(static_cast<unsigned char>(jpeg.at(scan + 2)))
                                 << 8 |
                             static_cast<unsigned char>(jpeg.at(scan + 3));
  return jpeg.substr(0, scan + 2 + header + 4);
}

TEST(DecodeImage, RefusesDamagedJpegs) {
  const std::pair<const char*, std::string> cases[] = {
      {"Huffman table of 300 codes", jpeg_with_oversized_huffman_table()},
      {"scan cut short", jpeg_with_short_scan()},
  };
  for (const auto& [what, bytes] : cases) {
    auto image = decode_image(bytes);
    ASSERT_FALSE(image) << what;
    EXPECT_TRUE(image.error().starts_with("invalid image: ")) << what << ": " << image.error();
  }
}

TEST(DecodeImage, JpegComponentsThatNoScanCoversComeOutNeutral) {
  // A grey JPEG whose frame header is made to announce three components
  // while its one scan still carries the first alone: the two colour
  // components are never decoded, so they must read as "no colour", and
  // every pixel as the grey of the scan.
  const std::string grey = testing::encode_jpeg(testing::solid_image(16, 16, {90}));
  const std::size_t frame = grey.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  std::string header = grey.substr(frame, 2 + 11);
  header[3] = 17;  // length
  header[9] = 3;   // components
  header += std::string("\x02\x11\x00\x03\x11\x00", 6);
  const std::string jpeg = grey.substr(0, frame) + header + grey.substr(frame + 13);
  auto image = decode_image(jpeg);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->channels, 3);
  for (std::size_t i = 0; i < image->pixels.size(); ++i) {
    ASSERT_NEAR(image->pixels[i], 90, 2) << i;
  }
}

// A BMP of our own: 14-byte file header, 40-byte info header, `palette`
// (B, G, R, 0 each), then `rows` as stored, each padded to 4 bytes.
std::string bmp(std::int32_t width, std::int32_t height, int bpp,
                const std::vector<std::uint8_t>& palette,
                const std::vector<std::vector<std::uint8_t>>& rows) {
  const auto le = [](std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  };
  std::string pixels;
  for (const auto& row : rows) {
    pixels.append(row.begin(), row.end());
    pixels.append((4 - row.size() % 4) % 4, '\0');
  }
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
  std::string out = "BM";
  le(out, offset + static_cast<std::uint32_t>(pixels.size()), 4);
  le(out, 0, 4);
  le(out, offset, 4);
  le(out, 40, 4);
  le(out, static_cast<std::uint32_t>(width), 4);
  le(out, static_cast<std::uint32_t>(height), 4);
  le(out, 1, 2);
  le(out, static_cast<std::uint32_t>(bpp), 2);
  le(out, 0, 4);  // BI_RGB
  le(out, static_cast<std::uint32_t>(pixels.size()), 4);
  le(out, 2835, 4);
  le(out, 2835, 4);
  le(out, static_cast<std::uint32_t>(palette.size() / 4), 4);
  le(out, 0, 4);
  out.append(palette.begin(), palette.end());
  return out + pixels;
}

TEST(DecodeImage, ReadsBmpRowsInTheirStoredOrderAndPaletteIndicesWithinTheTable) {
  const std::vector<std::uint8_t> blue_then_red = {255, 0, 0, 0, 0, 0, 255, 0};
  struct Case {
    const char* what;
    std::string bytes;
    std::uint8_t channels;
    std::vector<std::uint8_t> pixels;  // top row first
  };
  const Case cases[] = {
      {"bottom-up 24-bit",
       bmp(2, 2, 24, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}),
       3,
       {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
      {"top-down 24-bit",
       bmp(2, -2, 24, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}),
       3,
       {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
      // Index 200 lies past the two colours of the table: black, not
      // whatever was in memory.
      {"8-bit, index past the palette",
       bmp(3, 1, 8, blue_then_red, {{0, 1, 200}}),
       3,
       {0, 0, 255, 255, 0, 0, 0, 0, 0}},
      {"1-bit", bmp(3, -1, 1, blue_then_red, {{0b01000000}}), 3, {0, 0, 255, 255, 0, 0, 0, 0, 255}},
      {"32-bit with an unused fourth byte",
       bmp(1, 1, 32, {}, {{10, 20, 30, 0}}),
       4,
       {30, 20, 10, 255}},
      {"32-bit with alpha",
       bmp(2, 1, 32, {}, {{10, 20, 30, 0, 1, 2, 3, 128}}),
       4,
       {30, 20, 10, 0, 3, 2, 1, 128}},
  };
  for (const auto& c : cases) {
    auto image = decode_image(c.bytes);
    ASSERT_TRUE(image) << c.what << ": " << image.error();
    EXPECT_EQ(image->channels, c.channels) << c.what;
    EXPECT_EQ(image->pixels, c.pixels) << c.what;
  }
}

TEST(DecodeImage, RefusesBmpsWhoseHeaderPromisesMoreThanTheBytesHold) {
  const std::string whole = bmp(
      9, -4, 24, {}, std::vector<std::vector<std::uint8_t>>(4, std::vector<std::uint8_t>(27, 0)));
  ASSERT_TRUE(decode_image(whole));
  EXPECT_EQ(decode_image(whole)->height, 4u);
  const std::pair<const char*, std::string> cases[] = {
      {"rows missing", whole.substr(0, whole.size() - 40)},
      {"header cut", whole.substr(0, 30)},
      {"zero width", bmp(0, 1, 24, {}, {{}})},
      {"RLE",
       [&] {
         std::string rle = whole;
         rle[30] = 1;
         return rle;
       }()},
      {"most negative height",
       [&] {
         std::string tall = whole;
         tall[22] = tall[23] = tall[24] = 0;
         tall[25] = static_cast<char>(0x80);
         return tall;
       }()},
  };
  for (const auto& [what, bytes] : cases) {
    auto image = decode_image(bytes);
    EXPECT_FALSE(image) << what;
  }
}

TEST(DecodeImage, GifFirstFrameKeepsTransparentPixelsTransparent) {
  auto image = decode_image(testing::tiny_transparent_gif());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  std::string cut = testing::tiny_transparent_gif();
  EXPECT_FALSE(decode_image(cut.substr(0, cut.size() - 6)));
}

TEST(Conversions, RgbDropsAlphaAndRgbaMakesOpaque) {
  const Image rgba{2, 1, 4, {255, 0, 0, 255, 0, 0, 0, 0}};
  const Image rgb = to_rgb8(rgba);
  EXPECT_EQ(rgb.channels, 3);
  EXPECT_EQ(rgb.pixels, (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 0}));

  const Image grey_alpha{2, 1, 2, {7, 9, 200, 0}};
  EXPECT_EQ(to_rgb8(grey_alpha).pixels, (std::vector<std::uint8_t>{7, 7, 7, 200, 200, 200}));
  EXPECT_EQ(to_rgba8(grey_alpha).pixels, (std::vector<std::uint8_t>{7, 7, 7, 9, 200, 200, 200, 0}));

  const Image grey{1, 1, 1, {42}};
  EXPECT_EQ(to_rgba8(grey).pixels, (std::vector<std::uint8_t>{42, 42, 42, 255}));
  EXPECT_EQ(to_rgba8(rgb).pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(ResizeNearest, EnlargesAndShrinksToTheExactSize) {
  const Image source{2, 2, 1, {1, 2, 3, 4}};
  EXPECT_EQ(resize_nearest(source, 4, 2).pixels,
            (std::vector<std::uint8_t>{1, 1, 2, 2, 3, 3, 4, 4}));
  EXPECT_EQ(resize_nearest(source, 1, 1).pixels, (std::vector<std::uint8_t>{4}));
  EXPECT_TRUE(resize_nearest(source, 0, 0).pixels.empty());
}

}  // namespace
}  // namespace kestrovane::printing
