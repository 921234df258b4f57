#include "printing/cash_drawer.h"

#include <fmt/format.h>

#include "common/log.h"
#include "printing/escpos_document.h"

namespace kestrovane::printing {
namespace {

constexpr std::uint8_t PULSE_ON_TIME = 25;    // × 2 ms
constexpr std::uint8_t PULSE_OFF_TIME = 250;  // × 2 ms

const char* pin_label(bool pin) {
  return pin ? "1" : "2";
}

}  // namespace

std::string drawer_pulse_document(bool pin) {
  EscPosDocument document;
  document.drawer_pulse(pin ? 1 : 0, PULSE_ON_TIME, PULSE_OFF_TIME);
  return std::move(document).bytes();
}

std::string paper_cut_document() {
  // The partial cut, as after plain text and the test prints: the paper stays
  // attached at one point and does not drop off the printer.
  EscPosDocument document;
  document.partial_cut();
  return std::move(document).bytes();
}

PrintResult open_cash_drawer(const PrintContext& context, const std::string& printer_name,
                             bool pin) {
  common::report(
      fmt::format("Opening cash drawer on printer: {} (pin: {})", printer_name, pin_label(pin)));
  return print_raw_via_copy(context, printer_name, drawer_pulse_document(pin));
}

PrintResult cut_paper_worker(const PrintContext& context, const std::string& printer_name,
                             bool pin) {
  common::report(
      fmt::format("Cutting paper on printer: {} (pin: {})", printer_name, pin_label(pin)));
  return print_raw_via_copy(context, printer_name, paper_cut_document());
}

}  // namespace kestrovane::printing
