// The Unicode helpers without ICU: UTF-8 is decoded here, White_Space is a
// fixed list, and lower-casing is the system's language-neutral mapping with
// the full-mapping rules that it lacks.
#include <windows.h>

#include <cstdint>

#include "common/unicode.h"
#include "common/windows/utf16.h"

namespace kestrovane::common {
namespace {

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The code point at `i` and the bytes it takes, or -1 for an ill-formed
// sequence together with the length of its maximal subpart (the unit that
// gets one replacement character).
char32_t next_code_point(std::string_view text, std::size_t i, std::size_t& length, bool& valid) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  valid = true;
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    valid = false;
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    const std::size_t at = i + k;
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (at >= text.size() || byte(at) < lo || byte(at) > hi) {
      valid = false;
      return 0;
    }
    code = (code << 6) | (byte(at) & 0x3F);
    length = k + 1;
  }
  return code;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

WORD char_type(DWORD type, wchar_t c) {
  WORD info = 0;
  ::GetStringTypeW(type, &c, 1, &info);
  return info;
}

// Letters with case, as far as the system's character types tell.
bool is_cased(wchar_t c) {
  return (char_type(CT_CTYPE1, c) & (C1_UPPER | C1_LOWER)) != 0;
}

// Marks and the few punctuation characters that a word runs through.
bool is_case_ignorable(wchar_t c) {
  if (c == L'\'' || c == L'.' || c == L':' || c == 0x00B7 || c == 0x2019 || c == 0x00AD) {
    return true;
  }
  return (char_type(CT_CTYPE3, c) & (C3_NONSPACING | C3_DIACRITIC)) != 0;
}

// Capital sigma ends a word: a cased letter before it (across ignorable
// characters) and none after it.
bool is_final_sigma(std::wstring_view text, std::size_t at) {
  bool cased_before = false;
  for (std::size_t k = at; k-- > 0;) {
    if (is_case_ignorable(text[k])) continue;
    cased_before = is_cased(text[k]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t k = at + 1; k < text.size(); ++k) {
    if (is_case_ignorable(text[k])) continue;
    return !is_cased(text[k]);
  }
  return true;
}

}  // namespace

std::size_t count_code_points(std::string_view utf8) {
  std::size_t count = 0;
  for (char byte : utf8) {
    if (!is_continuation_byte(byte)) ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view utf8, std::size_t n) {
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
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = 0;
    bool valid = false;
    next_code_point(bytes, i, length, valid);
    if (valid) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(REPLACEMENT_CHARACTER);
    }
    i += length;
  }
  return out;
}

std::string trim_unicode(std::string_view utf8) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen_content = false;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t length = 0;
    bool valid = false;
    const char32_t c = next_code_point(utf8, i, length, valid);
    const std::size_t start = i;
    i += length;
    // An ill-formed sequence is content: trimming must not eat raw bytes.
    if (valid && is_white_space(c)) continue;
    if (!seen_content) begin = start;
    seen_content = true;
    end = i;
  }
  if (!seen_content) return std::string();
  return std::string(utf8.substr(begin, end - begin));
}

std::string to_lower_unicode(std::string_view utf8) {
  // Ill-formed input is lower-cased as its lossy decoding.
  const std::wstring text = windows::to_utf16(decode_utf8_lossy(utf8)).value_or(std::wstring());
  if (text.empty()) return std::string();
  std::wstring lower(text.size(), L'\0');
  // The system maps one UTF-16 unit to one, which keeps both texts aligned.
  const int mapped = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(),
                                     static_cast<int>(text.size()), lower.data(),
                                     static_cast<int>(lower.size()), nullptr, nullptr, 0);
  if (mapped != static_cast<int>(text.size())) return decode_utf8_lossy(utf8);
  std::wstring out;
  out.reserve(lower.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 0x0130) {
      out += L"i\x0307";  // the full mapping of capital I with dot above
    } else if (text[i] == 0x1E9E) {
      out += L'\x00DF';  // capital sharp s, younger than some systems' tables
    } else if (text[i] == 0x03A3) {
      out += is_final_sigma(text, i) ? L'\x03C2' : L'\x03C3';
    } else {
      out += lower[i];
    }
  }
  return windows::to_utf8(out);
}

std::string_view prefix_on_char_boundary(std::string_view utf8, std::size_t max_bytes) {
  if (max_bytes >= utf8.size()) return utf8;
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation_byte(utf8[end])) --end;
  return utf8.substr(0, end);
}

}  // namespace kestrovane::common
