// Placeholder until the PowerShell printer queries land: lets the host link.
#include "platform/windows/windows_printer_host.h"

namespace kestrovane::platform {

tl::expected<std::vector<std::string>, std::string> WindowsPrinterHost::list_printers() {
  return tl::unexpected(std::string("printer queries are not available yet"));
}

tl::expected<bool, std::string> WindowsPrinterHost::printer_available(const std::string&) {
  return tl::unexpected(std::string("printer queries are not available yet"));
}

tl::expected<SharingInfo, std::string> WindowsPrinterHost::printer_sharing(const std::string&) {
  return tl::unexpected(std::string("printer queries are not available yet"));
}

void WindowsPrinterHost::clear_jobs(const std::string&) {}

}  // namespace kestrovane::platform
