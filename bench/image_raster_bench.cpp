// A long receipt image (576 x 2000, wider than the 512 dots of the 80 mm
// layouts) on its way through the 80 mm worker: decode, fit, mono and pack.
// Run once per colour form: grey, RGB and RGBA PNG.
#include <benchmark/benchmark.h>

#include <map>

#include "bench_images.h"
#include "printing/image_codec.h"
#include "printing/image_raster.h"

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
    std::string document = bitmap_to_escpos_raster(grid);
    benchmark::DoNotOptimize(document.data());
  }
}
BENCHMARK(BM_BitmapToEscposRaster)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrovane::printing
