/*
 * Turns raw pixels into the bytes of encoded image files, held in a std::string that may contain
 * zero bytes. PNG and BMP go through stb, which hands its output to a callback that appends to the
 * string. JPEG and lossless WebP come from libraries that allocate the result themselves, so it is
 * copied into the string and then released with the library's own function. A failed encoding
 * throws std::runtime_error.
 */
#include "support/sample_images.h"

#include <turbojpeg.h>
#include <webp/encode.h>

#include <memory>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace kestrovane::testing {
namespace {

void append_to_string(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

}  // namespace

// The length of `pixel` sets the channel count: a 2 x 3 image of {255, 0, 0} gets 3 channels and
// 18 bytes.
RawImage solid_image(int width, int height, std::vector<std::uint8_t> pixel) {
  RawImage image{width, height, static_cast<int>(pixel.size()), {}};
  image.pixels.reserve(static_cast<std::size_t>(width) * height * pixel.size());
  for (int i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  }
  return image;
}

std::string encode_png(const RawImage& image) {
  std::string out;
  // The last argument is the row stride. Rows lie without padding, so 5 RGB pixels take 15 bytes.
  if (!stbi_write_png_to_func(append_to_string, &out, image.width, image.height, image.channels,
                              image.pixels.data(), image.width * image.channels)) {
    throw std::runtime_error("PNG encoding failed");
  }
  return out;
}

std::string encode_bmp(const RawImage& image) {
  std::string out;
  if (!stbi_write_bmp_to_func(append_to_string, &out, image.width, image.height, image.channels,
                              image.pixels.data())) {
    throw std::runtime_error("BMP encoding failed");
  }
  return out;
}

std::string encode_jpeg(const RawImage& image, int quality) {
  // Grey stays one component; colour is YCbCr without subsampling.
  const bool grey = image.channels == 1;
  if (!grey && image.channels != 3) throw std::runtime_error("JPEG of 1 or 3 channels only");
  std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitCompress(), tjDestroy);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  // Pitch 0 means tightly packed rows. With `data` null and no flags set, TurboJPEG allocates the
  // output buffer, which has to go back through tjFree.
  if (!handle || tjCompress2(handle.get(), image.pixels.data(), image.width, 0, image.height,
                             grey ? TJPF_GRAY : TJPF_RGB, &data, &size,
                             grey ? TJSAMP_GRAY : TJSAMP_444, quality, 0) != 0) {
    tjFree(data);
    throw std::runtime_error("JPEG encoding failed");
  }
  std::string out(reinterpret_cast<const char*>(data), size);
  tjFree(data);
  return out;
}

std::string encode_webp_lossless(const RawImage& image) {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (image.channels == 4) {
    size = WebPEncodeLosslessRGBA(image.pixels.data(), image.width, image.height, image.width * 4,
                                  &data);
  } else if (image.channels == 3) {
    size = WebPEncodeLosslessRGB(image.pixels.data(), image.width, image.height, image.width * 3,
                                 &data);
  }
  // Zero stands for a failure in the library and also for 1 or 2 channels, where neither branch
  // above ran.
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  std::string out(reinterpret_cast<const char*>(data), size);
  WebPFree(data);
  return out;
}

std::string tiny_transparent_gif() {
  static const unsigned char bytes[] = {
      'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
      0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  // The length is passed because the bytes contain zeros, at which a C string would end.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace kestrovane::testing
