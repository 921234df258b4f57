// The Windows printer host's queries: PowerShell runs whose scripts and
// output readers live in powershell_scripts.
#include "common/unicode.h"
#include "platform/windows/powershell_scripts.h"
#include "platform/windows/windows_printer_host.h"

namespace kestrovane::platform {
namespace {

// A run that ran out of time was killed part-way: its output is not an answer.
bool ended_well(const common::ProcessOutput& output) {
  return !output.timed_out && output.exit_code == 0;
}

}  // namespace

tl::expected<common::ProcessOutput, std::string> WindowsPrinterHost::run_powershell(
    std::string script) {
  common::ProcessRequest request;
  request.program = powershell_program(folders_);
  request.args = {"-Command", std::move(script)};
  request.no_window = true;
  request.timeout = powershell::POWERSHELL_TIMEOUT;
  return runner_.run(request);
}

tl::expected<std::vector<std::string>, std::string> WindowsPrinterHost::list_printers() {
  auto output = run_powershell(std::string(powershell::LIST_PRINTERS_SCRIPT));
  if (!output) return tl::unexpected(output.error());
  // The exit code does not matter here: whatever names were printed count.
  if (output->timed_out) return std::vector<std::string>{};
  return powershell::printer_names_from_output(common::decode_utf8_lossy(output->stdout_bytes));
}

tl::expected<bool, std::string> WindowsPrinterHost::printer_available(
    const std::string& printer_name) {
  auto output = run_powershell(powershell::availability_script(printer_name));
  if (!output) return tl::unexpected(output.error());
  if (!ended_well(*output)) return false;
  return powershell::output_names_printer(common::decode_utf8_lossy(output->stdout_bytes),
                                          printer_name);
}

tl::expected<SharingInfo, std::string> WindowsPrinterHost::printer_sharing(
    const std::string& printer_name) {
  auto output = run_powershell(powershell::sharing_script(printer_name));
  if (!output) return tl::unexpected(output.error());
  if (!ended_well(*output)) {
    SharingInfo failed;
    failed.query = SharingQuery::FAILED;
    return failed;
  }
  return powershell::sharing_from_output(common::decode_utf8_lossy(output->stdout_bytes));
}

void WindowsPrinterHost::clear_jobs(const std::string& printer_name) {
  // Best effort: a printer without jobs, or one we may not touch, is no failure.
  (void)run_powershell(powershell::clear_jobs_script(printer_name));
}

}  // namespace kestrovane::platform
