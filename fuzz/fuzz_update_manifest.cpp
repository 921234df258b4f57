// The update manifest: any bytes give the manifest or a reason, and what
// reads turns into the page's JSON.
#include "common/json.h"
#include "fuzz_support.h"
#include "shell/update_manifest.h"

using namespace kestrovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto info = shell::read_update_info(fuzz::as_text(data, size));
  if (info) {
    (void)common::write_json(shell::to_json_value(*info));
  } else {
    fuzz::check(!info.error().empty(), "a refusal says why");
  }
  return 0;
}
