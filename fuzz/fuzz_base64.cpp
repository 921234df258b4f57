// Strict Base64: what decodes is canonical (it encodes back to the very
// text) and made only of the alphabet and "=".
#include "common/base64.h"
#include "fuzz_support.h"

using namespace kestrovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto decoded = common::base64_decode(text);
  if (!decoded) {
    fuzz::check(!decoded.error().empty(), "a refusal says why");
    return 0;
  }
  fuzz::check(common::base64_encode(*decoded) == text, "decoded text is canonical");
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    fuzz::check(byte < 0x80, "only ASCII decodes");
  }
  return 0;
}
