/*
 * Turns byte strings into spaced upper-case hex and back; unhex undoes hex, and it also takes
 * lower case and other spacing.
 */
#pragma once
// Documents written as "1B 40 0A" in the tests, so a mismatch reads as bytes.
#include <cstdio>
#include <string>
#include <string_view>

namespace kestrovane::testing {

inline std::string hex(std::string_view bytes) {
  std::string out;
  char buffer[4];
  // Unsigned, because a signed char of 0x80 would extend to FFFFFF80.
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, out.empty() ? "%02X" : " %02X", c);
    out += buffer;
  }
  return out;
}

inline std::string unhex(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    // Non-digits are skipped; a digit without a partner is dropped at the end.
    if (d < 0) continue;
    value = value * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      out += static_cast<char>(value);
      value = 0;
      digits = 0;
    }
  }
  return out;
}

}  // namespace kestrovane::testing
