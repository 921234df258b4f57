#include "common/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kestrovane::common {
namespace {

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

const std::uint8_t* as_bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}  // namespace

std::size_t count_code_points(std::string_view utf8) {
  std::size_t count = 0;
  for (char byte : utf8) {
    if (!is_continuation_byte(byte)) ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view utf8, std::size_t n) {
  // Cut just before the lead byte of code point n + 1, so that counting and
  // cutting agree on what a code point is.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (is_continuation_byte(utf8[i])) continue;
    if (seen == n) return utf8.substr(0, i);
    ++seen;
  }
  return utf8;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* s = as_bytes(bytes);
  const std::size_t length = bytes.size();
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c;
    // U8_NEXT consumes exactly the maximal subpart of an ill-formed sequence,
    // which is the unit that gets one replacement character.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out.append(REPLACEMENT_CHARACTER);
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const std::uint8_t* s = as_bytes(bytes);
  const std::size_t length = bytes.size();
  std::size_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string trim_unicode(std::string_view utf8) {
  const std::uint8_t* s = as_bytes(utf8);
  const std::size_t length = utf8.size();

  // One forward pass: backward decoding in ICU is limited to 32-bit offsets.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen_content = false;
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // An ill-formed sequence is content: trimming must not eat raw bytes.
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (!seen_content) begin = start;
    seen_content = true;
    end = i;
  }
  if (!seen_content) return std::string();
  return std::string(utf8.substr(begin, end - begin));
}

std::string to_lower_unicode(std::string_view utf8) {
  // The root locale gives the language-neutral mapping: "İ" becomes "i̇"
  // everywhere, not the Turkish dotless form, and final sigma is honoured.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string_view prefix_on_char_boundary(std::string_view utf8, std::size_t max_bytes) {
  if (max_bytes >= utf8.size()) return utf8;
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation_byte(utf8[end])) --end;
  return utf8.substr(0, end);
}

}  // namespace kestrovane::common
