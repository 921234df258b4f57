#include "printing/image_codec.h"

#include <fmt/format.h>
#include <gif_lib.h>
#include <libdeflate.h>
#include <spng.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

// Every decoder here reads bytes that come from the network (the restaurant's
// server, an image host), so each is one made for untrusted data, and each
// image's size is checked against MAX_IMAGE_PIXELS before its pixels are
// allocated.

namespace kestrovane::printing {
namespace {

using Expected = tl::expected<Image, std::string>;

enum class Format { Unknown, Png, Jpeg, Gif, Bmp, WebP };

Format sniff(std::string_view b) {
  using namespace std::string_view_literals;
  if (b.starts_with("\x89PNG\r\n\x1a\n"sv)) return Format::Png;
  if (b.starts_with("\xFF\xD8\xFF"sv)) return Format::Jpeg;
  if (b.starts_with("GIF87a"sv) || b.starts_with("GIF89a"sv)) return Format::Gif;
  if (b.starts_with("BM"sv)) return Format::Bmp;
  if (b.size() >= 12 && b.starts_with("RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return Format::WebP;
  return Format::Unknown;
}

tl::unexpected<std::string> invalid(std::string_view why) {
  return tl::unexpected(fmt::format("invalid image: {}", why));
}

tl::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) {
    return tl::make_unexpected(fmt::format("invalid image dimensions {}x{}", width, height));
  }
  // Each side is below 2^32, so the product cannot wrap.
  if (width > UINT32_MAX || height > UINT32_MAX || width * height > MAX_IMAGE_PIXELS) {
    return tl::make_unexpected(fmt::format("image of {}x{} pixels exceeds the limit of {} pixels",
                                           width, height, MAX_IMAGE_PIXELS));
  }
  return {};
}

// An image whose pixels the caller writes, every one of them.
Image unfilled_image(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  Image image{width, height, channels, {}};
  image.pixels.resize(std::size_t{width} * height * channels);
  return image;
}

// --- PNG: libspng checks every file; the image data of plain 8-bit ones is
// inflated here in one call and its filters undone in place.

// Ancillary chunks (text, colour profiles, ...) are kept in memory by the
// decoder, compressed ones inflated; none of them matters for printing.
constexpr std::size_t PNG_CHUNK_CACHE_LIMIT = 4 * 1024 * 1024;

// 8-bit grey, grey and alpha, RGB and RGBA, not interlaced, without a tRNS
// chunk: the layout the rows are stored in is the image's own.
std::uint8_t plain_png_channels(const spng_ihdr& ihdr) {
  if (ihdr.bit_depth != 8 || ihdr.interlace_method != SPNG_INTERLACE_NONE) return 0;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 0;
  }
}

std::uint32_t be32(const unsigned char* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         std::uint32_t{at[3]};
}

// The zlib stream of a PNG's image data: the payloads of its IDAT chunks,
// which stand one after the other, joined. Each chunk's length is checked
// against the bytes that are left; a file that ends inside an IDAT chunk is
// cut inside its image data and refused. What follows the IDAT chunks is not
// read. `joined` holds the stream when it spans several chunks.
tl::expected<std::string_view, std::string> png_image_data(std::string_view file,
                                                           PixelBuffer& joined) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFF;
  std::size_t at = 8;  // the signature
  std::size_t first = 0, count = 0, total = 0;
  std::size_t run_end = 0;
  while (file.size() - at >= 8) {
    const std::uint32_t length = be32(bytes + at);
    const bool idat = std::memcmp(bytes + at + 4, "IDAT", 4) == 0;
    if (!idat && count > 0) break;
    if (length > MAX_CHUNK_LENGTH || file.size() - at - 8 < std::size_t{length} + 4) {
      return tl::make_unexpected(std::string(spng_strerror(SPNG_IO_EOF)));
    }
    if (idat) {
      if (count++ == 0) first = at;
      total += length;
      run_end = at + 12 + length;
    }
    at += 12 + std::size_t{length};
  }
  if (count == 0) return tl::make_unexpected(std::string(spng_strerror(SPNG_IO_EOF)));
  if (count == 1) return file.substr(first + 8, total);
  joined.resize(total);
  std::size_t filled = 0;
  for (at = first; at < run_end; at += 12 + std::size_t{be32(bytes + at)}) {
    const std::uint32_t length = be32(bytes + at);
    std::memcpy(joined.data() + filled, bytes + at + 8, length);
    filled += length;
  }
  return std::string_view(reinterpret_cast<const char*>(joined.data()), total);
}

// Calls `step` with 0, 1, ..., N - 1 as constants, so that what a filter
// carries from pixel to pixel for each channel lives in registers.
template <unsigned N, class Step>
inline void for_each_channel(Step&& step) {
  [&]<unsigned... C>(std::integer_sequence<unsigned, C...>) {
    (step(std::integral_constant<unsigned, C>{}), ...);
  }
  (std::make_integer_sequence<unsigned, N>{});
}

// The five filters undone row by row, each row written `y + 1` bytes before
// where it was read, so that the rows end up packed without their filter
// bytes in the buffer they were inflated into. Every write lands on bytes
// that have been read already. Left neighbours are carried in locals, not
// read back from memory, so that the byte-serial filters run at the speed of
// their arithmetic.
template <unsigned N>
class Unfilter {
 public:
  // Up: the previous row added, sixteen bytes at a time. Spelled out as
  // vectors: the row is read just after where it is written, which keeps
  // the compiler from vectorising a plain loop, and a loop over small
  // arrays it vectorises or not depending on what it inlines around it.
  static void up(const std::uint8_t* src, const std::uint8_t* prior, std::uint8_t* dst,
                 std::size_t n) {
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    std::size_t i = 0;
    for (; i + sizeof(Bytes) <= n; i += sizeof(Bytes)) {
      Bytes a, b;
      std::memcpy(&a, src + i, sizeof a);
      std::memcpy(&b, prior + i, sizeof b);
      a += b;
      std::memcpy(dst + i, &a, sizeof a);
    }
    for (; i < n; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + prior[i]);
  }

  // Sub, and Paeth on the first row (where up and upper left are 0).
  static void sub(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    std::array<unsigned, N> left{};
    for (std::size_t i = 0; i < n; i += N) {
      for_each_channel<N>([&](auto c) {
        left[c] = (src[i + c] + left[c]) & 0xFF;
        dst[i + c] = static_cast<std::uint8_t>(left[c]);
      });
    }
  }

  // Average; `prior` null on the first row.
  static void average(const std::uint8_t* src, const std::uint8_t* prior, std::uint8_t* dst,
                      std::size_t n) {
    std::array<unsigned, N> left{};
    for (std::size_t i = 0; i < n; i += N) {
      for_each_channel<N>([&](auto c) {
        const unsigned up = prior != nullptr ? prior[i + c] : 0;
        left[c] = (src[i + c] + ((left[c] + up) >> 1)) & 0xFF;
        dst[i + c] = static_cast<std::uint8_t>(left[c]);
      });
    }
  }

  static void paeth(const std::uint8_t* src, const std::uint8_t* prior, std::uint8_t* dst,
                    std::size_t n) {
    std::array<int, N> left{}, upper_left{};
    for (std::size_t i = 0; i < n; i += N) {
      for_each_channel<N>([&](auto c) {
        const int a = left[c], b = prior[i + c], cc = upper_left[c];
        // The nearest of a, b and c to a + b - c; ties go to a, then b.
        // Branches here are taken the same way across the flat areas that
        // logos and receipts are made of, which makes them faster than masks.
        const int pa = std::abs(b - cc), pb = std::abs(a - cc), pc = std::abs(a + b - 2 * cc);
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : cc);
        left[c] = (src[i + c] + predicted) & 0xFF;
        upper_left[c] = b;
        dst[i + c] = static_cast<std::uint8_t>(left[c]);
      });
    }
  }

  // Rows of `n` bytes behind their filter byte, packed in place.
  static bool rows(std::uint8_t* buffer, std::size_t n, std::uint32_t height) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* src = buffer + y * (n + 1);
      const std::uint8_t filter = *src++;
      std::uint8_t* dst = buffer + y * n;
      const std::uint8_t* prior = y > 0 ? dst - n : nullptr;
      switch (filter) {
        case 0:
          std::memmove(dst, src, n);
          break;
        case 1:
          sub(src, dst, n);
          break;
        case 2:
          if (prior != nullptr) {
            up(src, prior, dst, n);
          } else {
            std::memmove(dst, src, n);
          }
          break;
        case 3:
          average(src, prior, dst, n);
          break;
        case 4:
          if (prior != nullptr) {
            paeth(src, prior, dst, n);
          } else {
            sub(src, dst, n);
          }
          break;
        default:
          return false;
      }
    }
    return true;
  }
};

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The zlib header (two bytes) of the image data as zlib accepts it: deflate, a window
// of at most 32 KiB (libdeflate, like zlib, then allows every distance up to
// 32 KiB), no preset dictionary, and the check bits right.
bool valid_zlib_header(std::string_view stream) {
  const auto cmf = static_cast<unsigned char>(stream[0]);
  const auto flg = static_cast<unsigned char>(stream[1]);
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256u + flg) % 31 == 0;
}

// The rows of a plain PNG (see plain_png_channels) from its zlib stream. The
// stream must give exactly height x (1 + row bytes): a stream that ends early
// is a picture cut inside its image data, and one that gives more is not the
// picture its header describes; both are refused. The Adler-32 checksum is
// not checked, as on the library's path.
Expected decode_plain_png(std::string_view stream, const spng_ihdr& ihdr, std::uint8_t channels) {
  if (stream.size() < 2) return invalid(spng_strerror(SPNG_EIDAT_TOO_SHORT));
  if (!valid_zlib_header(stream)) return invalid(spng_strerror(SPNG_EIDAT_STREAM));
  const auto* z = reinterpret_cast<const unsigned char*>(stream.data());
  const std::size_t row_bytes = std::size_t{ihdr.width} * channels;
  Image image{ihdr.width, ihdr.height, channels, {}};
  image.pixels.resize((row_bytes + 1) * ihdr.height);
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return tl::make_unexpected(std::string("out of memory"));
  switch (libdeflate_deflate_decompress(inflater.get(), z + 2, stream.size() - 2,
                                        image.pixels.data(), image.pixels.size(), nullptr)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_SHORT_OUTPUT:
      return invalid(spng_strerror(SPNG_EIDAT_TOO_SHORT));
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return invalid("IDAT stream too long");
    default:
      return invalid("IDAT stream damaged or cut short");
  }
  bool unfiltered = false;
  switch (channels) {
    case 1:
      unfiltered = Unfilter<1>::rows(image.pixels.data(), row_bytes, ihdr.height);
      break;
    case 2:
      unfiltered = Unfilter<2>::rows(image.pixels.data(), row_bytes, ihdr.height);
      break;
    case 3:
      unfiltered = Unfilter<3>::rows(image.pixels.data(), row_bytes, ihdr.height);
      break;
    default:
      unfiltered = Unfilter<4>::rows(image.pixels.data(), row_bytes, ihdr.height);
      break;
  }
  if (!unfiltered) return invalid("invalid scanline filter");
  image.pixels.resize(row_bytes * ihdr.height);
  return image;
}

Expected decode_png(std::string_view bytes) {
  // The checksums (CRC of each chunk, Adler-32 of the compressed stream)
  // guard against damage in storage, which HTTP already rules out; the
  // decoder's bounds do not rest on them, and skipping them is a good part
  // of its speed.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> owner(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32),
                                                            spng_ctx_free);
  spng_ctx* ctx = owner.get();
  if (ctx == nullptr) return tl::make_unexpected(std::string("out of memory"));
  const auto fail = [](int rc) { return invalid(spng_strerror(rc)); };
  int rc = spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
  // The IDAT chunks are bounded by the image size; every other chunk by the
  // cache limit.
  if (rc == 0) rc = spng_set_image_limits(ctx, MAX_IMAGE_PIXELS, MAX_IMAGE_PIXELS);
  if (rc == 0) {
    rc = spng_set_chunk_limits(ctx, std::min<std::size_t>(bytes.size(), INT32_MAX),
                               PNG_CHUNK_CACHE_LIMIT);
  }
  if (rc == 0) rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx, &ihdr);
  if (rc != 0) return fail(rc);
  if (auto ok = check_size(ihdr.width, ihdr.height); !ok) return tl::make_unexpected(ok.error());

  // Asking for the tRNS chunk reads and checks every chunk before the image
  // data (palette, transparency, the rest).
  spng_trns trns{};
  rc = spng_get_trns(ctx, &trns);
  if (rc != 0 && rc != SPNG_ECHUNKAVAIL) return fail(rc);
  const bool has_trns = rc == 0;
  if (const std::uint8_t channels = plain_png_channels(ihdr); channels != 0 && !has_trns) {
    PixelBuffer joined;
    auto stream = png_image_data(bytes, joined);
    if (!stream) return invalid(stream.error());
    return decode_plain_png(*stream, ihdr, channels);
  }

  // Palette, 16-bit and packed samples, interlacing, transparency chunks.
  const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8;
  int format = SPNG_FMT_RGBA8;
  std::uint8_t channels = 4;
  if (grey) {
    // Grey stays grey: one byte a pixel is decoded fastest, and the
    // conversions spread it over R, G and B where a layout needs that.
    format = has_trns ? SPNG_FMT_GA8 : SPNG_FMT_G8;
    channels = has_trns ? 2 : 1;
  } else if (!has_trns && (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
                           ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ||
                           ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE)) {
    format = SPNG_FMT_RGB8;
    channels = 3;
  }
  std::size_t size = 0;
  rc = spng_decoded_image_size(ctx, format, &size);
  if (rc != 0) return fail(rc);
  Image image = unfilled_image(ihdr.width, ihdr.height, channels);
  if (size != image.pixels.size()) return invalid("unexpected decoded size");
  // The library decodes every row or fails: a stream that ends before the
  // last row is refused, not left with rows of whatever memory held.
  rc = spng_decode_image(ctx, image.pixels.data(), size, format, has_trns ? SPNG_DECODE_TRNS : 0);
  if (rc != 0) return fail(rc);
  return image;
}

// --- JPEG (libjpeg-turbo)

Expected decode_jpeg(std::string_view bytes) {
  if (bytes.size() > ULONG_MAX) return invalid("image data too large");
  std::unique_ptr<void, decltype(&tjDestroy)> owner(tjInitDecompress(), tjDestroy);
  tjhandle handle = owner.get();
  if (handle == nullptr) return tl::make_unexpected(std::string("out of memory"));
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto length = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle, data, length, &width, &height, &subsampling, &colourspace) != 0) {
    return invalid(tjGetErrorStr2(handle));
  }
  if (auto ok = check_size(static_cast<std::uint64_t>(std::max(width, 0)),
                           static_cast<std::uint64_t>(std::max(height, 0)));
      !ok) {
    return tl::make_unexpected(ok.error());
  }
  const bool grey = colourspace == TJCS_GRAY;
  const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
  const int pixel_format = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  const std::uint8_t stored_channels = grey ? 1 : cmyk ? 4 : 3;
  Image image = unfilled_image(static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height), stored_channels);
  // A progressive JPEG may hold any number of scans, each a pass over the
  // whole image; past the library's limit it is refused, not decoded for
  // minutes. Damaged data (a short scan, a corrupt code) is refused too, so
  // that a half-drawn picture never reaches the paper.
  if (tjDecompress2(handle, data, length, image.pixels.data(), width, 0, height, pixel_format,
                    TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0) {
    return invalid(tjGetErrorStr2(handle));
  }
  if (cmyk) {
    // Stored inverted, as Adobe writes CMYK: each of C, M and Y is the
    // colour's own value, darkened by K.
    Image rgb = unfilled_image(image.width, image.height, 3);
    const std::uint8_t* src = image.pixels.data();
    std::uint8_t* dst = rgb.pixels.data();
    for (std::size_t i = 0, n = std::size_t{image.width} * image.height; i < n;
         ++i, src += 4, dst += 3) {
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((src[c] * src[3] + 127) / 255);
    }
    return rgb;
  }
  return image;
}

// --- GIF (giflib), the first frame on its logical screen

struct GifInput {
  std::string_view bytes;
  std::size_t at = 0;
};

int read_gif_bytes(GifFileType* gif, GifByteType* out, int wanted) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)),
                                                  input->bytes.size() - input->at);
  std::memcpy(out, input->bytes.data() + input->at, count);
  input->at += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

Expected decode_gif(std::string_view bytes) {
  GifInput input{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> owner(DGifOpen(&input, read_gif_bytes, &error));
  GifFileType* gif = owner.get();
  const auto fail = [](int code) {
    const char* text = GifErrorString(code);
    return invalid(text != nullptr ? text : "damaged GIF data");
  };
  if (gif == nullptr) return fail(error);
  if (auto ok = check_size(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                           static_cast<std::uint64_t>(std::max(gif->SHeight, 0)));
      !ok) {
    return tl::make_unexpected(ok.error());
  }
  const auto screen_width = static_cast<std::uint32_t>(gif->SWidth);
  const auto screen_height = static_cast<std::uint32_t>(gif->SHeight);

  int transparent = NO_TRANSPARENT_COLOR;
  while (true) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return fail(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return invalid("GIF without an image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return fail(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          transparent = control.TransparentColor;
        }
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif->Error);
    const GifImageDesc& frame = gif->Image;
    if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0 ||
        std::uint64_t(frame.Left) + std::uint64_t(frame.Width) > screen_width ||
        std::uint64_t(frame.Top) + std::uint64_t(frame.Height) > screen_height) {
      return invalid("GIF frame outside the logical screen");
    }
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return invalid("GIF without a colour table");
    // Indices past the table's end print as opaque black.
    std::array<std::array<std::uint8_t, 4>, 256> palette{};
    for (auto& entry : palette) entry[3] = 255;
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
      palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255};
    }

    // What the frame leaves uncovered, and its transparent pixels, stay
    // transparent black.
    Image image = unfilled_image(screen_width, screen_height, 4);
    std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t{0});
    const auto width = static_cast<std::uint32_t>(frame.Width);
    const auto height = static_cast<std::uint32_t>(frame.Height);
    if (width == 0 || height == 0) return image;
    std::vector<GifPixelType> line(width);
    const auto put_row = [&](std::uint32_t y) -> bool {
      if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return false;
      std::uint8_t* out =
          image.pixels.data() + (std::size_t{frame.Top + y} * screen_width + frame.Left) * 4;
      for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        if (line[x] == transparent) continue;
        std::memcpy(out, palette[line[x]].data(), 4);
      }
      return true;
    };
    if (frame.Interlace) {
      static constexpr std::uint32_t FIRST[] = {0, 4, 2, 1};
      static constexpr std::uint32_t STEP[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = FIRST[pass]; y < height; y += STEP[pass]) {
          if (!put_row(y)) return fail(gif->Error);
        }
      }
    } else {
      for (std::uint32_t y = 0; y < height; ++y) {
        if (!put_row(y)) return fail(gif->Error);
      }
    }
    return image;
  }
}

// --- BMP, read here: the header's fields are checked one by one against the
// bytes that are there, every palette index is looked up within a full table,
// and rows are read only where the data holds them.

std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(b[at])} |
         std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 8;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// One colour field of a 16- or 32-bit pixel, scaled to 8 bits.
struct MaskField {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  static tl::expected<MaskField, std::string> of(std::uint32_t mask) {
    MaskField field{mask, 0, 0};
    if (mask == 0) return field;
    field.shift = std::countr_zero(mask);
    const std::uint32_t bits = mask >> field.shift;
    // Contiguous, at most 8 bits: what BMP writers produce.
    if ((bits & (bits + 1)) != 0 || std::popcount(bits) > 8) return invalid("bad BMP colour masks");
    field.max = bits;
    return field;
  }

  std::uint8_t value(std::uint32_t pixel) const {
    if (max == 0) return 0;
    return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

Expected decode_bmp(std::string_view b) {
  constexpr std::size_t FILE_HEADER = 14;
  if (b.size() < FILE_HEADER + 4) return invalid("truncated BMP header");
  const std::uint32_t data_offset = le32(b, 10);
  const std::uint32_t header_size = le32(b, 14);
  if (header_size != 12 && header_size != 40 && header_size != 56 && header_size != 108 &&
      header_size != 124) {
    return invalid(fmt::format("unsupported BMP header of {} bytes", header_size));
  }
  if (b.size() < FILE_HEADER + header_size) return invalid("truncated BMP header");
  const std::size_t h = FILE_HEADER;
  std::int64_t width = 0, height = 0;
  std::uint32_t planes = 0, bpp = 0, compression = 0, colours_used = 0;
  if (header_size == 12) {
    width = le16(b, h + 4);
    height = le16(b, h + 6);
    planes = le16(b, h + 8);
    bpp = le16(b, h + 10);
  } else {
    width = static_cast<std::int32_t>(le32(b, h + 4));
    height = static_cast<std::int32_t>(le32(b, h + 8));
    planes = le16(b, h + 12);
    bpp = le16(b, h + 14);
    compression = le32(b, h + 16);
    colours_used = le32(b, h + 32);
  }
  // A negative height is a top-down image: its first row is the top one.
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width < 0) return invalid("negative BMP width");
  if (auto ok = check_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
      !ok) {
    return tl::make_unexpected(ok.error());
  }
  if (planes != 1) return invalid("bad BMP plane count");
  constexpr std::uint32_t BI_RGB = 0, BI_BITFIELDS = 3;
  if (compression != BI_RGB && !(compression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) {
    return invalid(fmt::format("unsupported BMP compression {}", compression));
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return invalid(fmt::format("unsupported BMP depth of {} bits", bpp));
  }

  std::size_t after_header = FILE_HEADER + header_size;
  std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
  if (bpp == 16 || bpp == 32) {
    if (compression == BI_BITFIELDS) {
      const std::size_t masks = h + 40;
      if (header_size == 40) {
        // The masks follow the short header.
        if (b.size() < after_header + 12) return invalid("truncated BMP colour masks");
        after_header += 12;
      }
      red = le32(b, masks);
      green = le32(b, masks + 4);
      blue = le32(b, masks + 8);
      alpha = header_size >= 56 ? le32(b, masks + 12) : 0;
    } else if (bpp == 16) {
      red = 0x7C00, green = 0x03E0, blue = 0x001F;
    } else {
      red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0xFF000000;
    }
    if (red == 0 || green == 0 || blue == 0) return invalid("bad BMP colour masks");
  }

  // The palette: what the header announces (all 2^bpp entries when it says
  // 0), as far as the bytes before the pixels hold it; indices past it are
  // black.
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  if (bpp <= 8) {
    const std::size_t entry = header_size == 12 ? 3 : 4;
    std::size_t count = std::size_t{1} << bpp;
    if (colours_used != 0 && colours_used < count) count = colours_used;
    const std::size_t room = data_offset > after_header
                                 ? std::min<std::size_t>(data_offset, b.size()) - after_header
                                 : 0;
    count = std::min(count, room / entry);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = after_header + i * entry;
      palette[i] = {static_cast<std::uint8_t>(b[at + 2]), static_cast<std::uint8_t>(b[at + 1]),
                    static_cast<std::uint8_t>(b[at])};
    }
  }

  const std::uint64_t w = static_cast<std::uint64_t>(width);
  const std::uint64_t rows = static_cast<std::uint64_t>(height);
  const std::uint64_t row_bytes = (w * bpp + 7) / 8;
  const std::uint64_t stride = (w * bpp + 31) / 32 * 4;
  // The last row's padding may be missing; its pixels may not.
  if (data_offset < after_header || data_offset > b.size() ||
      (b.size() - data_offset) < stride * (rows - 1) + row_bytes) {
    return invalid("truncated BMP pixel data");
  }

  auto fields = std::array<tl::expected<MaskField, std::string>, 4>{
      MaskField::of(red), MaskField::of(green), MaskField::of(blue), MaskField::of(alpha)};
  for (const auto& field : fields) {
    if (!field) return tl::make_unexpected(field.error());
  }
  const bool with_alpha = alpha != 0;
  Image image = unfilled_image(static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height), with_alpha ? 4 : 3);
  const std::size_t out_stride = std::size_t{image.width} * image.channels;
  unsigned alpha_seen = 0;
  for (std::uint64_t row = 0; row < rows; ++row) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(b.data()) + data_offset + row * stride;
    const std::uint64_t y = top_down ? row : rows - 1 - row;
    std::uint8_t* out = image.pixels.data() + y * out_stride;
    for (std::uint64_t x = 0; x < w; ++x, out += image.channels) {
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const std::uint64_t bit = x * bpp;
          const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          std::memcpy(out, palette[index].data(), 3);
          break;
        }
        case 24:
          out[0] = src[x * 3 + 2];
          out[1] = src[x * 3 + 1];
          out[2] = src[x * 3];
          break;
        default: {
          const std::uint8_t* p = src + x * (bpp / 8);
          std::uint32_t pixel = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
          if (bpp == 32) pixel |= std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
          out[0] = fields[0]->value(pixel);
          out[1] = fields[1]->value(pixel);
          out[2] = fields[2]->value(pixel);
          if (with_alpha) {
            out[3] = fields[3]->value(pixel);
            alpha_seen |= out[3];
          }
          break;
        }
      }
    }
  }
  // Many writers leave the fourth byte of 32-bit pixels zero: an alpha
  // channel that is 0 throughout is no transparency, but an unused byte.
  if (with_alpha && alpha_seen == 0) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  return image;
}

// --- WebP (libwebp)

Expected decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
    return invalid("corrupt WebP header");
  }
  if (auto ok = check_size(static_cast<std::uint64_t>(std::max(features.width, 0)),
                           static_cast<std::uint64_t>(std::max(features.height, 0)));
      !ok) {
    return tl::make_unexpected(ok.error());
  }
  const std::uint8_t channels = features.has_alpha ? 4 : 3;
  Image image = unfilled_image(static_cast<std::uint32_t>(features.width),
                               static_cast<std::uint32_t>(features.height), channels);
  const int stride = features.width * channels;
  const std::uint8_t* decoded =
      features.has_alpha
          ? WebPDecodeRGBAInto(data, bytes.size(), image.pixels.data(), image.pixels.size(), stride)
          : WebPDecodeRGBInto(data, bytes.size(), image.pixels.data(), image.pixels.size(), stride);
  if (decoded == nullptr) return invalid("corrupt WebP data");
  return image;
}

}  // namespace

tl::expected<Image, std::string> decode_image(std::string_view bytes) {
  switch (sniff(bytes)) {
    case Format::Png:
      return decode_png(bytes);
    case Format::Jpeg:
      return decode_jpeg(bytes);
    case Format::Gif:
      return decode_gif(bytes);
    case Format::Bmp:
      return decode_bmp(bytes);
    case Format::WebP:
      return decode_webp(bytes);
    case Format::Unknown:
      break;
  }
  return tl::make_unexpected(std::string("the image format could not be determined"));
}

namespace {

// Copies every pixel into `channels` (3 or 4) channels: grey is spread over
// R, G and B, and a fourth channel takes the source's alpha or 255.
Image with_channels(const Image& image, std::uint8_t channels) {
  Image out{image.width, image.height, channels, {}};
  const std::size_t count = std::size_t{image.width} * image.height;
  out.pixels.resize(count * channels);
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  const unsigned n = image.channels;
  for (std::size_t i = 0; i < count; ++i, src += n, dst += channels) {
    if (n >= 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    } else {
      dst[0] = dst[1] = dst[2] = src[0];
    }
    if (channels == 4) dst[3] = image.has_alpha() ? src[n - 1] : 255;
  }
  return out;
}

}  // namespace

Image to_rgb8(const Image& image) {
  if (image.channels == 3) return image;
  return with_channels(image, 3);
}

Image to_rgba8(const Image& image) {
  if (image.channels == 4) return image;
  return with_channels(image, 4);
}

namespace {

template <std::size_t N>
void copy_sampled(const Image& image, const std::vector<std::uint32_t>& columns, Image& out) {
  const std::size_t source_stride = std::size_t{image.width} * N;
  std::uint8_t* dst = out.pixels.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* row =
        image.pixels.data() + source_stride * nearest_source_index(y, image.height, out.height);
    for (const std::uint32_t column : columns) {
      std::memcpy(dst, row + std::size_t{column} * N, N);
      dst += N;
    }
  }
}

}  // namespace

std::uint32_t nearest_source_index(std::uint32_t index, std::uint32_t source_size,
                                   std::uint32_t target_size) {
  const float position = (static_cast<float>(index) + 0.5f) * static_cast<float>(source_size) /
                         static_cast<float>(target_size);
  const auto source = static_cast<std::uint64_t>(position);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(source, source_size - 1));
}

Image resize_nearest(const Image& image, std::uint32_t width, std::uint32_t height) {
  Image out{width, height, image.channels, {}};
  const std::size_t n = image.channels;
  out.pixels.resize(std::size_t{width} * height * n);
  if (out.pixels.empty() || image.width == 0 || image.height == 0) {
    std::fill(out.pixels.begin(), out.pixels.end(), std::uint8_t{0});
    return out;
  }
  std::vector<std::uint32_t> columns(width);
  for (std::uint32_t x = 0; x < width; ++x)
    columns[x] = nearest_source_index(x, image.width, width);
  switch (n) {
    case 1:
      copy_sampled<1>(image, columns, out);
      break;
    case 2:
      copy_sampled<2>(image, columns, out);
      break;
    case 3:
      copy_sampled<3>(image, columns, out);
      break;
    default:
      copy_sampled<4>(image, columns, out);
      break;
  }
  return out;
}

}  // namespace kestrovane::printing
