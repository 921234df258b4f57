#pragma once
// One poll cycle: pull the pending jobs from the restaurant's server, read
// the printer mappings and drawer options from config.json, choose each job's
// payload, resolve its printer, check availability and batch the jobs per
// local printer; then print the batches (service/job_status.h).
//
// A cycle fails only when the pull fails, a 200 answer is no JSON array, or
// an availability check cannot run; a failed cycle prints and reports nothing.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "printing/print_context.h"
#include "service/config.h"
#include "service/job_ledger.h"
#include "service/job_status.h"

namespace kestrovane::service {

inline constexpr std::chrono::milliseconds POLL_REQUEST_TIMEOUT{10'000};
// The largest pull answer read: a server (or something in its place) that
// sends more cannot run the agent out of memory.
inline constexpr std::size_t MAX_PULL_ANSWER_BYTES = 64 * 1024 * 1024;
inline constexpr std::size_t PAYLOAD_PREVIEW_BYTES = 50;
inline constexpr std::string_view DEFAULT_PRINT_FORMAT = "thermal80mm";

// What a cycle takes from the machine; the defaults are the real ones, but
// for the ledger, which the agent makes once and every cycle must share.
struct PollEnvironment {
  // `ledger` must not be empty.
  explicit PollEnvironment(std::shared_ptr<JobLedger> ledger);

  // The jobs in hand, shared by every cycle run with this environment, so
  // that overlapping cycles never print one job twice.
  std::shared_ptr<JobLedger> ledger;
  // Where the jobs print (system_print_context() by default).
  std::optional<printing::PrintContext> print_context;
  // The fixed place of config.json (config_file_path by default).
  std::function<tl::expected<std::string, std::string>()> config_path;
  PrintStageLimits limits;
};

// The payload of a job and its content kind.
struct ChosenPayload {
  std::string payload;
  std::string content_type;
};

// The configuration a cycle uses when the file is missing or unusable.
Config default_cycle_config();

// The job's print format, or "thermal80mm" when it has none.
std::string default_print_format(std::optional<std::string_view> print_format);

// Local printers for a server printer name: the printerMappings entry (a
// name, or an object's printerName), then each matching additional mapping,
// repeats kept.
std::vector<std::string> resolve_api_printer(const Config& config, std::string_view api_printer);

// payload_data (an object's compact text or a non-blank string) before
// image_path (kind by its ending), with the cycle's messages; nullopt when the
// job has neither.
std::optional<ChosenPayload> choose_payload(const nlohmann::json& job);

// The validation stage over the pulled array: records skips and unavailable
// printers in `tally` and answers the batches, or the availability check's
// error text. It keeps no ledger: jobs in hand are the cycle's affair.
tl::expected<PrinterBatches, std::string> collect_batches(const nlohmann::json& jobs,
                                                          const Config& config, JobTally& tally,
                                                          const printing::PrintContext& context);

// One whole cycle: a PollCycleResult, or the cycle's error text. Memory
// running out inside the cycle is that cycle's error, not the process's end.
tl::expected<nlohmann::json, std::string> poll_print_jobs(std::string_view domain_url,
                                                          std::string_view key,
                                                          const PollEnvironment& environment);

}  // namespace kestrovane::service
