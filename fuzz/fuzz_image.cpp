// Every image format by its signature: a decoded image is as large as it
// says and within the pixel bound, and small ones go through the raster
// layouts to a document.
#include "fuzz_support.h"
#include "printing/image_codec.h"
#include "printing/image_raster.h"

using namespace kestrovane;
using namespace kestrovane::printing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = decode_image(fuzz::as_text(data, size));
  if (!image) {
    fuzz::check(!image.error().empty(), "a refusal says why");
    return 0;
  }
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  fuzz::check(pixels > 0 && pixels <= MAX_IMAGE_PIXELS, "within the pixel bound");
  fuzz::check(image->channels >= 1 && image->channels <= 4, "one to four channels");
  fuzz::check(image->pixels.size() == pixels * image->channels, "the pixels fill the image");
  if (pixels > 1 << 16) return 0;
  const auto document = bitmap_to_escpos_raster(image_to_black_grid(to_rgb8(*image)));
  if (document) fuzz::check(document->starts_with("\x1B\x40"), "a raster starts with ESC @");
  fuzz::check(raster_by_rows(*image).starts_with("\x1B\x40"), "the row layout starts with ESC @");
  const MonoImage mono = image_to_mono_bits(*image);
  fuzz::check(mono.pixels.size() == pixels, "one mono byte a pixel");
  return 0;
}
