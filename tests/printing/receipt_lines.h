/*
 * Walks the document once from front to back, at each position either stepping over a whole
 * command or adding a byte to the current line, which a line feed closes.
 */
#pragma once
// A receipt document read back as its printed lines: commands dropped, each
// raster command shown as "[raster {bytes per row}x{rows}]".
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::testing {

inline std::vector<std::string> printed_lines(std::string_view doc) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < doc.size()) {
    const unsigned char c = static_cast<unsigned char>(doc[i]);
    if (c == 0x1B && i + 1 < doc.size()) {
      // ESC @ takes two bytes; other ESC commands count as three, with one argument.
      i += doc[i + 1] == '@' ? 2 : 3;
    } else if (c == 0x1D && i + 1 < doc.size() && doc[i + 1] == 'V') {
      i += 3;
    } else if (c == 0x1D && i + 7 < doc.size() && doc[i + 1] == 'v') {
      const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(doc[i + k]); };
      // Low byte first: 00 01 is 256.
      const std::size_t width = byte(4) + 256u * byte(5);
      const std::size_t rows = byte(6) + 256u * byte(7);
      line += "[raster " + std::to_string(width) + "x" + std::to_string(rows) + "]";
      // Steps over the image data too, so a 0x0A in it ends no line.
      i += 8 + width * rows;
    } else if (c == 0x0A) {
      lines.push_back(line);
      line.clear();
      ++i;
    } else {
      line += static_cast<char>(c);
      ++i;
    }
  }
  // Keeps a last line that has no line feed.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace kestrovane::testing
