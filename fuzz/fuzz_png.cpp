// The PNG decoder's own path for plain 8-bit pictures against libspng's
// spng_decode_image on the same bytes: the same pixels, or both refuse, with
// two kinds of exception, each confirmed by zlib (the library's inflater) on
// the stream itself:
// - the library stops reading once it has every row, while the decoder's
//   path also refuses what comes after them (a stream that gives more than
//   the rows, is damaged after them, or lies in an IDAT chunk that the file
//   cuts short): zlib must find that the stream does not end exactly with
//   the last row;
// - libdeflate reads a few malformed Huffman table headers that zlib refuses
//   (a run of code lengths past their count, more length or distance codes
//   than the format has); the pixels are still the stream's own, so the
//   decoder may print what the library refuses, but only for those.
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "printing/image_codec.h"

using namespace kestrovane;

namespace {

constexpr std::size_t CHUNK_CACHE_LIMIT = 4 * 1024 * 1024;

struct Reference {
  bool plain = false;  // a picture that the decoder's own path reads
  bool decoded = false;
  std::vector<std::uint8_t> pixels;
  std::size_t row_bytes = 0;
  std::uint32_t height = 0;
};

// The library on its own, set up as the decoder sets it up, decoding to the
// picture's stored layout.
Reference library_decode(std::string_view png) {
  Reference out;
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32),
                                                          spng_ctx_free);
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_image_limits(ctx.get(), printing::MAX_IMAGE_PIXELS, printing::MAX_IMAGE_PIXELS);
  spng_set_chunk_limits(ctx.get(), png.size(), CHUNK_CACHE_LIMIT);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return out;
  if (std::uint64_t{ihdr.width} * ihdr.height > printing::MAX_IMAGE_PIXELS) return out;
  spng_trns trns{};
  const int trns_rc = spng_get_trns(ctx.get(), &trns);
  static constexpr int CHANNELS[] = {1, 0, 3, 0, 2, 0, 4};
  out.plain = ihdr.bit_depth == 8 && ihdr.interlace_method == 0 && ihdr.color_type <= 6 &&
              CHANNELS[ihdr.color_type] != 0 && trns_rc == SPNG_ECHUNKAVAIL;
  if (!out.plain) return out;
  out.row_bytes = std::size_t{ihdr.width} * CHANNELS[ihdr.color_type];
  out.height = ihdr.height;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size) != 0) return out;
  out.pixels.resize(size);
  out.decoded = spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_PNG, 0) == 0;
  return out;
}

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// What zlib makes of the joined IDAT stream.
struct ZlibVerdict {
  bool ends_with_the_rows = false;  // every IDAT chunk whole, the stream exactly the rows
  std::string error;                // zlib's message where it found the stream invalid
};

ZlibVerdict zlib_verdict(std::string_view png, const Reference& picture) {
  ZlibVerdict verdict;
  const auto* p = reinterpret_cast<const unsigned char*>(png.data());
  std::string stream;
  bool in_run = false, whole = true;
  for (std::size_t at = 8; png.size() - at >= 8;) {
    const std::uint64_t length = be32(p + at);
    const bool idat = std::memcmp(p + at + 4, "IDAT", 4) == 0;
    if (in_run && !idat) break;
    if (at + 12 + length > png.size()) {
      if (idat) {
        whole = false;
        stream.append(png.substr(at + 8));
      }
      break;
    }
    if (idat) {
      in_run = true;
      stream.append(png.substr(at + 8, length));
    }
    at += 12 + length;
  }
  if (stream.size() < 2) return verdict;
  const auto cmf = static_cast<unsigned char>(stream[0]);
  const auto flg = static_cast<unsigned char>(stream[1]);
  if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 32) != 0 || (cmf * 256 + flg) % 31 != 0) {
    return verdict;
  }
  const std::size_t expected = (picture.row_bytes + 1) * picture.height;
  std::vector<unsigned char> out(expected + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<unsigned char*>(stream.data() + 2);
  z.avail_in = static_cast<uInt>(stream.size() - 2);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  verdict.ends_with_the_rows = whole && rc == Z_STREAM_END && z.total_out == expected;
  if (rc == Z_DATA_ERROR && z.msg != nullptr) verdict.error = z.msg;
  inflateEnd(&z);
  return verdict;
}

bool libdeflate_reads_what_zlib_refuses(const std::string& zlib_error) {
  return zlib_error == "invalid bit length repeat" ||
         zlib_error == "too many length or distance symbols";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view png = fuzz::as_text(data, size);
  if (!png.starts_with("\x89PNG\r\n\x1A\n")) return 0;
  const auto image = printing::decode_image(png);
  const Reference reference = library_decode(png);
  if (!reference.plain) return 0;
  if (image && !reference.decoded) {
    fuzz::check(libdeflate_reads_what_zlib_refuses(zlib_verdict(png, reference).error),
                "what the decoder reads, the library reads too");
  } else if (image) {
    fuzz::check(std::size_t{image->width} * image->channels == reference.row_bytes &&
                    image->height == reference.height,
                "the picture's own layout");
    fuzz::check(image->pixels.size() == reference.pixels.size() &&
                    std::memcmp(image->pixels.data(), reference.pixels.data(),
                                reference.pixels.size()) == 0,
                "the library's pixels");
  } else if (reference.decoded) {
    fuzz::check(!zlib_verdict(png, reference).ends_with_the_rows,
                "refused only where the stream does not end with the last row");
  }
  return 0;
}
