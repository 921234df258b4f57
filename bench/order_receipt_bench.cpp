// A 30-item order receipt without images: its layout alone, and the whole
// render with the raw print's temporary file, against a printer host that
// accepts every copy at once.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "bench_receipt.h"
#include "platform/folders.h"
#include "printing/order_receipt.h"
#include "printing/print_context.h"

namespace kestrovane::printing {
namespace {

// Both benchmarks build the 30-item payload once, outside the timed loop, so the reported time is
// that of layout or rendering and not of creating the JSON. The first turns the payload into
// document bytes in memory; the second hands the same payload to the full render through a print
// context that pairs a stub printer host with the platform's temporary folder. One iteration
// counts as one item processed, so the rate reads as receipts per second.
void BM_OrderReceiptLayout30Items(benchmark::State& state) {
  const nlohmann::json payload = bench::receipt_payload(30);
  for (auto _ : state) {
    std::string document = build_order_receipt(payload, "thermal80mm");
    benchmark::DoNotOptimize(document.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrderReceiptLayout30Items);

// Answers with success and default values without touching a device: no printers are listed, yet
// any name asked for is available.
class AcceptingHost : public platform::PrinterHost {
 public:
  tl::expected<platform::CopyOutcome, std::string> copy_to_printer(const std::filesystem::path&,
                                                                   const std::string&) override {
    return platform::CopyOutcome{};
  }
  tl::expected<std::vector<std::string>, std::string> list_printers() override {
    return std::vector<std::string>{};
  }
  tl::expected<bool, std::string> printer_available(const std::string&) override { return true; }
  tl::expected<platform::SharingInfo, std::string> printer_sharing(const std::string&) override {
    return platform::SharingInfo{};
  }
  void clear_jobs(const std::string&) override {}
};

void BM_RenderOrderReceipt30Items(benchmark::State& state) {
  const nlohmann::json payload = bench::receipt_payload(30);
  AcceptingHost host;
  const PrintContext context{host, platform::temp_folder()};
  for (auto _ : state) {
    auto printed = render_order_receipt(context, "Bench", payload, "thermal80mm");
    benchmark::DoNotOptimize(printed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderOrderReceipt30Items);

}  // namespace
}  // namespace kestrovane::printing
