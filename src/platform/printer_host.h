#pragma once
// The local printers of this machine. The print paths talk to printers only
// through this interface: on Windows it copies files to \\localhost\{printer}
// and asks PowerShell; on Linux it speaks to CUPS.
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace kestrovane::platform {

// A copy that the print scheduler took without saying how it ended: it made
// a job for the document (a copy's bytes, or a PDF), and the copy gave up
// waiting for the answer to it. The job may print, or may already have; only
// the scheduler can tell.
struct UnsettledCopy {
  std::string printer_name;
  int job_id = 0;  // the scheduler's number of the job
};

// What the binary copy of a file to the printer's share ended with (and a
// PDF handed to a print scheduler, which ends the same ways).
struct CopyOutcome {
  int exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Set on a failed copy whose bytes may still be printed (see UnsettledCopy).
  std::optional<UnsettledCopy> unsettled = std::nullopt;
};

// What became of an unsettled copy, as far as the scheduler says.
enum class CopyFate {
  PRINTED,      // completed, printing, or queued with its document
  NOT_PRINTED,  // cancelled or aborted, or never given its document (and now cancelled)
  UNKNOWN,      // no answer, or a job that may still go either way: ask again later
};

// How far the sharing query got: it may run and fail, or end without an
// answer that can be read, before it can say anything about the printer.
enum class SharingQuery {
  ANSWERED,   // `found`, `shared` and `share_name` hold the answer
  FAILED,     // the query ended with an error (or ran out of time)
  NO_ANSWER,  // it ended well but its output could not be read
};

// What the sharing query found for one printer.
struct SharingInfo {
  bool found = false;  // the query named the printer at all
  bool shared = false;
  std::string share_name;  // empty when there is none
  SharingQuery query = SharingQuery::ANSWERED;
};

class PrinterHost {
 public:
  virtual ~PrinterHost() = default;

  // Copies `file` to the printer in binary mode. The error is the OS text of
  // a copy that could not be started at all.
  virtual tl::expected<CopyOutcome, std::string> copy_to_printer(
      const std::filesystem::path& file, const std::string& printer_name) = 0;

  // Why no copy to this printer can run at all, or nothing. Asked before a
  // print writes its file or says what it runs, so that a refused name
  // leaves no file behind and no message about a copy that never ran.
  virtual std::optional<std::string> refuse_printer_name(const std::string& printer_name) const {
    (void)printer_name;
    return std::nullopt;
  }

  // Local printer names in the platform's order, or the start-failure text.
  virtual tl::expected<std::vector<std::string>, std::string> list_printers() = 0;

  // Whether the printer can be printed to, or the start-failure text.
  virtual tl::expected<bool, std::string> printer_available(const std::string& printer_name) = 0;

  // The printer's sharing state, or the start-failure text.
  virtual tl::expected<SharingInfo, std::string> printer_sharing(
      const std::string& printer_name) = 0;

  // Removes the printer's pending jobs; failures are ignored.
  virtual void clear_jobs(const std::string& printer_name) = 0;

  // Prints a PDF file on the printer through the platform's print
  // scheduler, which renders it for the printer itself; it ends as a copy
  // does, unsettled included. A platform whose PDFs go through viewer
  // programs instead has no such scheduler, and says so.
  virtual tl::expected<CopyOutcome, std::string> print_pdf(const std::filesystem::path& file,
                                                           const std::string& printer_name) {
    (void)file;
    (void)printer_name;
    return tl::unexpected(std::string("This printer host has no print scheduler for PDFs."));
  }

  // Asks the scheduler once what became of `copy`, within the host's bound
  // for a question to the scheduler. A host whose copies are never left
  // unsettled has nothing to tell.
  virtual CopyFate copy_fate(const UnsettledCopy& copy) {
    (void)copy;
    return CopyFate::UNKNOWN;
  }

  // The last word on `copy` once nobody will ask about it again: unless it
  // has printed, its job is cancelled, so that it cannot print later behind
  // the agent's back, and the scheduler is asked once more what became of it
  // (it may have printed before the cancel came). Each question within the
  // host's bound.
  virtual CopyFate cancel_copy(const UnsettledCopy& copy) {
    (void)copy;
    return CopyFate::UNKNOWN;
  }
};

// The host of this build's platform, shared by the whole process.
PrinterHost& system_printer_host();

}  // namespace kestrovane::platform
