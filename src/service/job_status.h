#pragma once
// The printing stage of a poll cycle: every batch entry printed under a time
// limit, the cash drawer after a good print, the outcome reported to the
// server, and the cycle's tally and summary.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "printing/print_context.h"
#include "service/config.h"
#include "service/job_ledger.h"

namespace kestrovane::service {

inline constexpr std::chrono::milliseconds PRINT_JOB_TIMEOUT{30'000};
// A status report gives up after this long, so that a server that takes the
// report and never answers holds the cycle, and the job, no longer than a
// print may take.
inline constexpr std::chrono::milliseconds STATUS_REPORT_TIMEOUT{30'000};
// A copy that the print scheduler took without saying how it ended is asked
// after this often, for this long at most (service/late_outcome.h).
inline constexpr std::chrono::milliseconds COPY_FOLLOW_UP_INTERVAL{3'000};
inline constexpr std::chrono::milliseconds COPY_FOLLOW_UP_LIMIT{10 * 60'000};

// The stage's waits; tests scale them down.
struct PrintStageLimits {
  std::chrono::milliseconds print = PRINT_JOB_TIMEOUT;
  std::chrono::milliseconds report = STATUS_REPORT_TIMEOUT;
  std::chrono::milliseconds follow_up_every = COPY_FOLLOW_UP_INTERVAL;
  std::chrono::milliseconds follow_up_for = COPY_FOLLOW_UP_LIMIT;
};

// One queued print, bound to the local printer whose batch holds it.
struct BatchEntry {
  nlohmann::json job;  // the whole job as the server sent it
  std::string payload;
  std::string content_type;  // "text", "image" or "pdf"
  std::string payload_type;  // possibly empty
  std::string print_format;  // the job's, or "thermal80mm"
  // Keeps the job in hand in the ledger until this entry's print and report
  // have ended; empty for a job without `id`, or when no ledger is kept.
  std::shared_ptr<JobLedger::Hold> hold;
};

// Local printer name -> its entries in the order of the server's array. The
// printers themselves have no order the stage must keep.
using PrinterBatches = std::map<std::string, std::vector<BatchEntry>>;

// What one job came to on one printer, as the summary lists it.
struct ProcessedJob {
  // `job_id` is the job's `id` as received, or null when the job has none.
  static nlohmann::json skipped(const nlohmann::json& job_id, std::string reason);
  static nlohmann::json failed(const nlohmann::json& job_id, std::string error,
                               std::string printer_name);
  static nlohmann::json failed_print(const nlohmann::json& job_id, std::string error,
                                     std::string printer_name, std::string payload);
  static nlohmann::json done(const nlohmann::json& job_id, std::string printer_name,
                             std::string payload);
};

// The cycle's records in the order they were made, with a count per status.
struct JobTally {
  std::vector<nlohmann::json> processed_jobs;
  std::size_t successful = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;

  // Adds a ProcessedJob and counts it by its `status`.
  void record(nlohmann::json processed_job);
};

// The body of a status report.
struct JobStatusUpdate {
  nlohmann::json body;

  // {printed_at, printer, status: "done"}, stamped now.
  static JobStatusUpdate done(std::string printer_name);
  // {error, status: "failed"}.
  static JobStatusUpdate failed(std::string error);
};

// The job's `id` member, or null when it has none (or is no object).
nlohmann::json job_id_of(const nlohmann::json& job);
bool has_job_id(const nlohmann::json& job);

// {base}/api/print-jobs/{id}: the id's compact JSON text as one path segment,
// every byte that is not a plain path character percent-encoded, so that an
// id from the server can never steer the key to another path. A number keeps
// its digits; a string's quotes become %22.
std::string status_address(std::string_view base_address, const nlohmann::json& job_id);

// PATCH of the update to the job's status address, within `limit`. The
// answer's status code, or the client's description of a request that
// failed (one that ran out of time included).
tl::expected<long, std::string> send_job_status(
    std::string_view base_address, std::string_view key, const nlohmann::json& job_id,
    const JobStatusUpdate& update, std::chrono::milliseconds limit = STATUS_REPORT_TIMEOUT);

// Sends a "done" report with its lines ("Updating job status to 'done' at:
// ...", then what came of it); true when the server answered 2xx.
bool send_done_report(std::string_view base_address, std::string_view key,
                      const nlohmann::json& job_id, const JobStatusUpdate& update,
                      std::chrono::milliseconds limit);

// "Processed {} jobs: ..." with the tally and a time stamp.
nlohmann::json processed_summary(const JobTally& tally, std::size_t job_count);

// Prints every entry, one at a time, each under `limits.print`; reports and
// records each outcome, then answers the processed summary. It never fails.
// A good print is marked printed on the entry's hold at once, and confirmed
// when its "done" is answered 2xx. A print that failed or timed out hands
// its hold to what follows it (service/late_outcome.h): a print that ends
// well after its time-out, or a copy the scheduler did not settle, is
// reported "done" as soon as that is known.
nlohmann::json print_batches(std::string_view base_address, std::string_view key,
                             const Config& config, PrinterBatches batches, JobTally& tally,
                             std::size_t job_count, const printing::PrintContext& context,
                             const PrintStageLimits& limits = {});

// Sends the unconfirmed "done" reports that `hold` carries again, each as it
// was first sent; each one the server answers 2xx is confirmed on the hold,
// the others stay with it (also when sending throws half way).
void resend_done_reports(std::string_view base_address, std::string_view key,
                         const nlohmann::json& job_id, JobLedger::Hold& hold,
                         std::chrono::milliseconds report_limit = STATUS_REPORT_TIMEOUT);

}  // namespace kestrovane::service
