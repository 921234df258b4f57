// The server's pull answer, read as the poll cycle reads it: element by
// element, each job's payload chosen and validated into batches against a
// configuration, with printers that are all there. Also the header object
// and the status texts of other answers.
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/json_reader.h"
#include "fuzz_support.h"
#include "platform/printer_host.h"
#include "service/poll_cycle.h"
#include "service/server_api.h"

using namespace kestrovane;
using nlohmann::json;

namespace {

// Plays an answer through batching without printing: each array element becomes a one-job array
// for collect_batches, against a fixed configuration and this host, which reports just "Gone" as
// unavailable. The same bytes then serve as headers and a status code, whether or not they were
// valid JSON.
class PresentPrinters : public platform::PrinterHost {
 public:
  tl::expected<platform::CopyOutcome, std::string> copy_to_printer(const std::filesystem::path&,
                                                                   const std::string&) override {
    return platform::CopyOutcome{};
  }
  tl::expected<std::vector<std::string>, std::string> list_printers() override { return {}; }
  tl::expected<bool, std::string> printer_available(const std::string& name) override {
    return name != "Gone";
  }
  tl::expected<platform::SharingInfo, std::string> printer_sharing(const std::string&) override {
    return platform::SharingInfo{};
  }
  void clear_jobs(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  static PresentPrinters host;
  const printing::PrintContext context{host, "/nonexistent"};
  service::Config config = service::default_cycle_config();
  config.printer_mappings =
      json{{"Kitchen", "Kitchen Printer"}, {"Bar", {{"printerName", "Gone"}}}, {"Patio", ""}};
  // Together the two tables give Kitchen and Bar one present printer and one "Gone" each, and
  // Patio an empty name, so just two printer names may appear as batch keys.
  config.additional_printer_mappings = {{"Kitchen", "Gone"}, {"Bar", "Bar Printer"}};

  service::JobTally tally;
  std::size_t batched = 0;
  auto count = common::for_each_json_element(body, [&](json& job) -> common::JsonStatus {
    auto batches = service::collect_batches(json::array({job}), config, tally, context);
    if (!batches) return tl::unexpected(batches.error());
    for (const auto& [printer, entries] : *batches) {
      fuzz::check(printer == "Kitchen Printer" || printer == "Bar Printer", "a mapped printer");
      batched += entries.size();
    }
    return {};
  });
  // Two mapping tables allow a job at most two entries, so three jobs give six at most.
  if (count) fuzz::check(batched <= 2 * *count, "no job lands in more batches than it maps to");

  common::Headers headers;
  // Nine bytes make one header, four for the name and five for the value: 20 bytes give two
  // headers and leave two bytes unused.
  for (std::size_t at = 0; at + 9 <= body.size() && headers.size() < 8; at += 9) {
    headers.emplace_back(std::string(body.substr(at, 4)), std::string(body.substr(at + 4, 5)));
  }
  (void)common::write_json(service::response_header_object(headers));
  (void)service::status_explanation(size > 0 ? data[0] * 3 : 0);
  return 0;
}
