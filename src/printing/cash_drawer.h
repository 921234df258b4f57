#pragma once
// The cash drawer and the paper command. The pin flag chooses the drawer
// connector: true sends the pulse on connector m = 1 and is shown as pin "1",
// false on m = 0, shown as pin "2".
#include <string>

#include "printing/print_context.h"
#include "printing/raw_output.h"

namespace kestrovane::printing {

// ESC p m 25 250: a 50 ms pulse followed by 500 ms off; nothing else.
std::string drawer_pulse_document(bool pin);

// The paper command's document: one partial cut, whatever the pin.
std::string paper_cut_document();

// Both answer the raw print's result unchanged and add no message of their
// own on failure.
PrintResult open_cash_drawer(const PrintContext& context, const std::string& printer_name,
                             bool pin);
PrintResult cut_paper_worker(const PrintContext& context, const std::string& printer_name,
                             bool pin);

}  // namespace kestrovane::printing
