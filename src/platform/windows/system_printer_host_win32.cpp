#include "common/process_runner.h"
#include "platform/windows/windows_printer_host.h"

namespace kestrovane::platform {

PrinterHost& system_printer_host() {
  // Never destroyed: print tasks may still run while the process exits.
  static WindowsPrinterHost* host =
      new WindowsPrinterHost(common::system_process_runner(), system_windows_folders());
  return *host;
}

}  // namespace kestrovane::platform
