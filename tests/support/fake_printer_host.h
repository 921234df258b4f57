#pragma once
// A printer host for tests: it records every copy and every PDF handed to it
// (the file's bytes as they were at that time, and the printer name), answers
// scripted outcomes and scripted query answers, and runs nothing.
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/printer_host.h"

namespace kestrovane::testing {

class FakePrinterHost : public platform::PrinterHost {
 public:
  struct Copy {
    std::string printer_name;
    std::filesystem::path file;
    std::string bytes;  // what the file held at copy time
  };

  // Answers of the next copies (and PDFs), in order; once they are used up
  // every copy succeeds with exit code 0.
  void script_copy(tl::expected<platform::CopyOutcome, std::string> outcome);
  // Shorthand for a copy that ran and failed.
  void script_copy_failure(int exit_code, std::string stderr_bytes, std::string stdout_bytes = {});
  // Shorthand for a copy that could not be started.
  void script_copy_start_failure(std::string error);
  // Shorthand for a copy that failed (exit code 1, `stderr_bytes`) while the
  // scheduler may still print it: its outcome carries `copy`.
  void script_unsettled_copy(platform::UnsettledCopy copy,
                             std::string stderr_bytes = "The print scheduler did not answer.\n");

  // Answers of the next copy_fate and cancel_copy questions, in order;
  // UNKNOWN once they are used up.
  void script_copy_fate(platform::CopyFate fate);

  // Availability: `default_availability` for every printer not set by name.
  void set_default_availability(tl::expected<bool, std::string> answer);
  void set_availability(const std::string& printer_name, tl::expected<bool, std::string> answer);

  void set_printers(tl::expected<std::vector<std::string>, std::string> printers);
  void set_sharing(tl::expected<platform::SharingInfo, std::string> sharing);

  std::vector<Copy> copies() const;
  // Every call in order: "copy NAME", "pdf NAME", "available NAME", "list", "sharing NAME",
  // "clear NAME", "fate NAME JOB", "cancel NAME JOB".
  std::vector<std::string> calls() const;

  tl::expected<platform::CopyOutcome, std::string> copy_to_printer(
      const std::filesystem::path& file, const std::string& printer_name) override;
  tl::expected<platform::CopyOutcome, std::string> print_pdf(
      const std::filesystem::path& file, const std::string& printer_name) override;
  tl::expected<std::vector<std::string>, std::string> list_printers() override;
  tl::expected<bool, std::string> printer_available(const std::string& printer_name) override;
  tl::expected<platform::SharingInfo, std::string> printer_sharing(
      const std::string& printer_name) override;
  void clear_jobs(const std::string& printer_name) override;
  platform::CopyFate copy_fate(const platform::UnsettledCopy& copy) override;
  platform::CopyFate cancel_copy(const platform::UnsettledCopy& copy) override;

 private:
  tl::expected<platform::CopyOutcome, std::string> take(const std::string& call,
                                                        const std::filesystem::path& file,
                                                        const std::string& printer_name);
  platform::CopyFate next_fate(std::string call);

  mutable std::mutex mutex_;
  std::vector<tl::expected<platform::CopyOutcome, std::string>> scripted_copies_;
  std::size_t next_copy_ = 0;
  std::deque<platform::CopyFate> scripted_fates_;
  tl::expected<bool, std::string> default_availability_ = true;
  std::map<std::string, tl::expected<bool, std::string>> availability_;
  tl::expected<std::vector<std::string>, std::string> printers_ = std::vector<std::string>{};
  tl::expected<platform::SharingInfo, std::string> sharing_ = platform::SharingInfo{};
  std::vector<Copy> copies_;
  std::vector<std::string> calls_;
};

}  // namespace kestrovane::testing
