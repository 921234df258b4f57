#pragma once
// The Linux printer host: every local printer is a CUPS queue of the same name.
//
// Each query, each copy and each PDF talks to the scheduler on a connection of
// its own and gives up after `scheduler_limit` (SCHEDULER_TIME_LIMIT unless
// told): a scheduler that stops answering makes a printer unavailable, the
// list empty and a print fail, instead of holding the asking thread.
#include <chrono>

#include "platform/linux/scheduler_connection.h"
#include "platform/printer_host.h"

namespace kestrovane::platform {

class CupsPrinterHost : public PrinterHost {
 public:
  explicit CupsPrinterHost(std::chrono::milliseconds scheduler_limit = SCHEDULER_TIME_LIMIT)
      : limit_(scheduler_limit) {}

  // Raw job on the queue; failures mapped to the texts of the Windows copy
  // ("The network name cannot be found.", "Access is denied.",
  // "The specified path is invalid.") so that their classification holds.
  // A copy that ran out of time while its document was on its way to the
  // scheduler is unsettled: the job exists and may print.
  tl::expected<CopyOutcome, std::string> copy_to_printer(const std::filesystem::path& file,
                                                         const std::string& printer_name) override;
  // The same job as a copy's, with the document as "application/pdf": the
  // scheduler's filters render it for the queue. It fails and is left
  // unsettled as a copy is.
  tl::expected<CopyOutcome, std::string> print_pdf(const std::filesystem::path& file,
                                                   const std::string& printer_name) override;
  tl::expected<std::vector<std::string>, std::string> list_printers() override;
  tl::expected<bool, std::string> printer_available(const std::string& printer_name) override;
  tl::expected<SharingInfo, std::string> printer_sharing(const std::string& printer_name) override;
  void clear_jobs(const std::string& printer_name) override;
  // The job's state, on a connection of its own. A job still waiting for
  // the document its copy gave up on is cancelled, so that it cannot print
  // after being called not printed.
  CopyFate copy_fate(const UnsettledCopy& copy) override;
  // The job's state first: a job that printed or is printing is left as it
  // is. Otherwise Cancel-Job and the state after it; when the scheduler did
  // not answer, Cancel-Job on a connection of its own and the state on
  // another (an unanswered request uses up its connection's time).
  CopyFate cancel_copy(const UnsettledCopy& copy) override;

 private:
  enum class Document { RAW_BYTES, PDF };
  // Create-Job, then Send-Document of `file` as `document`.
  tl::expected<CopyOutcome, std::string> submit(const std::filesystem::path& file,
                                                const std::string& printer_name, Document document);

  const std::chrono::milliseconds limit_;
};

}  // namespace kestrovane::platform
