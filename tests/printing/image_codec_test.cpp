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
