#pragma once
// What follows a print that left the printing stage without its outcome:
// one that ended after its time-out had been reported, or one whose copy the
// print scheduler took without saying how it ended. Either may have put the
// ticket on paper while the server was told that it failed; the server must
// not be left believing that, nor be given cause to serve the job again.
//
// The stage makes one for an entry that failed or timed out and tells it,
// in any order, how the print ended (print_ended, from the print's own
// thread when it ended late) and that the entry's failed report is done
// (failure_reported). With both known, and on a task of its own:
// - a print that ended well is reported "done" at once;
// - a print whose copy the scheduler left unsettled is followed up: the
//   scheduler is asked every `follow_up_every`, for up to `follow_up_for`,
//   what became of its job; printed -> "done" at once; not printed -> the
//   job is let go (the server serves it again and it prints). At the bound
//   the scheduler's job is cancelled, so that it cannot print behind the
//   agent's back, and the scheduler is asked once more: printed -> "done";
//   otherwise the job is let go with a line that says what follows;
// - any other failure lets the job go.
// Until then the job stays in hand (the object keeps its hold), so no pull
// prints it again meanwhile. A "done" sent here counts as the job's print:
// unconfirmed until the server answers it 2xx (JobLedger::Hold::printed).
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/printer_host.h"
#include "service/job_dispatch.h"
#include "service/job_ledger.h"
#include "service/job_status.h"

namespace kestrovane::service {

class LateOutcome : public std::enable_shared_from_this<LateOutcome> {
 public:
  // The job's report address parts and the printer it was printed on.
  struct Job {
    std::string base_address;
    std::string key;
    nlohmann::json job_id;
    std::string printer;
  };

  // `host` answers the questions about unsettled copies and must outlive
  // the follow-up (the system host does).
  static std::shared_ptr<LateOutcome> make(Job job, std::shared_ptr<JobLedger::Hold> hold,
                                           platform::PrinterHost& host, PrintStageLimits limits);

  // A copy of this print that the scheduler took without saying how it ended.
  void unsettled(const platform::UnsettledCopy& copy);
  // How the print ended; `late` when that was after its time-out.
  void print_ended(const DispatchResult& result, bool late);
  // The stage's "failed" report for the entry has ended, answered or not.
  void failure_reported();

 private:
  LateOutcome(Job job, std::shared_ptr<JobLedger::Hold> hold, platform::PrinterHost& host,
              PrintStageLimits limits);
  // With the print's end and the report both known; under the lock.
  void settle_locked();
  void report_done_now();
  void follow_up(platform::UnsettledCopy copy);
  std::string id_text() const;

  const Job job_;
  const std::shared_ptr<JobLedger::Hold> hold_;
  platform::PrinterHost& host_;
  const PrintStageLimits limits_;

  std::mutex mutex_;
  std::optional<DispatchResult> ended_;
  std::optional<platform::UnsettledCopy> copy_;
  bool late_ = false;
  bool reported_ = false;
  bool settled_ = false;
};

}  // namespace kestrovane::service
