#pragma once
// Bytes shown as "1B 40 0A", so that a mismatch in a document reads as bytes.
#include <cstdio>
#include <string>
#include <string_view>

namespace kestrovane::testing {

inline std::string hex(std::string_view bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, out.empty() ? "%02X" : " %02X", c);
    out += buffer;
  }
  return out;
}

}  // namespace kestrovane::testing
