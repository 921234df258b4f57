// Semantic versions: parsing never throws, and the order is total and
// consistent on what parses.
#include "common/semver.h"
#include "fuzz_support.h"

using namespace kestrovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::size_t half = text.find('|');
  // Without a '|', `half` is npos and the whole text is the first version; "1.2.0|1.3.0" gives
  // "1.2.0" here.
  auto a = common::parse_semver(text.substr(0, half));
  if (!a) return 0;
  fuzz::check(common::compare_semver(*a, *a) == std::strong_ordering::equal,
              "a version equals itself");
  // Must precede the second substr: npos + 1 wraps to 0 and would parse the whole text again.
  if (half == std::string_view::npos) return 0;
  auto b = common::parse_semver(text.substr(half + 1));
  if (!b) return 0;
  const auto ab = common::compare_semver(*a, *b);
  const auto ba = common::compare_semver(*b, *a);
  // Both halves are needed: greater one way and equal the other passes the first, not the second.
  fuzz::check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "the order is antisymmetric");
  return 0;
}
