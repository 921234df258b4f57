/*
 * Pairs the platform's printer host, held by reference, with the temporary folder.
 */
#include "printing/print_context.h"

#include "platform/folders.h"

namespace kestrovane::printing {

PrintContext system_print_context() {
  return PrintContext{platform::system_printer_host(), platform::temp_folder()};
}

}  // namespace kestrovane::printing
