// A long receipt image (576 x 2000, wider than the 512 dots of the 80 mm
// layouts) on its way through the 80 mm worker: decode, fit, mono and pack.
// Run once per colour form: grey, RGB and RGBA PNG.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>

#include "bench_images.h"
#include "common/base64.h"
#include "printing/image_codec.h"
#include "printing/image_raster.h"
#include "printing/order_receipt.h"

namespace kestrovane::printing {
namespace {

constexpr int WIDTH = 576;
constexpr int HEIGHT = 2000;

const std::string& receipt_png(int channels) {
  static std::map<int, std::string> pngs;
  auto& png = pngs[channels];
  if (png.empty()) {
    png =
        bench::encode_png(bench::receipt_picture(WIDTH, HEIGHT, channels), WIDTH, HEIGHT, channels);
  }
  return png;
}

void channel_args(benchmark::internal::Benchmark* b) {
  b->ArgName("channels")->Arg(1)->Arg(3)->Arg(4);
}

// The whole path: PNG bytes to the finished document.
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

void BM_Decode(benchmark::State& state) {
  const std::string& png = receipt_png(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto image = decode_image(png);
    benchmark::DoNotOptimize(image->pixels.data());
  }
}
BENCHMARK(BM_Decode)->Apply(channel_args)->Unit(benchmark::kMillisecond);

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

// Fit, mono and pack of the decoded 576-dot image (fitted to 512 x 1777).
void BM_FitMonoPack(benchmark::State& state) {
  const Image image = *decode_image(receipt_png(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::string document = raster_by_rows(image);
    benchmark::DoNotOptimize(document.data());
  }
}
BENCHMARK(BM_FitMonoPack)->Apply(channel_args)->Unit(benchmark::kMicrosecond);

// Mono and pack alone: an image already 512 dots wide, so nothing is resized.
void BM_MonoPack(benchmark::State& state) {
  const Image image =
      fit_to_raster_width(*decode_image(receipt_png(static_cast<int>(state.range(0)))));
  for (auto _ : state) {
    std::string document = raster_by_rows(image);
    benchmark::DoNotOptimize(document.data());
  }
}
BENCHMARK(BM_MonoPack)->Apply(channel_args)->Unit(benchmark::kMicrosecond);

// The row layout of a 576 x 2000 black grid (the URL and Base64 workers).
void BM_BitmapToEscposRaster(benchmark::State& state) {
  const BlackGrid grid = image_to_black_grid(*decode_image(receipt_png(3)));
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
