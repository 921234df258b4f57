#pragma once
// Decoding of the images that print jobs carry (PNG, JPEG, GIF, BMP, WebP,
// told apart by their signature) and the two conversions and the resize that
// the rasterisation builds on.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrovane::printing {

// Hands out memory without clearing it. Every decoder and conversion writes
// each byte of the pixels it makes, so clearing them first would be one more
// pass over the image for nothing; a decoder that cannot fill them all
// refuses the image instead.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using PixelBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// 8-bit pixels, rows top first, `channels` bytes a pixel: 1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;
  PixelBuffer pixels;

  bool has_alpha() const { return channels == 2 || channels == 4; }
};

// Images larger than this are refused before their pixels are decoded, so a
// hostile header cannot make the agent allocate gigabytes.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 20'000'000;

// The decoded image (first frame of an animation), or the codec's reason.
tl::expected<Image, std::string> decode_image(std::string_view bytes);

// 8-bit RGB: grey becomes equal R, G and B; an alpha channel is dropped
// without compositing, so a transparent pixel keeps the colour stored under it.
Image to_rgb8(const Image& image);

// 8-bit RGBA: an image without alpha becomes fully opaque.
Image to_rgba8(const Image& image);

// Exactly `width` x `height` pixels by nearest-neighbour sampling: target
// (x, y) takes source (floor((x + 0.5) * w / width), floor((y + 0.5) * h / height)),
// in single precision, limited to the last column and row.
Image resize_nearest(const Image& image, std::uint32_t width, std::uint32_t height);

// The source column (or row) that target `index` samples.
std::uint32_t nearest_source_index(std::uint32_t index, std::uint32_t source_size,
                                   std::uint32_t target_size);

}  // namespace kestrovane::printing
