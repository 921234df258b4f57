// A long receipt image (576 x 2000, wider than the 512 dots of the 80 mm
// layouts) on its way to paper: decoding, the pixel rules, fitting and
// packing. Run per colour form (grey, RGB and RGBA PNG) and, where decoding
// is measured, per picture:
//   picture:0  the receipt picture with speckled strokes as an ordinary
//              encoder writes it (its own choice of filters, one IDAT chunk);
//   picture:1  the same pixels with the five filters in turn and the image
//              data in 64 KiB chunks;
//   picture:2  the receipt picture with solid strokes, as rendered text is,
//              from the ordinary encoder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <map>
#include <memory>

#include "bench_images.h"
#include "common/base64.h"
#include "printing/image_codec.h"
#include "printing/image_raster.h"
#include "printing/order_receipt.h"

// The decoder the agent used before its PNG decoder was replaced, as the
// yardstick for decoding speed.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace kestrovane::printing {
namespace {

constexpr int WIDTH = 576;
constexpr int HEIGHT = 2000;

enum Picture { ENCODER_FILTERS = 0, FIVE_FILTERS = 1, SOLID_TEXT = 2 };

const std::string& receipt_png(int channels, int picture = ENCODER_FILTERS) {
  static std::map<std::pair<int, int>, std::string> pngs;
  auto& png = pngs[{channels, picture}];
  if (png.empty()) {
    if (picture == FIVE_FILTERS) {
      png = bench::five_filter_png(WIDTH, HEIGHT, channels);
    } else {
      png =
          bench::encode_png(bench::receipt_picture(WIDTH, HEIGHT, channels, picture != SOLID_TEXT),
                            WIDTH, HEIGHT, channels);
    }
  }
  return png;
}

const Image& decoded(int channels) {
  static std::map<int, Image> images;
  auto& image = images[channels];
  if (image.pixels.empty()) image = *decode_image(receipt_png(channels));
  return image;
}

void channel_args(benchmark::internal::Benchmark* b) {
  b->ArgName("channels")->Arg(1)->Arg(3)->Arg(4);
}

void picture_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"picture", "channels"});
  for (const int picture : {ENCODER_FILTERS, FIVE_FILTERS, SOLID_TEXT}) {
    for (const int channels : {1, 3, 4}) b->Args({picture, channels});
  }
}

const std::string& png_of(const benchmark::State& state) {
  return receipt_png(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)));
}

// The whole path of the 80 mm worker: PNG bytes to the finished document.
void BM_DecodeFitMonoPack(benchmark::State& state) {
  const std::string& png = receipt_png(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto image = decode_image(png);
    std::string document = raster_by_rows(*image);
    benchmark::DoNotOptimize(document.data());
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_DecodeFitMonoPack)->Apply(channel_args)->Unit(benchmark::kMillisecond);

// The whole path of the URL and Base64 workers: PNG bytes to the row layout
// of the black grid at the image's own size.
void BM_PngToRaster(benchmark::State& state) {
  const std::string& png = png_of(state);
  for (auto _ : state) {
    auto image = decode_image(png);
    std::string document = *bitmap_to_escpos_raster(image_to_black_grid(*image));
    benchmark::DoNotOptimize(document.data());
  }
}
BENCHMARK(BM_PngToRaster)->Apply(picture_args)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const std::string& png = png_of(state);
  for (auto _ : state) {
    auto image = decode_image(png);
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_Decode)->Apply(picture_args)->Unit(benchmark::kMillisecond);

// The same pictures through the earlier decoder, into an image of our own
// as it used to be delivered.
void BM_DecodeEarlierDecoder(benchmark::State& state) {
  const std::string& png = png_of(state);
  for (auto _ : state) {
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                              static_cast<int>(png.size()), &width, &height, &channels, 0),
        stbi_image_free);
    Image image{static_cast<std::uint32_t>(width),
                static_cast<std::uint32_t>(height),
                static_cast<std::uint8_t>(channels),
                {}};
    image.pixels.assign(pixels.get(),
                        pixels.get() + std::size_t{image.width} * image.height * image.channels);
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(BM_DecodeEarlierDecoder)->Apply(picture_args)->Unit(benchmark::kMillisecond);

// The same picture as an RGB JPEG.
void BM_DecodeJpeg(benchmark::State& state) {
  static const std::string jpeg =
      bench::encode_jpeg(bench::receipt_picture(WIDTH, HEIGHT, 3), WIDTH, HEIGHT);
  for (auto _ : state) {
    auto image = decode_image(jpeg);
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

// The bytes of a buffer or-ed together, as wide as the processor reads
// (built for the same instruction sets as the pixel rules).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "sse4.1", "default")))
#endif
std::uint64_t
or_of_bytes(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t all = 0;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    all |= word;
  }
  return all;
}

// One read pass over the decoded pixels: the floor for a pixel rule.
void BM_ReadPass(benchmark::State& state) {
  const Image& image = decoded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(or_of_bytes(image.pixels.data(), image.pixels.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.pixels.size()));
}
BENCHMARK(BM_ReadPass)->Apply(channel_args)->Unit(benchmark::kMicrosecond);

// The pixel rules alone at the image's own size.
void BM_BlackGrid(benchmark::State& state) {
  const Image& image = decoded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    BlackGrid grid = image_to_black_grid(image);
    benchmark::DoNotOptimize(grid.cells.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.pixels.size()));
}
BENCHMARK(BM_BlackGrid)->Apply(channel_args)->Unit(benchmark::kMicrosecond);

void BM_MonoBits(benchmark::State& state) {
  const Image& image = decoded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    MonoImage mono = image_to_mono_bits(image);
    benchmark::DoNotOptimize(mono.pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.pixels.size()));
}
BENCHMARK(BM_MonoBits)->Apply(channel_args)->Unit(benchmark::kMicrosecond);

// Fit, mono and pack of the decoded 576-dot image (fitted to 512 x 1777).
void BM_FitMonoPack(benchmark::State& state) {
  const Image& image = decoded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string document = raster_by_rows(image);
    benchmark::DoNotOptimize(document.data());
  }
}
BENCHMARK(BM_FitMonoPack)->Apply(channel_args)->Unit(benchmark::kMicrosecond);

// The banded layout of the same image (the 80 mm worker's standard path).
void BM_FitMonoBands(benchmark::State& state) {
  const Image& image = decoded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string document;
    raster_in_bands(image, document);
    benchmark::DoNotOptimize(document.data());
  }
}
BENCHMARK(BM_FitMonoBands)->Apply(channel_args)->Unit(benchmark::kMicrosecond);

// Mono and pack alone: an image already 512 dots wide, so nothing is resized.
void BM_MonoPack(benchmark::State& state) {
  const Image image = fit_to_raster_width(decoded(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::string document = raster_by_rows(image);
    benchmark::DoNotOptimize(document.data());
  }
}
BENCHMARK(BM_MonoPack)->Apply(channel_args)->Unit(benchmark::kMicrosecond);

// The row layout of a 576 x 2000 black grid (the URL and Base64 workers).
void BM_BitmapToEscposRaster(benchmark::State& state) {
  const BlackGrid grid = image_to_black_grid(decoded(3));
  for (auto _ : state) {
    std::string document = *bitmap_to_escpos_raster(grid);
    benchmark::DoNotOptimize(document.data());
  }
}
BENCHMARK(BM_BitmapToEscposRaster)->Unit(benchmark::kMicrosecond);

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A receipt logo of 1 x 16,000,000 pixels (a small PNG, within the pixel
// bound) through the receipt's raster: time and the growth of the process's
// peak memory, which should stay in proportion to the pixels.
void BM_TallThinLogoRaster(benchmark::State& state) {
  constexpr int TALL = 16'000'000;
  static const std::string logo = [] {
    std::vector<std::uint8_t> pixels(TALL);
    // Black throughout, so that the file is small.
    return common::base64_encode(bench::encode_png(pixels, 1, TALL, 1));
  }();
  const double before = peak_rss_mib();
  for (auto _ : state) {
    auto raster = base64_image_to_raster(logo);
    if (!raster) {
      state.SkipWithError(raster.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(raster->data());
  }
  state.counters["png_kib"] = static_cast<double>(logo.size()) * 3 / 4 / 1024;
  state.counters["peak_growth_mib"] = peak_rss_mib() - before;
}
BENCHMARK(BM_TallThinLogoRaster)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace kestrovane::printing
