// The binary copy to a printer share, as a raw job on the CUPS queue of the
// same name. CUPS answers in IPP status codes; they are turned into the exit
// code and error output that the copy to a Windows share would give, so that
// the print paths read both hosts alike.
#include <cups/cups.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/linux/cups_printer_host.h"

namespace kestrovane::platform {
namespace {

constexpr int CONNECT_TIMEOUT_MS = 30000;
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
  const std::string server = cupsServer();
  const std::string where =
      server.starts_with("/") ? server : fmt::format("{}:{}", server, ippPort());
  return fmt::format("The print scheduler at {} cannot be reached: {}\n", where,
                     std::strerror(error));
}

}  // namespace

tl::expected<CopyOutcome, std::string> CupsPrinterHost::copy_to_printer(
    const std::filesystem::path& file, const std::string& printer_name) {
  if (!queue_name_usable(printer_name)) return failed(PATH_INVALID);

  // A connection of this copy's own: a scheduler that cannot be reached must
  // not look like a queue that does not exist, which is what libcups reports
  // for both when it connects by itself.
  // A time-out of 0 makes the connection without connecting it, so that the
  // reason of a failed connect stays readable.
  http_t* http =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
  if (http == nullptr) return failed(unreachable(errno));
  std::unique_ptr<http_t, decltype(&httpClose)> connection(http, &httpClose);
  if (httpReconnect2(http, CONNECT_TIMEOUT_MS, nullptr) != 0) {
    return failed(unreachable(httpError(http)));
  }

  cups_dest_t* dest = cupsGetNamedDest(http, printer_name.c_str(), nullptr);
  if (dest == nullptr) return failure_for(cupsLastError());
  cupsFreeDests(1, dest);

  // CUPS refuses a job without bytes ("No file in print request."), while the
  // copy of an empty file to a share succeeds and prints nothing: so does this.
  std::error_code size_error;
  if (std::filesystem::file_size(file, size_error) == 0 && !size_error) return CopyOutcome{};

  cups_option_t* options = nullptr;
  // "raw" sends the file as application/vnd.cups-raw: no filter touches it.
  const int option_count = cupsAddOption("raw", "true", 0, &options);
  const std::string title = file.filename().string();
  const int job = cupsPrintFile2(http, printer_name.c_str(), file.c_str(), title.c_str(),
                                 option_count, options);
  cupsFreeOptions(option_count, options);
  if (job > 0) return CopyOutcome{};
  return failure_for(cupsLastError());
}

}  // namespace kestrovane::platform
