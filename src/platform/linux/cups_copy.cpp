// The binary copy to a printer share, as a raw job on the CUPS queue of the
// same name, and a PDF as the same kind of job with a document that the
// scheduler's filters render. CUPS answers in IPP status codes; they are
// turned into the exit code and error output that the copy to a Windows share
// would give, so that the print paths read both hosts alike.
#include <cups/cups.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/linux/cups_printer_host.h"
#include "platform/linux/scheduler_job.h"

namespace kestrovane::platform {
namespace {

constexpr std::string_view NETWORK_NAME_NOT_FOUND = "The network name cannot be found.\n";
constexpr std::string_view ACCESS_DENIED = "Access is denied.\n";
constexpr std::string_view PATH_INVALID = "The specified path is invalid.\n";

// CUPS refuses queue names with blanks, slashes, '#' and control characters,
// and an empty name would silently mean the default destination.
bool queue_name_usable(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '#') return false;
  }
  return true;
}

CopyOutcome failed(std::string_view error_output) {
  CopyOutcome outcome;
  outcome.exit_code = 1;
  outcome.stderr_bytes = std::string(error_output);
  return outcome;
}

CopyOutcome failure_for(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
      return failed(NETWORK_NAME_NOT_FOUND);
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
      return failed(ACCESS_DENIED);
    default: {
      // No copy error fits (the file could not be read, the scheduler failed):
      // CUPS's own words are the most useful ones.
      const char* reason = cupsLastErrorString();
      return failed(
          fmt::format("{}\n", reason != nullptr && *reason != '\0' ? reason : "Printing failed."));
    }
  }
}

std::string unreachable(int error) {
  return fmt::format("The print scheduler at {} cannot be reached: {}\n", scheduler_address(),
                     std::strerror(error));
}

using Response = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// The scheduler's answer to `request` on the connection; null when it failed.
Response ask(const SchedulerConnection& connection, ipp_t* request, const std::string& resource,
             const char* file = nullptr) {
  ipp_t* response = file ? cupsDoFileRequest(connection.http(), request, resource.c_str(), file)
                         : cupsDoRequest(connection.http(), request, resource.c_str());
  if (response != nullptr && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    ippDelete(response);
    response = nullptr;
  }
  return Response(response, &ippDelete);
}

// Cancel-Job; whether it worked shows in the job's state afterwards.
void cancel_job(const SchedulerConnection& connection, const std::string& uri, int job_id) {
  ipp_t* cancel = queue_request(IPP_OP_CANCEL_JOB, uri);
  ippAddInteger(cancel, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ask(connection, cancel, "/jobs/");
}

// The job as the scheduler sees it now; nothing when it does not say (no
// answer in time, or no such job any more).
std::optional<SchedulerJob> job_state(const SchedulerConnection& connection, const std::string& uri,
                                      int job_id) {
  ipp_t* request = queue_request(IPP_OP_GET_JOB_ATTRIBUTES, uri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  static const char* const wanted[] = {"job-state", "job-state-reasons", "number-of-documents"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                std::size(wanted), nullptr, wanted);
  const Response answer = ask(connection, request, "/jobs/");
  if (!answer) return std::nullopt;
  ipp_attribute_t* state = ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM);
  if (state == nullptr) return std::nullopt;

  SchedulerJob job;
  job.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
  if (ipp_attribute_t* reasons =
          ippFindAttribute(answer.get(), "job-state-reasons", IPP_TAG_KEYWORD)) {
    for (int i = 0; i < ippGetCount(reasons); ++i) {
      if (const char* reason = ippGetString(reasons, i, nullptr)) job.reasons.emplace_back(reason);
    }
  }
  if (ipp_attribute_t* documents =
          ippFindAttribute(answer.get(), "number-of-documents", IPP_TAG_INTEGER)) {
    job.documents = ippGetInteger(documents, 0);
  }
  return job;
}

// What the reading says of the copy, once the job no longer waits for a
// document that only this copy could have sent.
CopyFate fate_of(JobReading reading) {
  switch (reading) {
    case JobReading::PRINTED:
      return CopyFate::PRINTED;
    case JobReading::NOT_PRINTED:
      return CopyFate::NOT_PRINTED;
    case JobReading::UNDECIDED:
    case JobReading::WAITING_FOR_DOCUMENT:
      return CopyFate::UNKNOWN;
  }
  return CopyFate::UNKNOWN;
}

// Cancels the job and answers what its state says then: it may have printed,
// or taken its document, just before the cancel came.
CopyFate cancel_and_read(const SchedulerConnection& connection, const std::string& uri,
                         int job_id) {
  cancel_job(connection, uri, job_id);
  const auto after = job_state(connection, uri, job_id);
  return after ? fate_of(read_job(*after)) : CopyFate::UNKNOWN;
}

}  // namespace

tl::expected<CopyOutcome, std::string> CupsPrinterHost::copy_to_printer(
    const std::filesystem::path& file, const std::string& printer_name) {
  return submit(file, printer_name, Document::RAW_BYTES);
}

tl::expected<CopyOutcome, std::string> CupsPrinterHost::print_pdf(const std::filesystem::path& file,
                                                                  const std::string& printer_name) {
  return submit(file, printer_name, Document::PDF);
}

tl::expected<CopyOutcome, std::string> CupsPrinterHost::submit(const std::filesystem::path& file,
                                                               const std::string& printer_name,
                                                               Document document) {
  if (!queue_name_usable(printer_name)) return failed(PATH_INVALID);

  // A connection of this print's own, bounded as a whole: a scheduler that
  // cannot be reached must not look like a queue that does not exist (which
  // is what libcups reports for both when it connects by itself), and one
  // that never answers must not hold the print for ever.
  auto opened = SchedulerConnection::open(limit_);
  if (!opened) return failed(unreachable(opened.error()));
  const SchedulerConnection& connection = **opened;
  const auto settle = [&]() {
    if (connection.out_of_time()) return failed(connection.no_answer_text() + "\n");
    return failure_for(cupsLastError());
  };

  // The queue must exist before anything is sent.
  const std::string uri = queue_uri(printer_name);
  const std::string resource = "/printers/" + printer_name;
  if (!ask(connection, queue_request(IPP_OP_GET_PRINTER_ATTRIBUTES, uri), "/")) return settle();

  // CUPS refuses a job without bytes ("No file in print request."), while the
  // copy of an empty file to a share succeeds and prints nothing: so does
  // this. An empty PDF is no document at all, and the scheduler says so.
  std::error_code size_error;
  if (document == Document::RAW_BYTES && std::filesystem::file_size(file, size_error) == 0 &&
      !size_error) {
    return CopyOutcome{};
  }

  // The job first, then its one document: a scheduler that stops answering
  // before the job is made never gets the bytes, so a copy reported failed
  // for its silence is not printed later behind the agent's back.
  ipp_t* create = queue_request(IPP_OP_CREATE_JOB, uri);
  const std::string title = file.filename().string();
  ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  Response created = ask(connection, create, resource);
  ipp_attribute_t* job_id =
      created ? ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
  if (job_id == nullptr) return settle();

  ipp_t* send = queue_request(IPP_OP_SEND_DOCUMENT, uri);
  ippAddInteger(send, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", ippGetInteger(job_id, 0));
  // Raw: no filter touches the bytes. A PDF goes through the filters that
  // the queue has for it.
  ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               document == Document::RAW_BYTES ? "application/vnd.cups-raw" : "application/pdf");
  ippAddBoolean(send, IPP_TAG_OPERATION, "last-document", 1);
  if (!ask(connection, send, resource, file.c_str())) {
    if (connection.out_of_time()) {
      // The document may have reached the scheduler, which then prints it
      // whether or not its answer ever comes: only the scheduler can say.
      CopyOutcome outcome = settle();
      outcome.unsettled = UnsettledCopy{printer_name, ippGetInteger(job_id, 0)};
      return outcome;
    }
    // The job made for it would wait in the queue, held without a document,
    // until the scheduler gives up on it: it is cancelled while there is time.
    const CopyOutcome outcome = failure_for(cupsLastError());
    cancel_job(connection, uri, ippGetInteger(job_id, 0));
    return outcome;
  }
  return CopyOutcome{};
}

CopyFate CupsPrinterHost::copy_fate(const UnsettledCopy& copy) {
  auto opened = SchedulerConnection::open(limit_);
  if (!opened) return CopyFate::UNKNOWN;
  const SchedulerConnection& connection = **opened;
  const std::string uri = queue_uri(copy.printer_name);
  const auto state = job_state(connection, uri, copy.job_id);
  if (!state) return CopyFate::UNKNOWN;
  const JobReading reading = read_job(*state);
  if (reading != JobReading::WAITING_FOR_DOCUMENT) return fate_of(reading);

  // Still waiting for the document its copy gave up on: cancelled, the job
  // can never print.
  return cancel_and_read(connection, uri, copy.job_id);
}

CopyFate CupsPrinterHost::cancel_copy(const UnsettledCopy& copy) {
  const std::string uri = queue_uri(copy.printer_name);
  if (auto opened = SchedulerConnection::open(limit_)) {
    const SchedulerConnection& connection = **opened;
    if (const auto state = job_state(connection, uri, copy.job_id)) {
      // A job that has printed, or is printing, is left alone: cancelled
      // now, it would read as not printed while its copy is on paper.
      const JobReading reading = read_job(*state);
      if (reading == JobReading::PRINTED || reading == JobReading::NOT_PRINTED) {
        return fate_of(reading);
      }
      return cancel_and_read(connection, uri, copy.job_id);
    }
  }
  // No answer: the cancel goes anyway, on a connection of its own (the
  // first one's time is used up), and may reach a scheduler that is only
  // slow; then the scheduler is asked once more.
  if (auto opened = SchedulerConnection::open(limit_)) cancel_job(**opened, uri, copy.job_id);
  return copy_fate(copy);
}

}  // namespace kestrovane::platform
