/*
 * Builds a print job by appending bytes to one string in call order, which is the order the
 * printer acts on them. Fixed commands go through one helper, while text, repeats and raw data are
 * appended directly; each step returns the document so that calls chain. No appending step filters
 * its input: printable_text is a separate step for the caller.
 */
#include "printing/escpos_document.h"

#include <algorithm>
#include <iterator>

namespace kestrovane::printing {

namespace {
constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t GS = 0x1D;
constexpr std::uint8_t LF = 0x0A;
}  // namespace

EscPosDocument& EscPosDocument::command(std::initializer_list<std::uint8_t> bytes) {
  // Appended one by one, so zero parameters survive: cut(0) adds 1D 56 00.
  for (std::uint8_t b : bytes) bytes_.push_back(static_cast<char>(b));
  return *this;
}

EscPosDocument& EscPosDocument::initialize() {
  return command({ESC, '@'});
}

EscPosDocument& EscPosDocument::justify(Justification justification) {
  return command({ESC, 'a', static_cast<std::uint8_t>(justification)});
}

EscPosDocument& EscPosDocument::print_mode(std::uint8_t mode) {
  return command({ESC, '!', mode});
}

EscPosDocument& EscPosDocument::emphasis(bool on) {
  return command({ESC, 'E', static_cast<std::uint8_t>(on ? 1 : 0)});
}

EscPosDocument& EscPosDocument::feed_dots(std::uint8_t dots) {
  return command({ESC, 'J', dots});
}

EscPosDocument& EscPosDocument::code_table(std::uint8_t table) {
  return command({ESC, 't', table});
}

// A count of 0 adds nothing.
EscPosDocument& EscPosDocument::line_feed(std::size_t count) {
  bytes_.append(count, static_cast<char>(LF));
  return *this;
}

EscPosDocument& EscPosDocument::cut(std::uint8_t mode) {
  return command({GS, 'V', mode});
}

EscPosDocument& EscPosDocument::partial_cut() {
  return command({ESC, 'i'});
}

EscPosDocument& EscPosDocument::drawer_pulse(std::uint8_t connector, std::uint8_t on_time,
                                             std::uint8_t off_time) {
  // With connector 1 and times 25 and 250 this adds 1B 70 01 19 FA.
  return command({ESC, 'p', connector, on_time, off_time});
}

EscPosDocument& EscPosDocument::text(std::string_view utf8) {
  bytes_.append(utf8);
  return *this;
}

EscPosDocument& EscPosDocument::text_repeated(char c, std::size_t count) {
  bytes_.append(count, c);
  return *this;
}

EscPosDocument& EscPosDocument::raw(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

// Drops single bytes, not whole commands: ESC, 'p', LF comes out as 'p', LF, so the letter prints
// as text.
std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::remove_copy_if(text.begin(), text.end(), std::back_inserter(out), dropped_on_paper);
  return out;
}

}  // namespace kestrovane::printing
