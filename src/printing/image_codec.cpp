#include "printing/image_codec.h"

#include <fmt/format.h>
#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

// Only the formats print jobs carry; the other stb decoders stay out of the
// binary and out of reach of the server's bytes.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb_image.h>

namespace kestrovane::printing {
namespace {

enum class Format { Unknown, Stb, WebP };

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

Format sniff(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return Format::Stb;
  if (starts_with(b, "\xFF\xD8\xFF"sv)) return Format::Stb;
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return Format::Stb;
  if (starts_with(b, "BM"sv)) return Format::Stb;
  if (b.size() >= 12 && starts_with(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return Format::WebP;
  return Format::Unknown;
}

tl::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) {
    return tl::make_unexpected(fmt::format("invalid image dimensions {}x{}", width, height));
  }
  if (width * height > MAX_IMAGE_PIXELS) {
    return tl::make_unexpected(fmt::format("image of {}x{} pixels exceeds the limit of {} pixels",
                                           width, height, MAX_IMAGE_PIXELS));
  }
  return {};
}

// The decoder's pixels as an Image of our own.
Image copy_pixels(int width, int height, int channels, const std::uint8_t* pixels) {
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.channels = static_cast<std::uint8_t>(channels);
  const std::size_t size = std::size_t{image.width} * image.height * image.channels;
  image.pixels.assign(pixels, pixels + size);
  return image;
}

tl::expected<Image, std::string> decode_stb(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return tl::make_unexpected(std::string("image data too large"));
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, length, &w, &h, &comp)) {
    return tl::make_unexpected(fmt::format("invalid image: {}", stbi_failure_reason()));
  }
  if (auto ok = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !ok) {
    return tl::make_unexpected(ok.error());
  }
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(data, length, &w, &h, &comp, 0), stbi_image_free);
  if (!pixels) {
    return tl::make_unexpected(fmt::format("invalid image: {}", stbi_failure_reason()));
  }
  return copy_pixels(w, h, comp, pixels.get());
}

tl::expected<Image, std::string> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
    return tl::make_unexpected(std::string("invalid image: corrupt WebP header"));
  }
  if (auto ok = check_size(static_cast<std::uint64_t>(features.width),
                           static_cast<std::uint64_t>(features.height));
      !ok) {
    return tl::make_unexpected(ok.error());
  }
  int w = 0, h = 0;
  const int channels = features.has_alpha ? 4 : 3;
  std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
      features.has_alpha ? WebPDecodeRGBA(data, bytes.size(), &w, &h)
                         : WebPDecodeRGB(data, bytes.size(), &w, &h),
      WebPFree);
  if (!pixels) return tl::make_unexpected(std::string("invalid image: corrupt WebP data"));
  return copy_pixels(w, h, channels, pixels.get());
}

}  // namespace

tl::expected<Image, std::string> decode_image(std::string_view bytes) {
  switch (sniff(bytes)) {
    case Format::Stb:
      return decode_stb(bytes);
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
