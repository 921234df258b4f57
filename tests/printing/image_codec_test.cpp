/*
 * Exercises decode_image on pictures built in memory: the tests encode or hand-assemble a file,
 * damage it where needed, decode it and compare pixels or error text with what went in. PNG gets
 * the closest look, through filtered rows that are wrapped as a zlib stream, placed in PngParts
 * and written out by png_file, so a case can spoil one layer and leave the others sound. BMP files
 * are laid out byte by byte here, and JPEG ones are patched after encoding. The last tests cover
 * the channel conversions and the nearest-pixel resize.
 */
#include "printing/image_codec.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "printing/png_stream.h"
#include "support/sample_images.h"

namespace kestrovane::printing {
namespace {

using ::testing::ElementsAreArray;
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
    // Rows are packed without padding: 5 x 3 grey is 15 bytes, 4 x 6 RGB is 72.
    EXPECT_EQ(image->pixels.size(), std::size_t{c.width} * c.height * c.channels) << c.format;
  }
}

TEST(DecodeImage, KeepsLosslessPixelsAndTheColourUnderTransparency) {
  for (const std::string& bytes :
       {testing::encode_png(red_then_clear()), testing::encode_webp_lossless(red_then_clear())}) {
    auto image = decode_image(bytes);
    ASSERT_TRUE(image) << image.error();
    EXPECT_THAT(image->pixels, ElementsAreArray(red_then_clear().pixels));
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
  // The header chunk comes first: 8 bytes of signature, 4 of length and 4 of type put the width at
  // offset 16 and the height at 20, both big-endian. 5000 is written as 00 00 13 88. The chunk's
  // checksum stays that of the 2 x 1 picture, so the callers depend on the size being judged
  // without regard to it.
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

// Pixels with flat runs (where the filters' predictors tie) and noise.
std::vector<std::uint8_t> patchy_pixels(std::size_t count, std::uint32_t seed) {
  // About one byte in four is noise, where the generator's top two bits are zero; the others
  // alternate by position between five bytes of 0 and five of 250.
  std::vector<std::uint8_t> pixels(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same pixels on every run.
    seed = seed * 1103515245u + 12345u;
    pixels[i] = (seed >> 30) == 0 ? static_cast<std::uint8_t>(seed >> 16)
                                  : static_cast<std::uint8_t>(i / 5 % 2 == 0 ? 0 : 250);
  }
  return pixels;
}

// Filtering and chunking are choices of the encoder, so the decoded bytes must equal the source in
// every combination of four colour types, two sizes, six filter choices and three chunkings.
TEST(DecodePng, PlainPicturesComeOutAsStoredWhateverTheirFiltersAndChunks) {
  // Each function maps a row number to the filter type byte of that row, 0 to 4 as PNG numbers
  // them; the last entry leaves the choice to cycle_filters.
  const std::pair<const char*, std::function<int(std::uint32_t)>> filters[] = {
      {"none", [](std::uint32_t) { return 0; }},  {"sub", [](std::uint32_t) { return 1; }},
      {"up", [](std::uint32_t) { return 2; }},    {"average", [](std::uint32_t) { return 3; }},
      {"paeth", [](std::uint32_t) { return 4; }}, {"in turn", testing::cycle_filters}};
  std::uint32_t seed = 1;
  for (const int colour_type :
       {testing::PNG_GREY, testing::PNG_GREY_ALPHA, testing::PNG_RGB, testing::PNG_RGBA}) {
    const int channels = testing::png_channels(colour_type);
    for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{1, 1}, {29, 11}}) {
      const auto pixels = patchy_pixels(std::size_t{width} * height * channels, seed++);
      for (const auto& [filter, filter_of] : filters) {
        // One IDAT chunk, one byte a chunk, and chunks that split rows.
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
          const auto what = fmt::format("colour type {}, {}x{}, {}, chunks of {}", colour_type,
                                        width, height, filter, chunk);
          auto image = decode_image(
              testing::filtered_png(pixels, width, height, colour_type, filter_of, chunk));
          ASSERT_TRUE(image) << what << ": " << image.error();
          EXPECT_EQ(image->channels, channels) << what;
          ASSERT_THAT(image->pixels, ElementsAreArray(pixels)) << what;
        }
      }
    }
  }
}

// What a plain PNG of 9 x 6 RGBA pixels becomes when its image data is cut,
// too long, sized for another picture or broken up.
struct PngDamage {
  const char* what;
  std::function<std::string(testing::PngParts&, const std::string& rows)> make;
  const char* error;  // empty: decodes to the picture
};

// The error depends on which layer is wrong: a file that ends early, a damaged stream, or a sound
// stream with too few or too many bytes. The texts are compared whole, so rewording one means
// changing this table.
TEST(DecodePng, ImageDataMustGiveExactlyTheRows) {
  constexpr std::uint32_t WIDTH = 9, HEIGHT = 6;
  // A row starts with its filter byte: 9 x 4 + 1 = 37 bytes, so the six rows take 222.
  constexpr std::size_t ROW = WIDTH * 4 + 1;
  const auto pixels = patchy_pixels(WIDTH * HEIGHT * 4, 77);
  const std::string rows = testing::filtered_rows(pixels, WIDTH, HEIGHT, 4, testing::cycle_filters);
  using testing::png_file;
  using testing::zlib_stream;
  const PngDamage cases[] = {
      {"the file cut inside its image data",
       [](auto& parts, auto&) {
         const std::string file = png_file(parts);
         // find gives the chunk's type, and 4 more bytes reach its data. The chunk's length still
         // names the full stream, so the file ends while the chunk is being read.
         return file.substr(0, file.find("IDAT") + 4 + parts.stream.size() / 2);
       },
       "invalid image: end of stream"},
      {"the file cut in the checksum of its last IDAT chunk",
       [](auto& parts, auto&) {
         const std::string file = png_file(parts);
         return file.substr(0, file.find("IDAT") + 4 + parts.stream.size() + 2);
       },
       "invalid image: end of stream"},
      {"the stream cut inside a whole chunk",
       [](auto& parts, auto&) {
         parts.stream.resize(parts.stream.size() / 2);
         return png_file(parts);
       },
       "invalid image: IDAT stream damaged or cut short"},
      {"a row short",
       [](auto& parts, auto& rows) {
         // Compressing the shortened rows anew gives a stream that is sound in itself, with its
         // own end and checksum; 185 bytes come out where 222 are needed.
         parts.stream = zlib_stream(rows.substr(0, rows.size() - ROW));
         return png_file(parts);
       },
       "invalid image: IDAT stream too short"},
      {"a byte short",
       [](auto& parts, auto& rows) {
         parts.stream = zlib_stream(rows.substr(0, rows.size() - 1));
         return png_file(parts);
       },
       "invalid image: IDAT stream too short"},
      {"a row over",
       [](auto& parts, auto& rows) {
         parts.stream = zlib_stream(rows + rows.substr(0, ROW));
         return png_file(parts);
       },
       "invalid image: IDAT stream too long"},
      {"a byte over",
       [](auto& parts, auto& rows) {
         parts.stream = zlib_stream(rows + '\0');
         return png_file(parts);
       },
       "invalid image: IDAT stream too long"},
      {"a header one row taller than the stream",
       [](auto& parts, auto&) {
         parts.height = HEIGHT + 1;
         return png_file(parts);
       },
       "invalid image: IDAT stream too short"},
      {"a header one pixel narrower than the stream",
       [](auto& parts, auto&) {
         // Eight pixels make rows of 33 bytes, 198 in all, which leaves 24 of the 222 over.
         parts.width = WIDTH - 1;
         return png_file(parts);
       },
       "invalid image: IDAT stream too long"},
      {"another chunk between two IDAT chunks",
       [](auto& parts, auto&) {
         parts.chunk_size = parts.stream.size() / 2 + 1;
         std::string file = png_file(parts);
         // rfind lands on the type of the second chunk; 4 bytes back is its length field, where
         // the chunk starts. PNG wants IDAT chunks next to each other, so the data counts as
         // ending with the first. The explicit length keeps the zero between keyword and text.
         file.insert(file.rfind("IDAT") - 4, testing::png_chunk("tEXt", std::string("k\0v", 3)));
         return file;
       },
       "invalid image: IDAT stream damaged or cut short"},
      {"an unknown filter",
       [](auto& parts, auto& rows) {
         std::string broken = rows;
         // The filter byte of the third row, at offset 74. PNG defines types 0 to 4.
         broken[2 * ROW] = 5;
         parts.stream = zlib_stream(broken);
         return png_file(parts);
       },
       "invalid image: invalid scanline filter"},
      {"a preset dictionary in the zlib header",
       [](auto& parts, auto&) {
         // Sets the dictionary flag, 0x20, then the low check bits, since the two header bytes
         // read as one big-endian number must divide by 31. With a first byte of 0x78, 0x7820 is
         // 30752, a multiple already, so 31 is added: 0x783F is 30783, or 31 x 993. A wrong check
         // would spoil the header for another reason than the dictionary.
         parts.stream[1] = static_cast<char>(0x20 | (31 - (0x78 * 256 + 0x20) % 31));
         return png_file(parts);
       },
       "invalid image: IDAT stream error"},
      // What follows the rows' data is not read, as by the library.
      {"bytes after the end of the stream",
       [](auto& parts, auto&) {
         parts.stream += "more";
         return png_file(parts);
       },
       ""},
      {"no checksum after the stream, no IEND",
       [](auto& parts, auto&) {
         // A zlib stream ends in a 4-byte Adler-32. By then the rows are complete, so its absence
         // does not matter.
         parts.stream.resize(parts.stream.size() - 4);
         parts.after_data.clear();
         return png_file(parts);
       },
       ""},
      {"a damaged chunk after the image data",
       [](auto& parts, auto&) {
         parts.after_data = std::string("\x7F\0\0\0tEXt", 8);
         return png_file(parts);
       },
       ""},
      {"a zlib header that declares a small window",
       [](auto& parts, auto&) {
         // Low nibble 8 is deflate, high nibble 2 a window of 1024 bytes. 0x2800 is 10240, which
         // leaves 10 over a multiple of 31, so the second byte is 21. The rows are just 222 bytes,
         // so no back reference reaches outside the window.
         parts.stream[0] = 0x28;
         parts.stream[1] = static_cast<char>(31 - (0x28 * 256) % 31);
         return png_file(parts);
       },
       ""},
  };
  for (const auto& c : cases) {
    testing::PngParts parts;
    parts.width = WIDTH;
    parts.height = HEIGHT;
    parts.colour_type = testing::PNG_RGBA;
    parts.stream = zlib_stream(rows);
    auto image = decode_image(c.make(parts, rows));
    if (*c.error == '\0') {
      ASSERT_TRUE(image) << c.what << ": " << image.error();
      EXPECT_THAT(image->pixels, ElementsAreArray(pixels)) << c.what;
    } else {
      ASSERT_FALSE(image) << c.what;
      EXPECT_EQ(image.error(), c.error) << c.what;
    }
  }
}

// Pictures on every decoding path, each cut at three points inside its
// image data: none may come out with rows the file did not hold.
TEST(DecodeImage, PicturesCutInsideTheirImageDataAreRefusedOnEveryPath) {
  const testing::RawImage rgba{48, 40, 4, patchy_pixels(48 * 40 * 4, 5)};
  const testing::RawImage rgb{48, 40, 3, patchy_pixels(48 * 40 * 3, 6)};
  const testing::RawImage grey{48, 40, 1, patchy_pixels(48 * 40, 7)};
  // PNG kinds left to the library: palette, 16 bits, interlaced, tRNS;
  // `rows` lists runs of rows as (bytes a row, rows).
  const auto library_png = [](int bit_depth, int colour_type, int interlace, std::string before,
                              const std::vector<std::pair<std::size_t, std::size_t>>& rows) {
    testing::PngParts parts;
    parts.width = 48;
    parts.height = 40;
    parts.bit_depth = bit_depth;
    parts.colour_type = colour_type;
    parts.interlace = interlace;
    parts.before_data = std::move(before);
    std::string raw;
    std::uint32_t seed = 0;
    for (const auto& [row_bytes, count] : rows) {
      for (std::size_t y = 0; y < count; ++y) {
        raw += '\0';
        const auto row = patchy_pixels(row_bytes, seed++);
        raw.append(row.begin(), row.end());
      }
    }
    parts.stream = testing::zlib_stream(raw);
    return testing::png_file(parts);
  };
  std::string palette;
  for (int i = 0; i < 256; ++i) palette += std::string(3, static_cast<char>(i));
  // The seven passes of an interlaced 48 x 40 grey picture.
  const std::vector<std::pair<std::size_t, std::size_t>> passes = {
      {6, 5}, {6, 5}, {12, 5}, {12, 10}, {24, 10}, {24, 20}, {48, 20}};
  struct Case {
    const char* what;
    std::string file;
    std::size_t data_start, data_end;
  };
  const auto png_case = [](const char* what, std::string file) {
    const std::size_t start = file.find("IDAT") + 4;
    // Before the IEND type come its 4-byte length and the checksum of the last IDAT chunk, which
    // are not image data.
    const std::size_t end = file.rfind("IEND") - 8;
    return Case{what, std::move(file), start, end};
  };
  std::vector<Case> cases = {
      png_case("PNG RGBA", testing::encode_png(rgba)),
      png_case("PNG grey", testing::encode_png(grey)),
      png_case("PNG palette", library_png(8, testing::PNG_PALETTE, 0,
                                          testing::png_chunk("PLTE", palette), {{48, 40}})),
      png_case("PNG 16-bit RGB", library_png(16, testing::PNG_RGB, 0, "", {{48 * 6, 40}})),
      png_case("PNG interlaced", library_png(8, testing::PNG_GREY, 1, "", passes)),
      png_case("PNG with a transparent colour",
               library_png(8, testing::PNG_GREY, 0,
                           testing::png_chunk("tRNS", std::string("\0\xFA", 2)), {{48, 40}})),
  };
  const std::string jpeg = testing::encode_jpeg(rgb);
  // FF DA opens the scan header, which is 14 bytes with its marker for three components, so 20
  // lies a little way into the coded data. The last two bytes are the end marker.
  cases.push_back({"JPEG", jpeg, jpeg.find("\xFF\xDA") + 20, jpeg.size() - 2});
  const std::string bmp = testing::encode_bmp(rgb);
  cases.push_back({"BMP", bmp, 54, bmp.size()});
  const std::string webp = testing::encode_webp_lossless(rgba);
  cases.push_back({"WebP", webp, 30, webp.size()});
  for (const auto& c : cases) {
    // The whole file must decode first, or a refusal of the cut one would prove nothing.
    ASSERT_TRUE(decode_image(c.file)) << c.what;
    for (const double at : {0.1, 0.5, 0.95}) {
      const auto cut = c.data_start + static_cast<std::size_t>(
                                          at * static_cast<double>(c.data_end - c.data_start));
      EXPECT_FALSE(decode_image(c.file.substr(0, cut))) << c.what << " cut at " << cut;
    }
  }
}

// A JPEG with a second, bogus Huffman table in front: its code counts add up
// to 300, more than the 256 symbols a table can hold.
std::string jpeg_with_oversized_huffman_table() {
  const std::string jpeg = testing::encode_jpeg(testing::solid_image(8, 8, {0, 0, 0}));
  std::string table("\xFF\xC4", 2);
  const std::size_t symbols = 300;
  // The length field counts itself, the table id, the 16 counts and the symbols: 2 + 1 + 16 + 300
  // = 319, written as 01 3F.
  const std::size_t length = 2 + 1 + 16 + symbols;
  table += static_cast<char>(length >> 8);
  table += static_cast<char>(length & 0xFF);
  table += '\x00';  // DC table 0
  // Fifteen code lengths with 20 codes each give the 300; the sixteenth has none.
  for (int bits = 0; bits < 16; ++bits) table += static_cast<char>(bits < 15 ? 20 : 0);
  table.append(symbols, '\x01');
  return jpeg.substr(0, 2) + table + jpeg.substr(2);
}

// The cut-off point of a JPEG: its scan header and the first bytes after it.
std::string jpeg_with_short_scan() {
  const std::string jpeg = testing::encode_jpeg(testing::solid_image(64, 64, {0, 0, 0}));
  const std::size_t scan = jpeg.find("\xFF\xDA");
  // The big-endian length after the marker counts its own two bytes but not the marker. With three
  // components it is 12, so the coded data starts at scan + 14 and four bytes of it are kept. The
  // casts keep bytes from 0x80 up from turning negative.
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
  // Marker plus the 11 bytes of a one-component header: length, precision, height, width, count
  // and three bytes for the component. Two more components make the length 8 + 3 x 3 = 17.
  std::string header = grey.substr(frame, 2 + 11);
  header[3] = 17;  // length
  header[9] = 3;   // components
  header += std::string("\x02\x11\x00\x03\x11\x00", 6);
  const std::string jpeg = grey.substr(0, frame) + header + grey.substr(frame + 13);
  auto image = decode_image(jpeg);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->channels, 3);
  for (std::size_t i = 0; i < image->pixels.size(); ++i) {
    // No colour is 128 in both colour components. Were they left at 0, red would be 90 - 179 and
    // clamp to 0. The tolerance of 2 allows for JPEG's loss.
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
    // 6 bytes get 2 of padding; the outer remainder keeps a row of 4 from getting 4 more.
    pixels.append((4 - row.size() % 4) % 4, '\0');
  }
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
  std::string out = "BM";
  le(out, offset + static_cast<std::uint32_t>(pixels.size()), 4);
  le(out, 0, 4);
  le(out, offset, 4);
  le(out, 40, 4);
  le(out, static_cast<std::uint32_t>(width), 4);
  // A negative height, for rows stored top first, keeps its two's complement bits: -2 goes out as
  // FE FF FF FF.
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
  // Stored pixels are blue, green, red, so 7 8 9 comes out as 9 8 7. A positive height puts the
  // last stored row on top. One-bit pixels start at the highest bit: 01000000 gives indices 0, 1,
  // 0. In 32-bit files the fourth byte counts as alpha once one pixel has it nonzero; when all are
  // 0 the picture is opaque.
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
    EXPECT_THAT(image->pixels, ElementsAreArray(c.pixels)) << c.what;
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
         // The height sits at offsets 22 to 25. These bytes make -2147483648, which has no
         // positive counterpart in 32 bits, so negating it would overflow.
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
  EXPECT_THAT(image->pixels, ElementsAreArray<std::uint8_t>({0, 0, 0, 0}));
  std::string cut = testing::tiny_transparent_gif();
  EXPECT_FALSE(decode_image(cut.substr(0, cut.size() - 6)));
}

TEST(Conversions, RgbDropsAlphaAndRgbaMakesOpaque) {
  const Image rgba{2, 1, 4, {255, 0, 0, 255, 0, 0, 0, 0}};
  // Alpha is dropped without blending, so the transparent pixel keeps its black instead of turning
  // white.
  const Image rgb = to_rgb8(rgba);
  EXPECT_EQ(rgb.channels, 3);
  EXPECT_THAT(rgb.pixels, ElementsAreArray<std::uint8_t>({255, 0, 0, 0, 0, 0}));

  const Image grey_alpha{2, 1, 2, {7, 9, 200, 0}};
  EXPECT_THAT(to_rgb8(grey_alpha).pixels, ElementsAreArray<std::uint8_t>({7, 7, 7, 200, 200, 200}));
  EXPECT_THAT(to_rgba8(grey_alpha).pixels,
              ElementsAreArray<std::uint8_t>({7, 7, 7, 9, 200, 200, 200, 0}));

  const Image grey{1, 1, 1, {42}};
  EXPECT_THAT(to_rgba8(grey).pixels, ElementsAreArray<std::uint8_t>({42, 42, 42, 255}));
  EXPECT_THAT(to_rgba8(rgb).pixels, ElementsAreArray<std::uint8_t>({255, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(ResizeNearest, EnlargesAndShrinksToTheExactSize) {
  const Image source{2, 2, 1, {1, 2, 3, 4}};
  // Target pixel centres pick the source: columns 0 to 3 fall at 0.25, 0.75, 1.25 and 1.75, which
  // gives source columns 0, 0, 1, 1.
  EXPECT_THAT(resize_nearest(source, 4, 2).pixels,
              ElementsAreArray<std::uint8_t>({1, 1, 2, 2, 3, 3, 4, 4}));
  // The centre of a single pixel lies at 1.0, so the last source pixel is taken, not the first.
  EXPECT_THAT(resize_nearest(source, 1, 1).pixels, ElementsAreArray<std::uint8_t>({4}));
  EXPECT_TRUE(resize_nearest(source, 0, 0).pixels.empty());
}

}  // namespace
}  // namespace kestrovane::printing
