#pragma once
// What every print path needs from the outside world, passed in so that tests
// can fix it: the printer host that carries documents to printers and the
// folder that holds the temporary files of the prints.
//
// Every printing function that reaches a printer takes a `const PrintContext&`
// as its first argument. Production code builds one with
// `system_print_context()`; tests build their own around a fake host and a
// TempDir:
//
//   testing::FakePrinterHost host;
//   testing::TempDir temp;
//   PrintContext context{host, temp.path()};
//   render_kot(context, "Kitchen", payload, "thermal80mm");
#include <filesystem>
#include <functional>

#include "platform/printer_host.h"

namespace kestrovane::printing {

struct PrintContext {
  platform::PrinterHost& host;
  std::filesystem::path temp_folder;
  // Told of every copy of this print that the scheduler took without saying
  // how it ended (a raw copy, or a PDF), before the print returns its
  // failure; empty when nobody follows such copies up.
  std::function<void(const platform::UnsettledCopy&)> on_unsettled_copy = {};
};

// The process-wide printer host and the user's temporary folder, read now.
PrintContext system_print_context();

}  // namespace kestrovane::printing
