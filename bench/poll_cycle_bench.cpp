// One whole poll cycle of 200 jobs against the fake restaurant server: the
// pull, the configuration read, validation and batching, every ticket,
// receipt and text rendered and written to its temporary file, and one
// status report per job. The printer host accepts and discards every copy,
// so what is measured is the agent's own work and its HTTP exchanges with a
// server on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/printer_host.h"
#include "printing/print_context.h"
#include "service/poll_cycle.h"
#include "support/fake_restaurant_server.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;

constexpr int JOBS = 200;

class DiscardingHost : public platform::PrinterHost {
 public:
  tl::expected<platform::CopyOutcome, std::string> copy_to_printer(const std::filesystem::path&,
                                                                   const std::string&) override {
    return platform::CopyOutcome{};
  }
  tl::expected<std::vector<std::string>, std::string> list_printers() override {
    return std::vector<std::string>{"Kitchen", "Bar"};
  }
  tl::expected<bool, std::string> printer_available(const std::string&) override { return true; }
  tl::expected<platform::SharingInfo, std::string> printer_sharing(const std::string&) override {
    return platform::SharingInfo{};
  }
  void clear_jobs(const std::string&) override {}
};

// A folder of its own under the temporary folder, gone with the object.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(std::filesystem::temp_directory_path() /
              fmt::format("kv-poll-bench-{}", ::getpid())) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A kitchen ticket, an order receipt and a plain-text report, in turn, for
// two server printers.
json pending_jobs() {
  json jobs = json::array();
  for (int i = 0; i < JOBS; ++i) {
    json job = {{"id", 1000 + i}};
    switch (i % 3) {
      case 0:
        job["payload_type"] = "kot";
        job["payload_data"] = {
            {"kot_number", fmt::format("K-{}", i)},
            {"header", {{"kot_place_name", "Grill"}}},
            {"order_info", {{"order_number", fmt::format("#{}", i)}, {"table", "T4"}}},
            {"items", json::array({{{"item_name", "Burger"}, {"quantity", 2}},
                                   {{"item_name", "Caf\u00e9 latte"}, {"quantity", 1}},
                                   {{"item_name", "Fries"}, {"quantity", 3}}})}};
        job["printer"] = {{"name", "Kitchen"}, {"print_format", "thermal80mm"}};
        break;
      case 1:
        job["payload_data"] = json{{"restaurant", {{"name", "Kestrel Diner"}}},
                                   {"order_info", {{"order_number", fmt::format("#{}", i)}}},
                                   {"items", json::array({{{"item_name", "Soup"},
                                                           {"quantity", 1},
                                                           {"price", {{"formatted", "$4.50"}}},
                                                           {"amount", {{"formatted", "$4.50"}}}}})},
                                   {"summary", {{"total", {{"formatted", "$4.50"}}}}}}
                                  .dump();
        job["printer"] = {{"name", "Bar"}, {"print_format", "thermal56mm"}};
        break;
      default:
        job["payload_type"] = "thermal_report";
        job["payload_data"] = fmt::format("Shift report {}\nCovers: 42\nTotal: $1234.50\n", i);
        job["printer"] = {{"name", "Bar"}};
        break;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void BM_PollCycle200Jobs(benchmark::State& state) {
  testing::FakeRestaurantServer server;
  DiscardingHost host;
  ScratchFolder scratch;
  const std::filesystem::path config = scratch.path() / "config.json";
  std::ofstream(config) << R"({"domainUrl": "", "key": "bench-key",
    "printerMappings": {"Kitchen": {"printerName": "Kitchen Printer", "isThermal": true},
                        "Bar": "Bar Printer"},
    "openDrawerAfterPrint": false, "drawerPin": false})";
  std::filesystem::create_directories(scratch.path() / "prints");

  PollEnvironment environment{std::make_shared<JobLedger>()};
  environment.print_context.emplace(printing::PrintContext{host, scratch.path() / "prints"});
  environment.config_path = [&]() -> tl::expected<std::string, std::string> {
    return config.string();
  };
  const testing::ServerAnswer answer = testing::ServerAnswer::jobs(pending_jobs());

  std::string failure;
  for (auto _ : state) {
    server.queue_pull(answer);
    auto result = poll_print_jobs(server.url(), "bench-key", environment);
    if (!result || (*result)["successful_jobs"] != JOBS) {
      failure = result ? result->dump() : result.error();
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * JOBS);
  state.counters["per_job"] =
      benchmark::Counter(static_cast<double>(state.iterations() * JOBS),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PollCycle200Jobs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's largest resident size so far, in MiB.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// 100,000 small kitchen tickets (about 33 MB of JSON) for a server printer
// that no mapping names, so every job is skipped: what is measured is the
// pull, the parse and the validation of a large answer.
constexpr int MANY_JOBS = 100'000;

// Written as text, so that building it leaves no large high-water mark behind.
std::string many_unmapped_jobs() {
  std::string body = "[";
  for (int i = 0; i < MANY_JOBS; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(
        R"({{"id":{},"payload_data":{{"header":{{"kot_place_name":"Grill"}},"items":[)"
        R"({{"item_name":"Burger","quantity":2}},{{"item_name":"Caf\u00e9 latte","quantity":1}},)"
        R"({{"item_name":"Fries","quantity":3}}],"kot_number":"K-{}","order_info":)"
        R"({{"order_number":"#{}","table":"T12"}}}},"payload_type":"kot",)"
        R"("printer":{{"name":"Patio","print_format":"thermal80mm"}}}})",
        500000 + i, i, i);
  }
  body += ']';
  return body;
}

void BM_PollCycle100kSkippedJobs(benchmark::State& state) {
  testing::FakeRestaurantServer server;
  DiscardingHost host;
  ScratchFolder scratch;
  const std::filesystem::path config = scratch.path() / "config.json";
  std::ofstream(config) << R"({"domainUrl": "", "key": "bench-key",
    "printerMappings": {"Kitchen": "Kitchen Printer"}})";

  PollEnvironment environment{std::make_shared<JobLedger>()};
  environment.print_context.emplace(printing::PrintContext{host, scratch.path()});
  environment.config_path = [&]() -> tl::expected<std::string, std::string> {
    return config.string();
  };
  testing::ServerAnswer answer;
  answer.body = many_unmapped_jobs();
  const double body_mib = static_cast<double>(answer.body.size()) / (1024.0 * 1024.0);
  const double rss_before = peak_rss_mib();

  std::string failure;
  for (auto _ : state) {
    server.queue_pull(answer);
    auto result = poll_print_jobs(server.url(), "bench-key", environment);
    if (!result || (*result)["skipped_jobs"] != MANY_JOBS) {
      failure = result ? result->dump().substr(0, 300) : result.error();
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  state.counters["body_mib"] = body_mib;
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.counters["peak_growth_mib"] = peak_rss_mib() - rss_before;
}
BENCHMARK(BM_PollCycle100kSkippedJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace kestrovane::service
