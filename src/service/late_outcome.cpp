/*
 * Settles what becomes of a job whose print failed or outran its limit, and keeps it in hand
 * meanwhile. It waits for two events in either order, the print's end and the end of the "failed"
 * report, and then acts once: it reports a late success, follows a copy the scheduler left open,
 * or lets the job go. Reporting and following run in spawned tasks that share ownership of the
 * object, so the hold lasts until they finish.
 */
#include "service/late_outcome.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "common/json.h"
#include "common/log.h"
#include "common/runtime.h"

namespace kestrovane::service {

// Objects must be owned by a shared_ptr, because settle_locked calls shared_from_this for its
// tasks.
std::shared_ptr<LateOutcome> LateOutcome::make(Job job, std::shared_ptr<JobLedger::Hold> hold,
                                               platform::PrinterHost& host,
                                               PrintStageLimits limits) {
  return std::shared_ptr<LateOutcome>(
      new LateOutcome(std::move(job), std::move(hold), host, limits));
}

LateOutcome::LateOutcome(Job job, std::shared_ptr<JobLedger::Hold> hold,
                         platform::PrinterHost& host, PrintStageLimits limits)
    : job_(std::move(job)), hold_(std::move(hold)), host_(host), limits_(limits) {}

std::string LateOutcome::id_text() const {
  return common::write_json(job_.job_id);
}

void LateOutcome::unsettled(const platform::UnsettledCopy& copy) {
  std::lock_guard lock(mutex_);
  // A later copy replaces an earlier one. It must arrive before the job settles, since copy_ is
  // read only then.
  copy_ = copy;
}

void LateOutcome::print_ended(const DispatchResult& result, bool late) {
  std::lock_guard lock(mutex_);
  ended_ = result;
  late_ = late;
  settle_locked();
}

void LateOutcome::failure_reported() {
  std::lock_guard lock(mutex_);
  // Means that the attempt to report is over, not that the server accepted it.
  reported_ = true;
  settle_locked();
}

// Needs mutex_ held. After a time-out, failure_reported usually finds no ended_ and returns; the
// later print_ended then gets past the check.
void LateOutcome::settle_locked() {
  // The "failed" report goes first, so that whatever follows it is the
  // server's last word on the job.
  if (settled_ || !ended_ || !reported_) return;
  settled_ = true;
  if (*ended_) {
    common::report(fmt::format(
        "⏰ Job {} finished printing on {} after its time-out was reported; reporting it done now",
        id_text(), job_.printer));
    // Run as a task because sending may take up to limits_.report, too long to wait with the mutex
    // held.
    common::spawn_task([self = shared_from_this()] { self->report_done_now(); });
    return;
  }
  if (late_) {
    common::report(fmt::format("⏰ Job {} failed on {} after its time-out: {}", id_text(),
                               job_.printer, ended_->error()));
  }
  if (copy_) {
    common::spawn_task([self = shared_from_this(), copy = *copy_] { self->follow_up(copy); });
  }
  // Otherwise nothing printed: the hold goes with this object, and a server
  // that serves the job again gets its one copy.
}

void LateOutcome::report_done_now() {
  const JobStatusUpdate done = JobStatusUpdate::done(job_.printer);
  // Marked before sending: if the report fails, the next cycle served this job sends it again
  // instead of printing.
  hold_->printed(done.body);
  if (send_done_report(job_.base_address, job_.key, job_.job_id, done, limits_.report)) {
    hold_->confirmed(done.body);
  }
}

void LateOutcome::follow_up(platform::UnsettledCopy copy) {
  common::report(fmt::format(
      "⏳ The print scheduler took job {} for {} without saying whether it printed; asking it "
      "what became of its job {}",
      id_text(), job_.printer, copy.job_id));
  const auto until = std::chrono::steady_clock::now() + limits_.follow_up_for;
  platform::CopyFate fate = platform::CopyFate::UNKNOWN;
  while (fate == platform::CopyFate::UNKNOWN) {
    // Stops when another full wait would pass the deadline. With 3 s and 10 minutes that allows at
    // most 200 questions; a limit shorter than the interval cancels without asking.
    if (std::chrono::steady_clock::now() + limits_.follow_up_every > until) {
      // Nobody will ask again: a job left in the scheduler could still print
      // when it wakes, while the server, holding the job as failed, has it
      // printed again.
      fate = host_.cancel_copy(copy);
      // The cancel's answer is a fate too, so the switch below may still find the copy printed.
      break;
    }
    std::this_thread::sleep_for(limits_.follow_up_every);
    fate = host_.copy_fate(copy);
  }
  switch (fate) {
    case platform::CopyFate::PRINTED:
      common::report(fmt::format("✅ The print scheduler printed job {} on {}; reporting it done",
                                 id_text(), job_.printer));
      report_done_now();
      return;
    case platform::CopyFate::NOT_PRINTED:
      common::report(fmt::format(
          "ℹ️ Job {} did not print on {}; it prints when the server serves it again", id_text(),
          job_.printer));
      // Nothing was marked printed, so the ledger forgets the job once its last hold goes.
      return;
    case platform::CopyFate::UNKNOWN:
      common::report(fmt::format(
          "⚠️ The print scheduler never said whether job {} printed on {}; the agent has "
          "asked it to cancel its job {}. The server holds the job as failed and will serve it "
          "again, so the ticket prints again; the scheduler's own copy may still print too if "
          "the scheduler comes back",
          id_text(), job_.printer, copy.job_id));
      return;
  }
}

}  // namespace kestrovane::service
