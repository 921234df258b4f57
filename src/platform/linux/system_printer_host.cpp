#include "platform/linux/cups_printer_host.h"

namespace kestrovane::platform {

PrinterHost& system_printer_host() {
  // Never destroyed: print tasks may still run while the process exits.
  static CupsPrinterHost* host = new CupsPrinterHost;
  return *host;
}

}  // namespace kestrovane::platform
