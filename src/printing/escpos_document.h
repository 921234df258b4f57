#pragma once
// ESC/POS documents: the bytes that thermal printers understand. A renderer
// fills a document from empty and hands it whole to a raw print path; text goes
// in as its UTF-8 bytes exactly as received, with no code page selected and
// nothing converted, escaped or trimmed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrovane::printing {

enum class Justification : std::uint8_t { LEFT = 0, CENTRE = 1 };

// Print modes of ESC ! n.
inline constexpr std::uint8_t PRINT_MODE_NORMAL = 0x00;
inline constexpr std::uint8_t PRINT_MODE_DOUBLE_HEIGHT = 0x10;

// Cut modes of GS V m: a full cut after rasters, mode 2 after tickets and receipts.
inline constexpr std::uint8_t CUT_FULL = 0;
inline constexpr std::uint8_t CUT_TICKET = 2;

// The character code table of ESC t n that holds UTF-8 on printers that offer it.
inline constexpr std::uint8_t CODE_PAGE_UTF8 = 16;

class EscPosDocument {
 public:
  EscPosDocument() = default;

  EscPosDocument& initialize();                          // ESC @
  EscPosDocument& justify(Justification justification);  // ESC a n
  EscPosDocument& print_mode(std::uint8_t mode);         // ESC ! n
  EscPosDocument& emphasis(bool on);                     // ESC E n
  EscPosDocument& feed_dots(std::uint8_t dots);          // ESC J n: print and feed n dots
  EscPosDocument& code_table(std::uint8_t table);        // ESC t n
  EscPosDocument& line_feed(std::size_t count = 1);      // LF × count
  EscPosDocument& cut(std::uint8_t mode);                // GS V m
  EscPosDocument& partial_cut();                         // ESC i
  // ESC p m t1 t2: a pulse on drawer connector m, on for t1 × 2 ms, off for t2 × 2 ms.
  EscPosDocument& drawer_pulse(std::uint8_t connector, std::uint8_t on_time, std::uint8_t off_time);

  EscPosDocument& text(std::string_view utf8);  // the bytes, unchanged
  EscPosDocument& text_repeated(char c, std::size_t count);
  EscPosDocument& raw(std::string_view bytes);  // commands built elsewhere (rasters)

  const std::string& bytes() const& { return bytes_; }
  std::string bytes() && { return std::move(bytes_); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  EscPosDocument& command(std::initializer_list<std::uint8_t> bytes);

  std::string bytes_;
};

// A text of an order as it may go into a document: every C0 control byte
// but the line breaks (LF and CR) and DEL dropped. ESC, GS and their kin
// would start printer commands (a cash-drawer kick, a cut) in the middle of
// a customer's name; UTF-8 text never holds those bytes. Plain-text jobs do
// not pass through here: their bytes may be commands on purpose.
std::string printable_text(std::string_view text);

// The bytes that printable_text drops.
inline bool dropped_on_paper(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && byte != '\n' && byte != '\r') || byte == 0x7F;
}

}  // namespace kestrovane::printing
