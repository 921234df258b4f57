// The record of what the image and receipt paths put on paper, so that a
// change meant to be only faster can be shown to print the same bytes: for a
// fixed set of inputs (the benchmarks' pictures and receipt, the pictures of
// the tests, every file of the fuzz corpora, PNG files of every kind the
// decoder tells apart, damaged ones among them, and receipts that take every
// branch of the layout), one line per output with its size and a digest.
//
//   packed_outputs fuzz/corpus RECORD      then compare two records with diff
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_receipt.h"
#include "common/base64.h"
#include "common/json_reader.h"
#include "printing/image_codec.h"
#include "printing/image_raster.h"
#include "printing/kot_renderer.h"
#include "printing/order_receipt.h"
#include "printing/png_stream.h"
#include "support/sample_images.h"

namespace kestrovane {
namespace {

using printing::Image;
namespace t = testing;

// Runs a fixed list of inputs through the image and receipt code and writes one text line per
// output, so two runs can be compared with diff. Image bytes go through record_picture and JSON
// through record_payload; the other record functions build inputs for these two. Results are
// reduced to a size and a hash, while a refusal is written as its error text, so a changed refusal
// shows up as well. The lines go to one shared stream, which main opens before the first group
// runs and checks after closing it. Fixed seeds, a fixed group order and sorted corpus files keep
// the line order stable.
std::string digest(const void* data, std::size_t size) {
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, static_cast<const unsigned char*>(data), size, nullptr, 0);
  char text[2 * sizeof hash + 1];
  sodium_bin2hex(text, sizeof text, hash, sizeof hash);
  return std::to_string(size) + " " + text;
}

std::string digest(std::string_view bytes) {
  return digest(bytes.data(), bytes.size());
}

// Shared by all the functions below. A failed write leaves the stream in its failed state, so
// nobody checks single lines; main reads that state once at the end.
std::ofstream record;

void line(const std::string& input, const char* output, const std::string& result) {
  record << input << " | " << output << " | " << result << '\n';
}

// Every path an image takes to paper, from its file's bytes.
void record_picture(const std::string& name, const std::string& bytes) {
  // The lambda is called on the spot, so success and failure both end as one string. Encoding to
  // Base64 comes first because this entry point takes Base64 text, while the other calls here work
  // on the decoded image.
  line(name, "receipt raster", [&] {
    auto raster = printing::base64_image_to_raster(common::base64_encode(bytes));
    return raster ? digest(*raster) : "error: " + raster.error();
  }());
  // A file that can't be decoded leaves two lines instead of six. If a change makes the decoder
  // accept or refuse a file differently, diff therefore shows lines appearing or vanishing as well
  // as a changed result.
  auto image = printing::decode_image(bytes);
  if (!image) {
    line(name, "decoded", "error: " + image.error());
    return;
  }
  // The pixels as RGBA, whichever channels the decoder kept.
  const Image rgba = printing::to_rgba8(*image);
  // The dimensions are written beside the digest because the pixel bytes alone can't tell shapes
  // apart: a black 2x8 and a black 4x4 image hold the same bytes.
  line(name, "decoded",
       std::to_string(image->width) + "x" + std::to_string(image->height) + " " +
           digest(rgba.pixels.data(), rgba.pixels.size()));
  line(name, "own-size raster", [&] {
    auto raster = printing::bitmap_to_escpos_raster(printing::image_to_black_grid(*image));
    return raster ? digest(*raster) : "error: " + raster.error();
  }());
  const printing::MonoImage mono = printing::image_to_mono_bits(*image);
  line(name, "mono", digest(mono.pixels.data(), mono.pixels.size()));
  line(name, "80mm rows", digest(printing::raster_by_rows(*image)));
  std::string bands;
  printing::raster_in_bands(*image, bands);
  line(name, "80mm bands", digest(bands));
}

void record_payload(const std::string& name, const nlohmann::json& payload) {
  // Two documents for four format names make eight lines per payload. The last name follows none
  // of the thermal widths, so the handling of an unfamiliar format is on record too.
  for (const char* format : {"thermal56mm", "thermal80mm", "thermal112mm", "other"}) {
    line(name, (std::string("receipt ") + format).c_str(),
         digest(printing::build_order_receipt(payload, format)));
    line(name, (std::string("ticket ") + format).c_str(),
         digest(printing::build_kot_document(payload, format)));
  }
}

// Deterministic pixels with edges, flat runs and every value.
std::vector<std::uint8_t> test_pixels(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined, so a seed gives the same
    // pixels on any platform. The seed is a copy; the caller has to advance its own.
    seed = seed * 1103515245u + 12345u;
    const std::uint8_t noise = static_cast<std::uint8_t>(seed >> 16);
    // When the top three bits are zero, about one time in eight, the byte is noise taken from bits
    // 16 to 23. Otherwise it follows a pattern of period 21: indexes 0 to 6 give 0, 7 to 20 give
    // 240, and 21 starts again at 0.
    pixels[i] = (seed >> 29) == 0 ? noise : static_cast<std::uint8_t>(i / 7 % 3 == 0 ? 0 : 240);
  }
  return pixels;
}

std::string dimensions(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// What a decoder must refuse or must read exactly: the stream cut, longer
// than the rows, or sized for another image.
void record_damaged(const std::string& name, const t::PngParts& whole, const std::string& raw,
                    std::size_t row_size) {
  const std::string file = t::png_file(whole);
  // A PNG chunk is length, type, data and checksum, so four bytes past the start of the type name
  // is the first byte of image data. The cut below keeps ten bytes from there.
  const std::size_t data_start = file.find("IDAT") + 4;
  record_picture(name + ", file cut in its image data", file.substr(0, data_start + 10));
  // The closing IEND chunk takes 12 bytes and the checksum of the last IDAT chunk 4. Cutting 20
  // therefore also removes the last four bytes of the zlib stream, its Adler-32 checksum.
  record_picture(name + ", file cut before its end", file.substr(0, file.size() - 20));
  // The cases from here on keep the header fields and replace the stream alone, so the file is
  // built anew around the damaged data instead of being cut.
  t::PngParts parts = whole;
  parts.stream = whole.stream.substr(0, whole.stream.size() * 2 / 3);
  record_picture(name + ", stream cut", t::png_file(parts));
  // raw must hold at least one row_size, or the subtraction would wrap round and nothing would be
  // cut. Equality is fine: for a 1x1 image the rest is empty and a stream of zero bytes is
  // compressed.
  parts.stream = t::zlib_stream(raw.substr(0, raw.size() - row_size));
  record_picture(name + ", one row short", t::png_file(parts));
  parts.stream = t::zlib_stream(raw.substr(0, raw.size() - 1));
  record_picture(name + ", one byte short", t::png_file(parts));
  // The surplus row is a copy of the first with its filter byte, so in an image that isn't
  // interlaced it is a well-formed row and only the count is wrong.
  parts.stream = t::zlib_stream(raw + raw.substr(0, row_size));
  record_picture(name + ", one row over", t::png_file(parts));
  parts.stream = t::zlib_stream(raw + "x");
  record_picture(name + ", one byte over", t::png_file(parts));
  // Appended after compression, unlike the two cases above: the stream still inflates to the right
  // size, and the extra bytes lie behind its end.
  parts.stream = whole.stream + "trailing";
  record_picture(name + ", bytes after the stream", t::png_file(parts));
  // Back to the undamaged stream, since the previous cases overwrote it.
  parts = whole;
  // Half the stream, rounded down, gives at least two chunks for a stream of two bytes or more: 20
  // bytes split into 10 and 10, 21 into 10, 10 and 1. The lower bound of 1 keeps the size from
  // becoming 0.
  parts.chunk_size = std::max<std::size_t>(1, whole.stream.size() / 2);
  std::string split = t::png_file(parts);
  // The search resumes behind the first type name, then steps back four bytes over the length
  // field of the second chunk. Inserting at the type name itself would split that chunk from its
  // length.
  const std::size_t second = split.find("IDAT", split.find("IDAT") + 4) - 4;
  // The explicit length is needed because the text holds a zero byte, which separates keyword and
  // value; without it the string would end after "k".
  split.insert(second, t::png_chunk("tEXt", std::string("k\0v", 3)));
  record_picture(name + ", a chunk between its IDAT chunks", split);
}

void record_png_kinds() {
  const int colour_types[] = {t::PNG_GREY, t::PNG_GREY_ALPHA, t::PNG_RGB, t::PNG_RGBA};
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},   {7, 3},   {13, 9},
                                                           {33, 17}, {200, 3}, {576, 40}};
  const std::pair<const char*, std::function<int(std::uint32_t)>> filters[] = {
      {"none", [](std::uint32_t) { return 0; }},  {"sub", [](std::uint32_t) { return 1; }},
      {"up", [](std::uint32_t) { return 2; }},    {"average", [](std::uint32_t) { return 3; }},
      {"paeth", [](std::uint32_t) { return 4; }}, {"all five", t::cycle_filters}};
  std::uint32_t seed = 1;
  for (const int colour_type : colour_types) {
    const int channels = t::png_channels(colour_type);
    for (const auto& [width, height] : sizes) {
      // The seed moves on once per size, so the 18 combinations of filter and chunk size below
      // share the same pixels and differ only in how these are stored.
      const auto pixels = test_pixels(std::size_t{width} * height * channels, seed++);
      for (const auto& [filter_name, filter_of] : filters) {
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
          record_picture("png type " + std::to_string(colour_type) + " " +
                             dimensions(width, height) + " " + filter_name + " chunks of " +
                             std::to_string(chunk),
                         t::filtered_png(pixels, width, height, colour_type, filter_of, chunk));
        }
      }
      t::PngParts parts;
      parts.width = width;
      parts.height = height;
      parts.colour_type = colour_type;
      const std::string raw = t::filtered_rows(pixels, width, height, channels, t::cycle_filters);
      parts.stream = t::zlib_stream(raw);
      // The row size includes the filter byte in front of the pixels: a row of 33 RGB pixels takes
      // 33 * 3 + 1 = 100 bytes.
      record_damaged("png type " + std::to_string(colour_type) + " " + dimensions(width, height),
                     parts, raw, std::size_t{width} * channels + 1);
    }
  }
}

// The rows of the seven passes of an interlaced image, each pass's rows
// behind filter 0.
std::string adam7_rows(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                       std::uint32_t height, int bytes_per_pixel) {
  // Start and step of each pass, across and down. For a 5x3 image the passes hold 1, 1, 0, 1, 3, 4
  // and 5 pixels, 15 in all, in 7 rows; in grey that makes 15 + 7 = 22 bytes.
  static constexpr std::uint32_t X0[] = {0, 4, 0, 2, 0, 1, 0}, DX[] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr std::uint32_t Y0[] = {0, 0, 4, 0, 2, 0, 1}, DY[] = {8, 8, 8, 4, 4, 2, 2};
  std::string raw;
  for (int pass = 0; pass < 7; ++pass) {
    // A pass without columns must not add rows, or lone filter bytes would enter the stream. A
    // pass that starts below the image needs no such test, as its row loop never runs.
    if (X0[pass] >= width) continue;
    for (std::uint32_t y = Y0[pass]; y < height; y += DY[pass]) {
      raw += '\0';
      for (std::uint32_t x = X0[pass]; x < width; x += DX[pass]) {
        const auto* p = &pixels[(std::size_t{y} * width + x) * bytes_per_pixel];
        raw.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(bytes_per_pixel));
      }
    }
  }
  return raw;
}

// The kinds the decoder leaves to the library: palette, other bit depths,
// transparency chunks, interlacing.
void record_other_pngs() {
  struct Kind {
    const char* name;
    int bit_depth, colour_type, interlace;
    int bytes_per_pixel;  // 0: packed below 8 bits
    std::string before_data;
  };
  // A palette holds at most 2^depth colours.
  const auto plte = [](int entries) {
    std::string palette;
    for (int i = 0; i < entries; ++i) {
      // Spreads the levels from 0 to 255, which needs at least two entries to avoid dividing by
      // zero. With 16 entries the step is 17, and the last level is 15 * 17 = 255.
      const int level = i * 255 / (entries - 1);
      palette +=
          {static_cast<char>(level), static_cast<char>(255 - level), static_cast<char>(level * 7)};
    }
    return t::png_chunk("PLTE", palette);
  };
  // Strings with zero bytes are given their length, or they would end at the first one. The
  // transparent grey, 0x00F0, is 240, the flat value in test_pixels, so the colour does occur in
  // that picture. The palette's tRNS chunk covers four entries; PNG treats the remaining ones as
  // opaque.
  const Kind kinds[] = {
      {"grey 16-bit", 16, t::PNG_GREY, 0, 2, ""},
      {"grey and alpha 16-bit", 16, t::PNG_GREY_ALPHA, 0, 4, ""},
      {"rgb 16-bit", 16, t::PNG_RGB, 0, 6, ""},
      {"rgba 16-bit", 16, t::PNG_RGBA, 0, 8, ""},
      {"palette 8-bit", 8, t::PNG_PALETTE, 0, 1, plte(256)},
      {"palette 8-bit with alpha", 8, t::PNG_PALETTE, 0, 1,
       plte(256) + t::png_chunk("tRNS", std::string("\x00\x80\xFF\x10", 4))},
      {"palette 4-bit", 4, t::PNG_PALETTE, 0, 0, plte(16)},
      {"palette 1-bit", 1, t::PNG_PALETTE, 0, 0, plte(2)},
      {"grey 1-bit", 1, t::PNG_GREY, 0, 0, ""},
      {"grey 2-bit", 2, t::PNG_GREY, 0, 0, ""},
      {"grey 4-bit", 4, t::PNG_GREY, 0, 0, ""},
      {"grey with transparent colour", 8, t::PNG_GREY, 0, 1,
       t::png_chunk("tRNS", std::string("\x00\xF0", 2))},
      {"rgb with transparent colour", 8, t::PNG_RGB, 0, 3,
       t::png_chunk("tRNS", std::string("\x00\xF0\x00\xF0\x00\xF0", 6))},
      {"rgba interlaced", 8, t::PNG_RGBA, 1, 4, ""},
      {"grey interlaced", 8, t::PNG_GREY, 1, 1, ""},
  };
  std::uint32_t seed = 1000;
  for (const Kind& kind : kinds) {
    for (const auto& [width, height] :
         {std::pair<std::uint32_t, std::uint32_t>{5, 3}, {37, 29}, {576, 20}}) {
      t::PngParts parts;
      parts.width = width;
      parts.height = height;
      parts.bit_depth = kind.bit_depth;
      parts.colour_type = kind.colour_type;
      parts.interlace = kind.interlace;
      parts.before_data = kind.before_data;
      std::string raw;
      std::size_t row_size = 0;
      if (kind.interlace != 0) {
        raw = adam7_rows(test_pixels(std::size_t{width} * height * kind.bytes_per_pixel, seed++),
                         width, height, kind.bytes_per_pixel);
        // Interlaced rows vary in length, so half a full row plus the filter byte serves as the
        // size. At 576 RGBA pixels that is 1153 bytes, against 2305 for a row of the last pass.
        row_size = std::size_t{width} * kind.bytes_per_pixel / 2 + 1;
      } else {
        // Packed pixels are rounded up to whole bytes: 37 pixels of 4 bits are 148 bits, and (148
        // + 7) / 8 gives 19 bytes.
        const std::uint32_t row_bytes =
            kind.bytes_per_pixel != 0
                ? width * kind.bytes_per_pixel
                : (width * static_cast<std::uint32_t>(kind.bit_depth) + 7) / 8;
        raw = t::filtered_rows(test_pixels(std::size_t{row_bytes} * height, seed++), row_bytes,
                               height, 1, t::cycle_filters);
        row_size = row_bytes + 1;
      }
      parts.stream = t::zlib_stream(raw);
      const std::string name = std::string("png ") + kind.name + " " + dimensions(width, height);
      record_picture(name, t::png_file(parts));
      record_damaged(name, parts, raw, row_size);
    }
  }
}

// The pictures that the tests of the image paths print.
void record_test_pictures() {
  const std::pair<const char*, t::RawImage> raw_images[] = {
      {"transparent black 16x2", t::solid_image(16, 2, {0, 0, 0, 0})},
      {"black rgb 1200x30", t::solid_image(1200, 30, {0, 0, 0})},
      {"black rgb 8x1", t::solid_image(8, 1, {0, 0, 0})},
      {"black grey 600000x1", t::solid_image(600'000, 1, {0})},
      {"black rgba 24x8", t::solid_image(24, 8, {0, 0, 0, 255})},
      {"black rgba 8x4", t::solid_image(8, 4, {0, 0, 0, 255})},
      {"red then clear 2x1", t::RawImage{2, 1, 4, {255, 0, 0, 255, 0, 0, 0, 0}}},
      {"grey 5x3", t::solid_image(5, 3, {90})},
      {"rgb 4x6", t::solid_image(4, 6, {10, 200, 30})},
      {"grey and alpha 9x5", t::solid_image(9, 5, {60, 128})},
  };
  for (const auto& [name, image] : raw_images) {
    const std::string base = std::string("test picture ") + name;
    record_picture(base + " png", t::encode_png(image));
    // The formats are chosen by channel count: WebP and BMP for colour with or without alpha, JPEG
    // for grey and RGB. Grey with alpha, and the grey picture 600,000 pixels wide, are thus
    // recorded as PNG alone.
    if (image.channels == 3 || image.channels == 4) {
      record_picture(base + " webp", t::encode_webp_lossless(image));
      record_picture(base + " bmp", t::encode_bmp(image));
    }
    // JPEG holds at most 65,535 pixels a side.
    if ((image.channels == 1 || image.channels == 3) && image.width <= 65'535) {
      record_picture(base + " jpeg", t::encode_jpeg(image));
    }
  }
  record_picture("test picture tiny transparent gif", t::tiny_transparent_gif());
}

void record_bench_pictures() {
  constexpr int WIDTH = 576, HEIGHT = 2000;
  for (const int channels : {1, 3, 4}) {
    const std::string suffix = std::to_string(channels) + " channels";
    record_picture("bench receipt picture png " + suffix,
                   bench::encode_png(bench::receipt_picture(WIDTH, HEIGHT, channels), WIDTH, HEIGHT,
                                     channels));
    record_picture("bench five-filter png " + suffix,
                   bench::five_filter_png(WIDTH, HEIGHT, channels));
    record_picture("bench solid-text png " + suffix,
                   bench::encode_png(bench::receipt_picture(WIDTH, HEIGHT, channels, false), WIDTH,
                                     HEIGHT, channels));
  }
  record_picture("bench receipt picture jpeg",
                 bench::encode_jpeg(bench::receipt_picture(WIDTH, HEIGHT, 3), WIDTH, HEIGHT));
  constexpr int TALL = 16'000'000;
  record_picture("bench tall thin logo",
                 bench::encode_png(std::vector<std::uint8_t>(TALL), 1, TALL, 1));
}

// Receipts that take every branch of the layout, with texts of every kind.
void record_receipts() {
  record_payload("bench receipt of 30 items", bench::receipt_payload(30));
  record_payload("bench receipt of 1 item", bench::receipt_payload(1));
  const std::string logo =
      common::base64_encode(t::encode_png(t::solid_image(24, 8, {0, 0, 0, 255})));
  nlohmann::json full = bench::receipt_payload(12);
  // The logo carries a data URI prefix while the QR code further down is the same image as bare
  // Base64, so both spellings are recorded.
  full["restaurant"]["logo_base64"] = "data:image/png;base64," + logo;
  // The name contains an ESC byte, which introduces commands in ESC/POS, so the record shows what
  // becomes of control bytes inside a text.
  full["restaurant"]["name"] = "Café \x1B\x70 Zoë ☕";
  full["branch"]["address"] = "  12 Rue de l'Église \r\n\r\n\tVille  \n";
  full["receipt_settings"]["show_restaurant_logo"] = 1;
  full["receipt_settings"]["show_customer_address"] = 1;
  full["order_info"]["customer"]["delivery_address"] = "Flat 3\r\n  Élan House ";
  // The translations include an empty string and a number where text is expected.
  full["translations"] = {{"qty", "Qté"},       {"item_name", "Article très long pour la colonne"},
                          {"price", ""},        {"amount", "Montant"},
                          {"total", 5},         {"payment_method", "Mode de paiement"},
                          {"date_time", "Date"}};
  // The added items vary in what is present and in its type: quantities that are negative,
  // fractional, text or six digits long, missing prices and names, and a bare number in place of
  // an object.
  full["items"].push_back({{"quantity", -2}, {"item_name", "Négatif"}});
  full["items"].push_back({{"quantity", 2.5}, {"price", {{"value", "12.50"}}}});
  full["items"].push_back({{"quantity", "3"}, {"item_name", std::string(80, 'W')}});
  full["items"].push_back({{"quantity", 123456}, {"item_name", "日本語の長い品名です"}});
  full["items"].push_back(7);
  // The literal is split because a hex escape takes in all the hex digits that follow: written
  // together, the "be" of "bell" would become part of the escape.
  full["items"].push_back({{"item_name",
                            "Tab\tand\x07"
                            "bell"},
                           {"amount", {{"value", 3}}}});
  // 2.005 has no exact binary form and the stored double lies slightly below it, so this amount is
  // sensitive to how rounding is done.
  full["summary"]["taxes"].push_back({{"name", "Service"}, {"amount", {{"value", 2.005}}}});
  full["summary"]["taxes"].push_back(
      {{"name", "Round"}, {"percent", 5}, {"amount", {{"value", -1}}}});
  full["summary"]["taxes"].push_back({{"name", "Text"}, {"amount", {{"value", "1.00"}}}});
  full["summary"]["sub_total"] = "plain";
  full["footer"]["show_qr_code"] = true;
  full["footer"]["qr_code_base64"] = logo;
  full["payments"].push_back({{"payment_method", "Cash"}});
  full["payments"].push_back({{"amount", {{"value", "$1"}}}});
  record_payload("receipt with every branch", full);
  // A copy, so the bad_images case below still starts from the unaltered payload.
  nlohmann::json flags_not_integers = full;
  // value refers to the element itself, so this writes into the copy. Together with the next line
  // it swaps the forms: flags set to 1 become true, and the QR flag, true before, becomes 1.
  for (auto& [key, value] : flags_not_integers["receipt_settings"].items()) value = true;
  flags_not_integers["footer"]["show_qr_code"] = 1;
  flags_not_integers["footer"]["thank_you_message"] = "";
  record_payload("receipt with settings given as true", flags_not_integers);
  nlohmann::json bad_images = full;
  // One image has a data URI header without a comma or data, the other has characters outside the
  // Base64 alphabet.
  bad_images["restaurant"]["logo_base64"] = "data:image/png;base64";
  bad_images["footer"]["qr_code_base64"] = "not base64!";
  record_payload("receipt with broken images", bad_images);
  for (const auto& [name, payload] :
       {std::pair<const char*, nlohmann::json>{"array", nlohmann::json::array({1, 2})},
        {"number", 5},
        {"string", "text"},
        {"null", nullptr},
        {"empty object", nlohmann::json::object()}}) {
    record_payload(std::string("payload ") + name, payload);
  }
}

void record_corpora(const std::filesystem::path& corpora) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpora)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; without sorting, two runs over the same corpus
  // could differ in line order alone.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Named relative to the corpus folder, so records made from copies in different places still
    // match.
    const std::string name = "corpus " + std::filesystem::relative(path, corpora).string();
    record_picture(name, bytes);
    // Files are tried as a picture first and as JSON too, whatever their kind. One that doesn't
    // parse adds no payload lines, so a change in what the parser accepts shows as a block of
    // eight.
    if (auto payload = common::parse_json_text(bytes)) record_payload(name, *payload);
  }
}

}  // namespace
}  // namespace kestrovane

int main(int argc, char** argv) {
  // libsodium has to be initialised before the first digest. With a wrong argument count the test
  // ends before that call.
  if (argc != 3 || sodium_init() < 0) {
    std::cerr << "usage: packed_outputs FUZZ_CORPUS_FOLDER RECORD_FILE\n";
    return 2;
  }
  kestrovane::record.open(argv[2], std::ios::binary | std::ios::trunc);
  // The paths' own progress messages are not part of the record.
  if (!kestrovane::record || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  kestrovane::record_test_pictures();
  kestrovane::record_png_kinds();
  kestrovane::record_other_pngs();
  kestrovane::record_bench_pictures();
  kestrovane::record_receipts();
  kestrovane::record_corpora(argv[1]);
  // Closing writes out what is still buffered, so the state is read afterwards: a disk that fills
  // up at the very end still gives exit code 1.
  kestrovane::record.close();
  return kestrovane::record ? 0 : 1;
}
