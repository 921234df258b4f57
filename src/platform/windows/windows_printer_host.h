#pragma once
// The Windows printer host: `cmd /c copy /b` to \\localhost\{printer} and
// PowerShell queries, all through a ProcessRunner so that the command lines,
// scripts and output parsing are testable anywhere.
#include "common/process_runner.h"
#include "platform/printer_host.h"

namespace kestrovane::platform {

class WindowsPrinterHost : public PrinterHost {
 public:
  explicit WindowsPrinterHost(common::ProcessRunner& runner) : runner_(runner) {}

  tl::expected<CopyOutcome, std::string> copy_to_printer(const std::filesystem::path& file,
                                                         const std::string& printer_name) override;
  // Names that cmd would act on whatever the quoting.
  std::optional<std::string> refuse_printer_name(const std::string& printer_name) const override;
  tl::expected<std::vector<std::string>, std::string> list_printers() override;
  tl::expected<bool, std::string> printer_available(const std::string& printer_name) override;
  tl::expected<SharingInfo, std::string> printer_sharing(const std::string& printer_name) override;
  void clear_jobs(const std::string& printer_name) override;

 private:
  common::ProcessRunner& runner_;
};

}  // namespace kestrovane::platform
