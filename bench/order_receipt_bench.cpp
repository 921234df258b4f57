// A 30-item order receipt without images: its layout alone, and the whole
// render with the raw print's temporary file, against a printer host that
// accepts every copy at once.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/folders.h"
#include "printing/order_receipt.h"
#include "printing/print_context.h"

namespace kestrovane::printing {
namespace {

nlohmann::json receipt_payload(int items) {
  nlohmann::json payload = {
      {"restaurant", {{"name", "Kestrel Diner"}, {"phone_number", "+1 555 0100"}}},
      {"branch", {{"address", "12 Main Street\nSpringfield"}}},
      {"receipt_settings",
       {{"show_table_number", 1},
        {"show_waiter", 1},
        {"show_customer_name", 1},
        {"show_payment_details", 1}}},
      {"order_info",
       {{"order_number", "#1042"},
        {"date_time", "2026-03-05 14:07"},
        {"table", {{"code", "T4"}}},
        {"waiter", {{"name", "Ana"}}},
        {"customer", {{"name", "Bo"}}}}},
      {"summary",
       {{"sub_total", {{"formatted", "$300.00"}}},
        {"taxes", {{{"name", "VAT"}, {"percent", "5"}, {"amount", {{"value", 15.0}}}}}},
        {"total", {{"formatted", "$315.00"}}}}},
      {"footer", {{"thank_you_message", "Thank you for dining with us!"}}},
      {"payments",
       {{{"amount", {{"formatted", "$315.00"}}},
         {"payment_method_label", "Card"},
         {"date_time", "2026-03-05 14:09"}}}},
  };
  for (int i = 0; i < items; ++i) {
    payload["items"].push_back(
        {{"quantity", 1 + i % 3},
         {"item_name", fmt::format("Menu item number {}", i)},
         {"price", {{"formatted", "$10.00"}}},
         {"amount", {{"formatted", fmt::format("${}.00", 10 * (1 + i % 3))}}}});
  }
  return payload;
}

void BM_OrderReceiptLayout30Items(benchmark::State& state) {
  const nlohmann::json payload = receipt_payload(30);
  for (auto _ : state) {
    std::string document = build_order_receipt(payload, "thermal80mm");
    benchmark::DoNotOptimize(document.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrderReceiptLayout30Items);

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
  const nlohmann::json payload = receipt_payload(30);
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
