/*
 * Turns printer bytes into readable lines in a single pass, so that tests compare and show
 * documents by meaning. Reader holds one position, i_, and one unfinished line; step() looks at
 * the byte there and hands ESC and GS sequences to escape() and group(), which move the position
 * past the whole command. The public functions each build a fresh Reader and keep one of the two
 * forms of its lines. hex_bytes() goes the other way and builds documents from hex text.
 */
#include "support/escpos_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kestrovane::testing {
namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char GS = 0x1D;
constexpr unsigned char LF = 0x0A;

// Both forms grow together and are closed by the same line feed, so entry k of the text lines and
// entry k of the full lines describe the same printed line.
struct Line {
  std::string with_commands;
  std::string text;
};

class Reader {
 public:
  explicit Reader(std::string_view document) : d_(document) {}

  // Good for one call, since it moves the lines out. Text is also added to with_commands, so
  // testing that form alone finds any unfinished line: "A\nB" gives two lines, "A\n" gives one.
  std::vector<Line> read() {
    while (i_ < d_.size()) step();
    if (!current_.with_commands.empty()) lines_.push_back(std::move(current_));
    return std::move(lines_);
  }

 private:
  // The cast keeps bytes from 0x80 up from turning negative where char is signed; they would then
  // pass the c < 0x20 test and show as control bytes. There is no bounds check, so callers ask
  // has() first.
  unsigned char at(std::size_t k) const { return static_cast<unsigned char>(d_[k]); }
  // n counts from the byte at i_, which is included: has(2) means that the command byte and one
  // more are there.
  bool has(std::size_t n) const { return i_ + n <= d_.size(); }

  void command(const std::string& name) { current_.with_commands += "<" + name + ">"; }

  void truncated(const char* name) {
    command(std::string("truncated ") + name);
    // Jumping to the end stops the loop in read(), so the leftover bytes of the command are not
    // shown as text.
    i_ = d_.size();
  }

  // Each branch has to move i_ forward, or read() would never end.
  void step() {
    const unsigned char c = at(i_);
    if (c == LF) {
      lines_.push_back(std::move(current_));
      // A moved-from string has no promised content, so the next line starts from a fresh value.
      current_ = Line{};
      ++i_;
    } else if (c == ESC) {
      escape();
    } else if (c == GS) {
      group();
    } else if (c == '\r') {
      command("CR");
      ++i_;
    } else if (c < 0x20 || c == 0x7F) {
      command(fmt::format("0x{:02X}", c));
      ++i_;
    } else {
      // Bytes from 0x80 up land here too and are kept raw, whatever the active code table makes of
      // them.
      current_.with_commands += static_cast<char>(c);
      current_.text += static_cast<char>(c);
      ++i_;
    }
  }

  void escape() {
    if (!has(2)) return truncated("ESC");
    const unsigned char op = at(i_ + 1);
    // Commands without a parameter must be settled before the three-byte check below, or one that
    // ends the document would be reported as truncated.
    switch (op) {
      case '@':
        command("init");
        i_ += 2;
        return;
      case 'i':
        command("partial cut");
        i_ += 2;
        return;
      case 'p':
        if (!has(5)) return truncated("ESC p");
        // fmt prints unsigned char as a number: 1B 70 00 19 FA becomes "drawer 0 25 250".
        command(fmt::format("drawer {} {} {}", at(i_ + 2), at(i_ + 3), at(i_ + 4)));
        i_ += 5;
        return;
      default:
        break;
    }
    if (!has(3)) return truncated("ESC");
    const unsigned char n = at(i_ + 2);
    switch (op) {
      case 'a':
        command(n == 0   ? "align left"
                : n == 1 ? "align centre"
                : n == 2 ? "align right"
                         : fmt::format("align {}", n));
        break;
      case '!':
        command(fmt::format("mode 0x{:02X}", n));
        break;
      case 'E':
        command(n == 0 ? "bold off" : n == 1 ? "bold on" : fmt::format("bold {}", n));
        break;
      case 'J':
        command(fmt::format("feed {} dots", n));
        break;
      case 't':
        command(fmt::format("code table {}", n));
        break;
      default:
        // An unknown command is taken to have one parameter, so 1B 2D 01 reads as "ESC 0x2D 0x01"
        // and the position moves by 3.
        command(fmt::format("ESC 0x{:02X} 0x{:02X}", op, n));
        break;
    }
    i_ += 3;
  }

  void group() {
    if (!has(2)) return truncated("GS");
    const unsigned char op = at(i_ + 1);
    if (op == 'V') {
      if (!has(3)) return truncated("GS V");
      command(fmt::format("cut {}", at(i_ + 2)));
      i_ += 3;
      return;
    }
    if (op == 'v') {
      // GS v 0 m xL xH yL yH, then x × y bytes of image.
      if (!has(8)) return truncated("GS v 0");
      const unsigned mode = at(i_ + 3);
      // Low byte first, and the width is in bytes, not dots. 30 00 00 01 means 48 bytes by 256
      // rows, so 12288 bytes of image follow and the position moves by 12296.
      const std::size_t width = at(i_ + 4) | (at(i_ + 5) << 8);
      const std::size_t height = at(i_ + 6) | (at(i_ + 7) << 8);
      const std::size_t data = width * height;
      if (!has(8 + data)) return truncated("GS v 0");
      command(fmt::format("raster mode {} {}x{} bytes", mode, width, height));
      // The image is skipped as a block, because its bytes may equal a line feed or ESC and would
      // otherwise break the lines.
      i_ += 8 + data;
      return;
    }
    command(fmt::format("GS 0x{:02X}", op));
    i_ += 2;
  }

  std::string_view d_;
  std::size_t i_ = 0;
  Line current_;
  std::vector<Line> lines_;
};

}  // namespace

std::vector<std::string> escpos_lines(std::string_view document) {
  std::vector<std::string> lines;
  for (Line& line : Reader(document).read()) lines.push_back(std::move(line.with_commands));
  return lines;
}

std::string describe_escpos(std::string_view document) {
  std::string text;
  for (const std::string& line : escpos_lines(document)) {
    // The last line gets a line feed as well, so "A" and "A\n" are described alike.
    text += line;
    text += '\n';
  }
  return text;
}

std::vector<std::string> escpos_text_lines(std::string_view document) {
  std::vector<std::string> lines;
  for (Line& line : Reader(document).read()) lines.push_back(std::move(line.text));
  return lines;
}

::testing::AssertionResult same_escpos(std::string_view actual, std::string_view expected) {
  // The bytes alone decide; the lines serve only to explain. Two documents that differ only inside
  // an image fail, although each line below is shown as equal.
  if (actual == expected) return ::testing::AssertionSuccess();
  const std::vector<std::string> got = escpos_lines(actual);
  const std::vector<std::string> want = escpos_lines(expected);
  auto failure = ::testing::AssertionFailure();
  failure << "documents differ (" << actual.size() << " bytes, expected " << expected.size()
          << ")\n";
  // Lines are paired by index without realigning, so one extra line can make those after it show
  // as different. The shorter side runs out as null.
  const std::size_t count = std::max(got.size(), want.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string* g = i < got.size() ? &got[i] : nullptr;
    const std::string* w = i < want.size() ? &want[i] : nullptr;
    if (g && w && *g == *w) {
      failure << "    " << *g << "\n";
      continue;
    }
    if (w) failure << "  - " << *w << "\n";
    if (g) failure << "  + " << *g << "\n";
  }
  return failure;
}

std::string hex_bytes(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("hex_bytes: not a hex digit");
  };
  std::string bytes;
  // -1 means that no half byte is waiting. "1B" gives 1 << 4 | 11 = 27, and a blank between the
  // two digits does not matter.
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    const int value = digit(c);
    if (high < 0) {
      high = value;
    } else {
      bytes += static_cast<char>((high << 4) | value);
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("hex_bytes: odd number of digits");
  return bytes;
}

}  // namespace kestrovane::testing
