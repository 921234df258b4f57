// A page load decodes the page's script anew: the cost of one lookup of it,
// decompression included. The median over repetitions is the figure.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/embedded_assets.h"
#include "manifest/embedded_assets.h"

namespace {

using kestrovane::desktop::AssetEntry;
using kestrovane::desktop::AssetTable;
using kestrovane::desktop::EmbeddedAssetProvider;

// Both benchmarks look this key up. If the embedded assets lack it, the first one still runs, but
// it times a failed lookup and reports decoded_bytes as 0.
constexpr const char* PAGE_SCRIPT = "/assets/index-CMRgXim7.js";

void BM_LookupEmbeddedPageScript(benchmark::State& state) {
  const auto assets = kestrovane::manifest::embedded_assets();
  std::size_t decoded = 0;
  for (auto _ : state) {
    auto bytes = assets->lookup(PAGE_SCRIPT);
    decoded = bytes ? bytes->size() : 0;
    // Keeps the compiler from dropping a lookup whose result is otherwise barely used.
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["decoded_bytes"] = static_cast<double>(decoded);
}
BENCHMARK(BM_LookupEmbeddedPageScript)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Script-like text of the settings bundle's size (123,295 bytes), compressed
// as the build does, for a figure that does not depend on the page that is
// embedded today.
std::string bundle_like_text(std::size_t size) {
  static const char* const WORDS[] = {
      "const ",
      "function ",
      "return ",
      "this.",
      "props",
      "=>",
      "(",
      ")",
      "{",
      "}",
      ";",
      "if(",
      "else ",
      "await ",
      "invoke",
      "config",
      "printer",
      "status",
      "value",
      "length",
      "push(",
      "\"text-sm\"",
      "\"bg-gray-100\"",
      "class:",
      "emit(",
      "ref(",
      "null",
      "true",
      "false",
      ",",
      ".",
      "map(",
      "filter(",
      "set",
      "get",
  };
  std::string text;
  // A fixed seed gives the same text on each run, so figures can be compared between runs.
  std::uint32_t seed = 12345;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    // Different bits of one seed choose the word, the number and the line break. The first step
    // turns 12345 into 3554416254, whose upper half 54236 modulo the 35 words is 21, so the text
    // opens with "text-sm" in its quotes.
    text += WORDS[(seed >> 16) % (sizeof WORDS / sizeof WORDS[0])];
    if ((seed >> 8) % 7 == 0) text += std::to_string((seed >> 4) % 1000);
    if ((seed >> 12) % 13 == 0) text += "\n";
  }
  // The last word may run past the wanted size; the cut makes the length exact.
  text.resize(size);
  return text;
}

void BM_LookupBundleSizedScript(benchmark::State& state) {
  const std::string text = bundle_like_text(123'295);
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(text.size()));
  // Goes in as the buffer's capacity, the worst case for this text, and comes back as the number
  // of bytes written.
  std::size_t size = stream.size();
  // Compression stays outside the timed loop, which measures only lookups. The 22-bit window spans
  // the whole text.
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, stream.data());
  stream.resize(size);
  const AssetEntry files[] = {{PAGE_SCRIPT, stream}};
  const AssetTable table{files, {}, {}};
  const EmbeddedAssetProvider provider(table);
  for (auto _ : state) {
    auto bytes = provider.lookup(PAGE_SCRIPT);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["stored_bytes"] = static_cast<double>(stream.size());
  state.counters["decoded_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LookupBundleSizedScript)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
