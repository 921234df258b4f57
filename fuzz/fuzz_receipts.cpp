// Kitchen tickets and order receipts from any payload: a document always,
// starting with ESC @, and no payload text turns into a cash-drawer kick.
#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "fuzz_support.h"
#include "printing/kot_renderer.h"
#include "printing/order_receipt.h"

using namespace kestrovane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto payload = common::parse_json_text(fuzz::as_text(data, size));
  if (!payload) return 0;
  for (const char* format : {"thermal56mm", "thermal80mm", "thermal112mm"}) {
    const std::string ticket = printing::build_kot_document(*payload, format);
    fuzz::check(ticket.starts_with("\x1B\x40"), "a ticket starts with ESC @");
    fuzz::check(ticket.find("\x1Bp") == std::string::npos, "a ticket never kicks the drawer");
    const std::string receipt = printing::build_order_receipt(*payload, format);
    fuzz::check(receipt.starts_with("\x1B\x40"), "a receipt starts with ESC @");
    fuzz::check(receipt.ends_with("\x1D\x56\x02"), "a receipt ends with its cut");
  }
  return 0;
}
