#pragma once
// What the print scheduler says of one of its jobs, and what that means for
// the copy (a raw ticket or a PDF) that the job was made for: the one place
// that decides whether a copy the scheduler never answered about has
// printed.
#include <cups/cups.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrovane::platform {

// A job as Get-Job-Attributes describes it.
struct SchedulerJob {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::vector<std::string> reasons;  // job-state-reasons
  std::optional<int> documents;      // number-of-documents, when the scheduler gave it
};

// What the job's state says of its copy.
enum class JobReading {
  PRINTED,      // completed, printing, stopped mid-print, or queued with its document
  NOT_PRINTED,  // cancelled or aborted
  // Held with its document (someone may release it or cancel it), or on its
  // way to a stop (a cancel caught it printing): it may still go either way.
  UNDECIDED,
  // Made by Create-Job and never given its document: it prints only if the
  // document still comes, so it is cancelled.
  WAITING_FOR_DOCUMENT,
};

JobReading read_job(const SchedulerJob& job);

}  // namespace kestrovane::platform
