// Placeholder until the CUPS printer queries land: lets the host link.
#include "platform/linux/cups_printer_host.h"

namespace kestrovane::platform {

tl::expected<std::vector<std::string>, std::string> CupsPrinterHost::list_printers() {
  return tl::unexpected(std::string("printer queries are not available yet"));
}

tl::expected<bool, std::string> CupsPrinterHost::printer_available(const std::string&) {
  return tl::unexpected(std::string("printer queries are not available yet"));
}

tl::expected<SharingInfo, std::string> CupsPrinterHost::printer_sharing(const std::string&) {
  return tl::unexpected(std::string("printer queries are not available yet"));
}

void CupsPrinterHost::clear_jobs(const std::string&) {}

}  // namespace kestrovane::platform
