/*
 * Reads a version text from left to right and orders two parsed versions. parse_semver moves one
 * position through the three numbers with read_number, then hands the text after '-' and after '+'
 * to read_identifiers; the first error ends the parse. compare_semver weighs the fields in turn
 * and stops at the first difference, using compare_lists for both identifier lists with a
 * different element comparison for each. The pre-release comparison relies on the parser having
 * refused leading zeros, while the build comparison strips them itself.
 */
#include "common/semver.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrovane::common {
namespace {

// A plain range test does not depend on the locale and is defined for negative char values, unlike
// std::isdigit.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty view as well; read_identifiers refuses empty identifiers before it asks.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

// Reads one of the three numbers at `pos`, which ends at the next byte that
// is not a digit.
tl::expected<std::uint64_t, std::string> read_number(std::string_view text, std::size_t& pos,
                                                     const char* what) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) {
    if (start == text.size())
      return tl::make_unexpected(fmt::format("unexpected end of input while parsing {}", what));
    return tl::make_unexpected(
        fmt::format("unexpected character '{}' while parsing {}", text[start], what));
  }
  std::string_view digits = text.substr(start, pos - start);
  // A lone "0" passes, "01" does not.
  if (digits.size() > 1 && digits[0] == '0')
    return tl::make_unexpected(fmt::format("invalid leading zero in {}", what));
  std::uint64_t value = 0;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161, a next digit of 5 still fits, while 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - d) / 10)
      return tl::make_unexpected(fmt::format("value of {} exceeds 18446744073709551615", what));
    value = value * 10 + d;
  }
  return value;
}

// `part` comes without its leading '-' or '+'. An empty part still goes through the loop once and
// fails as an empty segment, so "1.2.3-" is an error, as is a trailing dot.
tl::expected<std::vector<std::string>, std::string> read_identifiers(std::string_view part,
                                                                     bool pre_release) {
  const char* what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    std::string_view id = part.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return tl::make_unexpected(fmt::format("empty identifier segment in {}", what));
    for (char c : id) {
      if (!is_identifier_char(c)) {
        // Only printable ASCII is echoed; anything else would garble the text.
        if (c > ' ' && c < 0x7f)
          return tl::make_unexpected(fmt::format("unexpected character '{}' in {}", c, what));
        return tl::make_unexpected(fmt::format("unexpected character in {}", what));
      }
    }
    // Pre-release "01" is refused, but "0" and "01a" pass. Build metadata such as "007" keeps its
    // zeros.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
      return tl::make_unexpected(fmt::format("invalid leading zero in {}", what));
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Digit strings by numeric value without converting them (they may exceed
// 64 bits): the longer one is larger once leading zeros are gone.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  // At equal length, byte order of digits is also numeric order.
  return a.compare(b) <=> 0;
}

// Zero in any spelling becomes the empty view, which is shorter than, and so ranks below, every
// other number.
std::string_view strip_leading_zeros(std::string_view s) {
  const std::size_t first = s.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::strong_ordering compare_pre_release_id(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) return compare_digits(a, b);
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  // Byte order, so upper-case letters rank below lower-case ones.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_build_id(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (auto c = compare_digits(strip_leading_zeros(a), strip_leading_zeros(b)); c != 0) return c;
    // Same value: "007" ranks above "7" so that distinct texts never tie.
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

template <typename Compare>
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b, Compare compare) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare(a[i], b[i]); c != 0) return c;
  // When the shared elements tie, the longer list is greater: "alpha" ranks below "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

tl::expected<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return tl::make_unexpected("empty string, expected a semver version");
  SemVer v;
  std::size_t pos = 0;
  // Reads one number at `pos` into `out` and, if `dot_follows`, steps over the dot so that the
  // next call starts on a digit.
  auto number = [&](std::uint64_t& out, const char* what,
                    bool dot_follows) -> tl::expected<void, std::string> {
    auto n = read_number(text, pos, what);
    if (!n) return tl::make_unexpected(n.error());
    out = *n;
    if (!dot_follows) return {};
    if (pos == text.size())
      return tl::make_unexpected(fmt::format("unexpected end of input after {}", what));
    if (text[pos] != '.')
      return tl::make_unexpected(
          fmt::format("unexpected character '{}' after {}", text[pos], what));
    ++pos;
    return {};
  };
  if (auto r = number(v.major, "major version number", true); !r)
    return tl::make_unexpected(r.error());
  if (auto r = number(v.minor, "minor version number", true); !r)
    return tl::make_unexpected(r.error());
  if (auto r = number(v.patch, "patch version number", false); !r)
    return tl::make_unexpected(r.error());

  std::string_view rest = text.substr(pos);
  if (!rest.empty() && rest[0] == '-') {
    // The first '+' ends the pre-release, since no identifier may contain one. For "-rc.1+5" it is
    // at 5, so "rc.1" is split into identifiers and "+5" is left for the build step.
    const std::size_t plus = rest.find('+');
    auto ids =
        read_identifiers(rest.substr(1, plus == std::string_view::npos ? plus : plus - 1), true);
    if (!ids) return tl::make_unexpected(ids.error());
    v.pre_release = std::move(*ids);
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus);
  }
  if (!rest.empty() && rest[0] == '+') {
    auto ids = read_identifiers(rest.substr(1), false);
    if (!ids) return tl::make_unexpected(ids.error());
    v.build = std::move(*ids);
    rest = {};
  }
  if (!rest.empty()) {
    const char c = rest[0];
    if (c > ' ' && c < 0x7f)
      return tl::make_unexpected(
          fmt::format("unexpected character '{}' after patch version number", c));
    return tl::make_unexpected("unexpected character after patch version number");
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Two releases both have empty lists here, which compare equal and leave the decision to the
  // build metadata.
  if (auto c = compare_lists(a.pre_release, b.pre_release, compare_pre_release_id); c != 0)
    return c;
  return compare_lists(a.build, b.build, compare_build_id);
}

}  // namespace kestrovane::common
