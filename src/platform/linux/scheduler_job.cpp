#include "platform/linux/scheduler_job.h"

#include <algorithm>
#include <string_view>

namespace kestrovane::platform {
namespace {

bool has_reason(const SchedulerJob& job, std::string_view reason) {
  return std::find(job.reasons.begin(), job.reasons.end(), reason) != job.reasons.end();
}

}  // namespace

JobReading read_job(const SchedulerJob& job) {
  switch (job.state) {
    case IPP_JSTATE_PROCESSING:
      // A job being cancelled while it prints still says "processing" until
      // it has stopped: it may end cancelled, with part of it on paper or
      // none, so it is asked about again rather than taken as printed.
      if (has_reason(job, "processing-to-stop-point")) return JobReading::UNDECIDED;
      return JobReading::PRINTED;
    case IPP_JSTATE_STOPPED:
    case IPP_JSTATE_COMPLETED:
      return JobReading::PRINTED;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
      return JobReading::NOT_PRINTED;
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
      if (has_reason(job, "job-incoming") || job.documents == 0) {
        return JobReading::WAITING_FOR_DOCUMENT;
      }
      return job.state == IPP_JSTATE_PENDING ? JobReading::PRINTED : JobReading::UNDECIDED;
  }
  return JobReading::UNDECIDED;
}

}  // namespace kestrovane::platform
