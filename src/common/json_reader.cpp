/*
 * Reads JSON through one pull interface with two back ends: a byte scanner over text and a walker
 * over an already parsed nlohmann::json tree. A reader such as read_record begins a container,
 * asks for the next element or key, reads or skips that value, and finally ends the container; a
 * "no more" answer does not close it, so the end call must still follow. Both back ends keep a
 * stack of open containers, so begin and end calls have to pair up. Failures come back as strings,
 * to which the text back end adds the line and column of its read position. Nothing is rewound on
 * failure, so a source that failed must not be read further.
 */
#include "common/json_reader.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kestrovane::common {
namespace {

// Deep enough for any record of ours, shallow enough that the recursive
// reading cannot exhaust the stack on hostile input.
constexpr int MAX_DEPTH = 128;

// The result converts both to JsonStatus and to any tl::expected with a string error, which lets
// one helper serve functions with different value types.
tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected(std::move(message));
}

// ---------------------------------------------------------------------------
// Texts of the values met.

// Shortest digits that read back as the same double; positional notation for
// magnitudes from 1e-5 up to below 1e16, scientific beyond; always a decimal
// point or an exponent, so one reads `1.0`.
std::string format_float(double value) {
  // NaN, infinities and zero leave early because the digit and exponent handling below needs a
  // finite, non-zero value. The sign is taken with signbit so that -0.0 keeps its minus.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0) return sign + "0.0";

  char buffer[64];
  // 64 bytes always hold a double, so the conversion cannot fail.
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific)
          .ptr;
  // The scientific form is only raw material: 1234.5 arrives as "1.2345e+03" and is split into the
  // digits "12345" and the exponent 3, from which the final notation is laid out.
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = text.substr(e_at + 1);
  // from_chars accepts a minus but not a plus, so "+03" would leave the exponent at 0 if the plus
  // stayed.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;    // exponent of the last digit
  std::string out = sign;
  // No digit falls behind the point: 1e15 has digits "1", kk 16 and k 15, so 15 zeros and ".0"
  // follow. 1e16 has kk 17 and drops through to the scientific branch.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: for 1234.5, kk is 4 and k is -1, which splits "12345"
    // into "1234" and "5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // For 0.00012 the digits are "12" and kk is -3, so three zeros go between "0." and the digits.
    // 1e-5 has kk -4 and still lands here, while 1e-6 has kk -5 and is written as "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.front();
    // A single digit gets no point, giving "1e16" rather than "1.e16"; the exponent already marks
    // the text as floating point.
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Decodes one UTF-8 sequence at `i`; an invalid byte gives U+FFFD and a length
// of one.
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  const unsigned char lead = byte(i);
  // Set before any early return, so each rejected sequence advances the caller by one byte and the
  // bytes after it are examined on their own.
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  // C0 and C1 are left out because they could only begin overlong two-byte forms; lead bytes above
  // F4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text is rejected here, before the loop could index past
  // the end.
  if (i + need >= s.size()) return 0xFFFD;
  for (std::size_t n = 1; n <= need; ++n) {
    const unsigned char c = byte(i + n);
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    code = (code << 6) | (c & 0x3F);
  }
  // Catches what the lead byte alone does not show: overlong forms (E0 80 80 decodes to 0, below
  // 0x800), values above U+10FFFF (F4 90 80 80) and surrogates (ED A0 80 is U+D800).
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
  length = need + 1;
  return code;
}

// A correctly encoded U+FFFD also decodes to 0xFFFD, but with length 3; the length of 1 is what
// marks a decoding failure.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length = 0;
    const char32_t code = decode_utf8_at(s, i, length);
    if (code == 0xFFFD && length == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += length;
  }
  return true;
}

// Encodes without checking, so the caller must pass a valid code point; parse_escape combines
// surrogate pairs first for this reason. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A character that would not show as itself: controls, format characters,
// separators other than the blank, unassigned and private-use code points,
// and combining marks (they would attach to the quote before them).
bool needs_code_escape(char32_t code) {
  const auto c = static_cast<UChar32>(code);
  // Tested before the category because combining marks are not among the categories listed below.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  // The blank belongs to U_SPACE_SEPARATOR, so without this exemption each ordinary space in a
  // message would be escaped.
  if (code == U' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// A text as the error messages quote it.
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length = 0;
    const char32_t code = decode_utf8_at(s, i, length);
    switch (code) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      default:
        if (needs_code_escape(code)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
        } else {
          append_utf8(out, code);
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

// Uses the same words as Number::found and TextSource::invalid_type_here, so a mismatch reads
// alike from either source except for the position. Keep the three in step when changing a
// wording.
std::string found_text(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Type::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_float:
      return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Type::string:
      return "string " + quote_text(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  return "null";
}

// `found` is an already formatted description such as "integer `5`", and `expected` is a bare
// phrase, which gives "invalid type: integer `5`, expected a string".
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

// ---------------------------------------------------------------------------
// JSON text, read as a stream: the reading stops at the first failure, which
// is reported where it was seen, and nothing after it is looked at.

struct Number {
  // Tells which of the three members below holds the number; the others stay zero or hold
  // leftovers of the scan. parse_number uses I64 for negative whole numbers only, so a
  // non-negative one is U64.
  enum class Kind { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string found() const {
    switch (kind) {
      case Kind::U64:
        return fmt::format("integer `{}`", u);
      case Kind::I64:
        return fmt::format("integer `{}`", i);
      case Kind::F64:
        return fmt::format("floating point `{}`", format_float(f));
    }
    return {};
  }
  // Keeps the kind in the tree: 5 becomes unsigned, -5 signed and 5.0 floating point.
  // ValueSource::read_u64 later decides by that kind, so 5.0 is refused there just as in text.
  nlohmann::json value() const {
    switch (kind) {
      case Kind::U64:
        return nlohmann::json(u);
      case Kind::I64:
        return nlohmann::json(i);
      case Kind::F64:
        return nlohmann::json(f);
    }
    return {};
  }
};

// Takes int so that the -1 of peek and the 0 of peek_or_nul can be passed directly; neither counts
// as a digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
// Exactly the four whitespace bytes of JSON. std::isspace would also accept vertical tab and form
// feed.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns -1 for a byte that is no hex digit, which parse_hex4 turns into an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number that does not fit a double is too large (rather than too
// small): the decimal exponent of its first non-zero digit is not negative.
bool too_large(std::string_view number) {
  // Expects text that parse_number has already checked, so the characters after the sign of the
  // exponent are digits.
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  const std::size_t e_at = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e_at);
  long long exponent = 0;
  if (e_at != std::string_view::npos) {
    std::string_view exp_text = number.substr(e_at + 1);
    bool negative = false;
    if (!exp_text.empty() && (exp_text.front() == '+' || exp_text.front() == '-')) {
      negative = exp_text.front() == '-';
      exp_text.remove_prefix(1);
    }
    // The cap keeps an exponent with very many digits from overflowing long long; a capped value
    // is still far outside the range of a double.
    for (char c : exp_text)
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
  long long position = 0;  // decimal exponent of the digit met
  // Finds the first non-zero digit. In "0.001e-400" it is the 1 with position -3, so the sum is
  // -403 and the number is too small; in "1e400" the position is 0, the sum is 400 and the number
  // is too large.
  for (std::size_t at = 0; at < mantissa.size(); ++at) {
    if (mantissa[at] == '.') continue;
    position = at < int_digits ? static_cast<long long>(int_digits - at - 1)
                               : -static_cast<long long>(at - int_digits);
    if (mantissa[at] != '0') break;
  }
  return position + exponent >= 0;
}

// Scans the text once from front to back. The methods look at a byte with peek or skip_blanks
// before consuming it, and that decides the error call: peek_error points at a byte not consumed
// yet, error at the last one consumed.
class TextSource final : public JsonSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  // Any type other than a string is handed to invalid_type_here, whose result already carries its
  // position and must not go through error again.
  JsonStatus read_string(std::string& out) override {
    const int c = skip_blanks();
    if (c < 0) return fail(peek_error("EOF while parsing a value"));
    if (c != '"') return fail(invalid_type_here("a string"));
    eat();
    return parse_string(out);
  }

  // Accepts only the literals; the letter is kept in `c` because it still selects the value after
  // the rest has been consumed.
  JsonStatus read_bool(bool& out) override {
    const int c = skip_blanks();
    if (c < 0) return fail(peek_error("EOF while parsing a value"));
    if (c == 't' || c == 'f') {
      eat();
      if (auto ident = parse_ident(c == 't' ? "rue" : "alse"); !ident) return ident;
      out = c == 't';
      return {};
    }
    return fail(invalid_type_here("a boolean"));
  }

  // Accepts whole numbers from 0 to the 64-bit maximum. -5 is an invalid value, since only its
  // range is wrong, while 1.0 and -0 are read as floating point and are an invalid type.
  JsonStatus read_u64(std::uint64_t& out) override {
    const int c = skip_blanks();
    if (c < 0) return fail(peek_error("EOF while parsing a value"));
    if (c != '-' && !is_digit(c)) return fail(invalid_type_here("u64"));
    // parse_number expects the sign to be consumed and steps back one byte to include it in the
    // conversion.
    if (c == '-') eat();
    auto number = parse_number(c != '-', true);
    if (!number) return fail(std::move(number.error()));
    switch (number->kind) {
      case Number::Kind::U64:
        out = number->u;
        return {};
      case Number::Kind::I64:
        return fail(error(fmt::format("invalid value: {}, expected u64", number->found())));
      case Number::Kind::F64:
        return fail(error(invalid_type(number->found(), "u64")));
    }
    return {};
  }

  // Builds the value recursively, one call per nesting level; open() bounds that depth. On failure
  // `out` may hold a partly filled container.
  JsonStatus read_any(nlohmann::json& out) override {
    const int c = skip_blanks();
    if (c < 0) return fail(peek_error("EOF while parsing a value"));
    switch (c) {
      case 'n':
      case 't':
      case 'f': {
        eat();
        if (auto ident = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !ident)
          return ident;
        out = c == 'n' ? nlohmann::json(nullptr) : nlohmann::json(c == 't');
        return {};
      }
      case '"': {
        eat();
        std::string text;
        if (auto read = parse_string(text); !read) return read;
        out = std::move(text);
        return {};
      }
      case '[': {
        if (auto begin = open(); !begin) return begin;
        out = nlohmann::json::array();
        while (true) {
          auto more = next_element();
          if (!more) return fail(std::move(more.error()));
          // The closing bracket is still unread here, and end_seq consumes it.
          if (!*more) break;
          nlohmann::json element;
          if (auto read = read_any(element); !read) return read;
          out.push_back(std::move(element));
        }
        return end_seq();
      }
      case '{': {
        if (auto begin = open(); !begin) return begin;
        out = nlohmann::json::object();
        std::string key;
        while (true) {
          auto more = next_key(key);
          if (!more) return fail(std::move(more.error()));
          if (!*more) break;
          if (auto colon = enter_member_value(); !colon) return colon;
          nlohmann::json member;
          if (auto read = read_any(member); !read) return read;
          out[key] = std::move(member);  // a repeated name keeps its last value
        }
        return end_object();
      }
      default:
        if (c == '-' || is_digit(c)) {
          if (c == '-') eat();
          auto number = parse_number(c != '-', true);
          if (!number) return fail(std::move(number.error()));
          out = number->value();
          return {};
        }
        return fail(peek_error("expected value"));
    }
  }

  // A value not starting with `n` is left in place with only blanks skipped, so the caller can go
  // on to read it; the end of the text also gives false and is reported by that next read. After
  // an `n` the choice is final, and a misspelt literal is an error.
  tl::expected<bool, std::string> take_null() override {
    if (skip_blanks() != 'n') return false;
    eat();
    if (auto ident = parse_ident("ull"); !ident) return fail(std::move(ident.error()));
    return true;
  }

  JsonStatus begin_seq(std::string_view expected) override {
    const int c = skip_blanks();
    if (c < 0) return fail(peek_error("EOF while parsing a value"));
    if (c != '[') return fail(invalid_type_here(expected));
    return open();
  }

  // Steps over the comma and stops in front of the element, which the caller must read before
  // asking again. False means the closing bracket is next and still unread.
  tl::expected<bool, std::string> next_element() override {
    int c = skip_blanks();
    if (c < 0) return fail(peek_error("EOF while parsing a list"));
    if (c == ']') return false;
    // The first element has no comma before it. For "[,1]" this returns true, and the comma is
    // then reported by the value read that follows.
    if (first_.back()) {
      first_.back() = false;
      return true;
    }
    if (c != ',') return fail(peek_error("expected `,` or `]`"));
    eat();
    // Looking past the comma tells "[1,]" apart from a list that goes on, so the message can name
    // the trailing comma.
    c = skip_blanks();
    if (c == ']') return fail(peek_error("trailing comma"));
    if (c < 0) return fail(peek_error("EOF while parsing a value"));
    return true;
  }

  // Also serves readers that stop after a fixed number of elements, such as read_record, so a
  // comma here means surplus elements and not a syntax error in itself.
  JsonStatus end_seq() override {
    close();
    int c = skip_blanks();
    if (c == ']') {
      eat();
      return {};
    }
    if (c == ',') {
      // More elements than the reader wanted.
      eat();
      c = skip_blanks();
      return fail(peek_error(c == ']' ? "trailing comma" : "trailing characters"));
    }
    if (c < 0) return fail(peek_error("EOF while parsing a list"));
    return fail(peek_error("expected `,` or `]`"));
  }

  // A record may be written as an object or as an array. The form returned tells the caller
  // whether to continue with next_key or next_element, and so whether end_object or end_seq must
  // close it.
  tl::expected<RecordForm, std::string> begin_record(std::string_view expected) override {
    const int c = skip_blanks();
    if (c < 0) return fail(peek_error("EOF while parsing a value"));
    if (c != '{' && c != '[') return fail(invalid_type_here(expected));
    if (auto begin = open(); !begin) return fail(std::move(begin.error()));
    return c == '{' ? RecordForm::OBJECT : RecordForm::ARRAY;
  }

  // Leaves the colon unread for enter_member_value, so a caller can reject the name while the
  // position is still right behind it. `key` is overwritten on each call and can be reused across
  // members.
  tl::expected<bool, std::string> next_key(std::string& key) override {
    int c = skip_blanks();
    if (c < 0) return fail(peek_error("EOF while parsing an object"));
    if (c == '}') return false;
    if (first_.back()) {
      first_.back() = false;
    } else if (c == ',') {
      eat();
      c = skip_blanks();
      if (c == '}') return fail(peek_error("trailing comma"));
      if (c < 0) return fail(peek_error("EOF while parsing a value"));
    } else {
      return fail(peek_error("expected `,` or `}`"));
    }
    if (c != '"') return fail(peek_error("key must be a string"));
    eat();
    if (auto read = parse_string(key); !read) return fail(std::move(read.error()));
    return true;
  }

  // Call once after next_key returned true and before the value is read or skipped.
  JsonStatus enter_member_value() override {
    const int c = skip_blanks();
    if (c == ':') {
      eat();
      return {};
    }
    if (c < 0) return fail(peek_error("EOF while parsing an object"));
    return fail(peek_error("expected `:`"));
  }

  // Skipped values are checked for syntax like any other, with the same
  // texts, but not converted; the walk keeps its own stack, so a skipped
  // value may nest as deep as it likes.
  JsonStatus skip_value() override {
    // Holds the opening bracket of each container entered so far; the value is complete once it is
    // empty again. For {"a":[1]} it grows to `{[` and shrinks at `]` and `}`.
    std::vector<char> open_brackets;
    while (true) {
      int c = skip_blanks();
      if (c < 0) return fail(peek_error("EOF while parsing a value"));
      // True when a value has just ended, so a comma or closing bracket must follow; false right
      // after an opening bracket, where the first element comes without a comma.
      bool after_value = true;
      if (c == '[' || c == '{') {
        eat();
        open_brackets.push_back(static_cast<char>(c));
        after_value = false;
      } else if (auto skipped = skip_scalar(c); !skipped) {
        return skipped;
      }
      // Find where the next value starts, closing containers on the way.
      while (true) {
        // A scalar at the top level ends here at once, as does the outermost container after its
        // bracket was popped.
        if (open_brackets.empty()) return {};
        const bool in_object = open_brackets.back() == '{';
        const char closing = in_object ? '}' : ']';
        c = skip_blanks();
        if (c < 0)
          return fail(
              peek_error(in_object ? "EOF while parsing an object" : "EOF while parsing a list"));
        if (c == closing) {
          eat();
          open_brackets.pop_back();
          // The container just closed is itself a value of the one around it, so the next round
          // requires a comma or another closing bracket.
          after_value = true;
          continue;
        }
        if (after_value) {
          if (c != ',')
            return fail(peek_error(in_object ? "expected `,` or `}`" : "expected `,` or `]`"));
          eat();
          c = skip_blanks();
          if (c == closing) return fail(peek_error("trailing comma"));
          if (c < 0) return fail(peek_error("EOF while parsing a value"));
        }
        // In an object the name and colon are consumed as well, so the outer loop starts at a
        // value for both kinds of container.
        if (in_object) {
          if (c != '"') return fail(peek_error("key must be a string"));
          eat();
          if (auto key = skip_string(); !key) return key;
          if (auto colon = enter_member_value(); !colon) return colon;
        }
        break;
      }
    }
  }

  // Expects next_key to have returned false, which leaves the closing brace as the next byte.
  JsonStatus end_object() override {
    close();
    const int c = skip_blanks();
    if (c == '}') {
      eat();
      return {};
    }
    if (c == ',') return fail(peek_error("trailing comma"));
    if (c < 0) return fail(peek_error("EOF while parsing an object"));
    return fail(peek_error("trailing characters"));
  }

  // Only blanks may follow the top-level value, so "1 2" fails here. Without this call, text
  // behind a complete value would go unnoticed.
  JsonStatus finish() override {
    if (skip_blanks() >= 0) return fail(peek_error("trailing characters"));
    return {};
  }

  std::string error(std::string_view message) const override { return error_at(pos_, message); }

 private:
  // Lines and columns are counted from the start of the text on each call, which keeps the
  // scanning free of bookkeeping and costs time only when an error is built. Columns count bytes,
  // not characters, and a position just after a newline has column 0.
  std::string error_at(std::size_t index, std::string_view message) const {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t at = 0; at < index; ++at) {
      if (text_[at] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return fmt::format("{} at line {} column {}", message, line, column);
  }

  // At the byte looked at but not read yet (its 1-based column), or at the
  // end of the text.
  std::string peek_error(std::string_view message) const {
    return error_at(std::min(pos_ + 1, text_.size()), message);
  }

  // The end is -1 in peek and next, distinct from any byte because bytes are widened through
  // unsigned char. peek_or_nul gives 0 instead, for places that merely compare against certain
  // characters.
  bool at_end() const { return pos_ >= text_.size(); }
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  int peek_or_nul() const { return at_end() ? 0 : peek(); }
  // Has no bounds check: call it only after a peek has shown that a byte is there. The subtraction
  // in parse_hex4 relies on pos_ never passing the end.
  void eat() { ++pos_; }
  int next() { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_++]); }

  int skip_blanks() {
    while (!at_end() && is_blank(text_[pos_])) ++pos_;
    return peek();
  }

  // Enters the container whose bracket is the next byte.
  JsonStatus open() {
    // Counting down from 128 and refusing at zero allows 127 containers open at once; the 128th is
    // rejected with its bracket unread. This keeps the recursion in read_any bounded.
    if (--depth_left_ == 0) return fail(peek_error("recursion limit exceeded"));
    eat();
    first_.push_back(true);
    return {};
  }

  // Undoes open() for the innermost container, so the depth limit applies to nesting and not to
  // the total number of containers.
  void close() {
    first_.pop_back();
    ++depth_left_;
  }

  // The rest of `null`, `true` or `false` after its first letter.
  JsonStatus parse_ident(std::string_view rest) {
    for (char expected : rest) {
      // The byte is consumed before it is compared, so the error points at the first byte that
      // differs.
      const int c = next();
      if (c < 0) return fail(error("EOF while parsing a value"));
      if (c != static_cast<unsigned char>(expected)) return fail(error("expected ident"));
    }
    return {};
  }

  // A number whose sign, if any, was read. Without `convert` only the syntax
  // is checked.
  tl::expected<Number, std::string> parse_number(bool positive, bool convert) {
    // Steps back over a consumed minus so that the slice given to from_chars includes the sign.
    const std::size_t start = positive ? pos_ : pos_ - 1;
    const int first = next();
    if (first < 0) return fail(error("EOF while parsing a value"));
    Number number;
    bool is_float = false;
    if (first == '0') {
      // A leading zero must stand alone, so "01" is refused while "0", "0.5" and "0e1" go on.
      if (is_digit(peek_or_nul())) return fail(peek_error("invalid number"));
    } else if (first >= '1' && first <= '9') {
      std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
      while (is_digit(peek_or_nul())) {
        const auto digit = static_cast<std::uint64_t>(peek() - '0');
        // Beyond 64 bits a whole number is read as floating point.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) is_float = true;
        // May wrap after an overflow; that does no harm, because is_float stays set and the value
        // is then converted from the text instead.
        significand = significand * 10 + digit;
        eat();
      }
      number.u = significand;
    } else {
      return fail(error("invalid number"));
    }
    if (peek_or_nul() == '.') {
      is_float = true;
      eat();
      if (!is_digit(peek_or_nul()))
        return fail(peek_error(at_end() ? "EOF while parsing a value" : "invalid number"));
      while (is_digit(peek_or_nul())) eat();
    }
    if (peek_or_nul() == 'e' || peek_or_nul() == 'E') {
      is_float = true;
      eat();
      if (peek_or_nul() == '+' || peek_or_nul() == '-') eat();
      const int c = next();
      if (c < 0) return fail(error("EOF while parsing a value"));
      if (!is_digit(c)) return fail(error("invalid number"));
      while (is_digit(peek_or_nul())) eat();
    }
    if (!convert) return number;

    if (!is_float) {
      if (positive) return number;
      const std::uint64_t magnitude = number.u;
      constexpr std::uint64_t MIN_MAGNITUDE = std::uint64_t{1} << 63;
      // Covers -1 down to -9223372036854775808. Zero is excluded because an integer has no
      // negative zero.
      if (magnitude != 0 && magnitude <= MIN_MAGNITUDE) {
        number.kind = Number::Kind::I64;
        // 2^63 does not fit a signed 64-bit integer, so casting it and then negating would not
        // work for the smallest value.
        number.i = magnitude == MIN_MAGNITUDE ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
        return number;
      }
      // -0 keeps its sign as floating point, as does a negative number below
      // the signed 64-bit range.
    }
    number.kind = Number::Kind::F64;
    const std::string_view digits = text_.substr(start, pos_ - start);
    // Converts from the original characters and not from `significand`, so digits beyond 64 bits,
    // the fraction and the exponent all take part in the rounding.
    const auto ec = std::from_chars(digits.data(), digits.data() + digits.size(), number.f).ec;
    // from_chars reports overflow and underflow with the same code and leaves the value untouched.
    // "1e400" is therefore an error, while "-1e-400" becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (too_large(digits)) return fail(error("number out of range"));
      number.f = positive ? 0.0 : -0.0;
    }
    return number;
  }

  // A string's contents and closing quote, the opening quote read.
  JsonStatus parse_string(std::string& out) {
    out.clear();
    while (true) {
      // Ordinary bytes are appended as one run up to the next quote, backslash or control byte,
      // rather than one at a time.
      const std::size_t run = pos_;
      while (!at_end() && text_[pos_] != '"' && text_[pos_] != '\\' &&
             static_cast<unsigned char>(text_[pos_]) >= 0x20)
        ++pos_;
      out.append(text_.substr(run, pos_ - run));
      if (at_end()) return fail(error("EOF while parsing a string"));
      const char c = text_[pos_++];
      if (c == '"') {
        // UTF-8 is checked once over the finished text, so the error position is the closing quote
        // and not the bad byte.
        if (!valid_utf8(out)) return fail(error("invalid unicode code point"));
        return {};
      }
      if (c != '\\')
        return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
      if (auto escape = parse_escape(out); !escape) return escape;
    }
  }

  JsonStatus parse_escape(std::string& out) {
    // The backslash is already consumed. At the end of the text next() gives -1, which has its own
    // case and is not taken for an invalid escape.
    const int c = next();
    switch (c) {
      case -1:
        return fail(error("EOF while parsing a string"));
      case '"':
        out += '"';
        return {};
      case '\\':
        out += '\\';
        return {};
      case '/':
        out += '/';
        return {};
      case 'b':
        out += '\b';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'u':
        break;
      default:
        return fail(error("invalid escape"));
    }
    auto unit = parse_hex4();
    if (!unit) return fail(std::move(unit.error()));
    char32_t code = *unit;
    // A trailing surrogate cannot start a character, so it is refused before the pair handling
    // below.
    if (code >= 0xDC00 && code <= 0xDFFF)
      return fail(error("lone leading surrogate in hex escape"));
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A leading surrogate must be followed by the escape of a trailing one.
      for (char expected : {'\\', 'u'}) {
        const int next_byte = peek();
        if (next_byte < 0) return fail(error("EOF while parsing a string"));
        eat();
        if (next_byte != expected) return fail(error("unexpected end of hex escape"));
      }
      auto trail = parse_hex4();
      if (!trail) return fail(std::move(trail.error()));
      if (*trail < 0xDC00 || *trail > 0xDFFF)
        return fail(error("lone leading surrogate in hex escape"));
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (*trail - 0xDC00);
    }
    append_utf8(out, code);
    return {};
  }

  tl::expected<char32_t, std::string> parse_hex4() {
    if (text_.size() - pos_ < 4) {
      // Moves to the end so that the error is placed where the text ran out and not at the start
      // of the short escape.
      pos_ = text_.size();
      return fail(error("EOF while parsing a string"));
    }
    char32_t unit = 0;
    for (int n = 0; n < 4; ++n) {
      const int digit = hex_value(text_[pos_++]);
      if (digit < 0) return fail(error("invalid escape"));
      // Shifts in four bits per digit, the highest first, so "20AC" becomes 0x20AC.
      unit = (unit << 4) | static_cast<char32_t>(digit);
    }
    return unit;
  }

  // Like parse_string, without keeping the text: escapes are checked for
  // their syntax only, the bytes not at all, since the value is dropped.
  JsonStatus skip_string() {
    while (true) {
      while (!at_end() && text_[pos_] != '"' && text_[pos_] != '\\' &&
             static_cast<unsigned char>(text_[pos_]) >= 0x20)
        ++pos_;
      if (at_end()) return fail(error("EOF while parsing a string"));
      const char c = text_[pos_++];
      if (c == '"') return {};
      if (c != '\\')
        return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
      const int escape = next();
      if (escape < 0) return fail(error("EOF while parsing a string"));
      if (escape == 'u') {
        if (auto unit = parse_hex4(); !unit) return fail(std::move(unit.error()));
      } else if (std::string_view("\"\\/bfnrt").find(static_cast<char>(escape)) ==
                 std::string_view::npos) {
        return fail(error("invalid escape"));
      }
    }
  }

  // `c` is the byte already seen but not consumed. It follows the scalar cases of read_any without
  // building a value, so a number too large for a double passes when skipped.
  JsonStatus skip_scalar(int c) {
    switch (c) {
      case 'n':
      case 't':
      case 'f':
        eat();
        return parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
      case '"':
        eat();
        return skip_string();
      default:
        if (c == '-' || is_digit(c)) {
          if (c == '-') eat();
          auto number = parse_number(c != '-', false);
          if (!number) return fail(std::move(number.error()));
          return {};
        }
        return fail(peek_error("expected value"));
    }
  }

  // The value met where `expected` was wanted. A scalar is read whole (its
  // text goes into the message); a sequence or map is known by its bracket.
  std::string invalid_type_here(std::string_view expected) {
    const int c = peek_or_nul();
    std::string found;
    switch (c) {
      case 'n':
      case 't':
      case 'f':
        eat();
        if (auto ident = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !ident)
          return ident.error();
        found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
        break;
      case '"': {
        eat();
        std::string text;
        if (auto read = parse_string(text); !read) return read.error();
        found = "string " + quote_text(text);
        break;
      }
      case '[':
        // Known by its bracket alone, so reported at the bracket's own column.
        return peek_error(invalid_type("sequence", expected));
      case '{':
        return peek_error(invalid_type("map", expected));
      default:
        if (c == '-' || is_digit(c)) {
          if (c == '-') eat();
          auto number = parse_number(c != '-', true);
          if (!number) return number.error();
          found = number->found();
          break;
        }
        return peek_error("expected value");
    }
    // The scalar has been consumed by now, so the position is its last byte.
    return error(invalid_type(found, expected));
  }

  // A view, not a copy: the caller's text must outlive the source.
  std::string_view text_;
  // Index of the next unread byte, which equals the number of bytes consumed.
  std::size_t pos_ = 0;
  // How many more containers may be opened, plus one; changed only by open() and close().
  int depth_left_ = MAX_DEPTH;
  std::vector<bool> first_;  // per open container: nothing read from it yet
};

// ---------------------------------------------------------------------------
// A parsed value.

class ValueSource final : public JsonSource {
 public:
  explicit ValueSource(const nlohmann::json& value) : current_(&value) {}

  JsonStatus read_string(std::string& out) override {
    if (!current_->is_string()) return fail(invalid_type(found_text(*current_), "a string"));
    out = current_->get_ref<const std::string&>();
    return {};
  }

  JsonStatus read_bool(bool& out) override {
    if (!current_->is_boolean()) return fail(invalid_type(found_text(*current_), "a boolean"));
    out = current_->get<bool>();
    return {};
  }

  JsonStatus read_u64(std::uint64_t& out) override {
    // is_number_integer is also true for unsigned values, so this test must come first; otherwise
    // values above the signed maximum would be fetched as signed.
    if (current_->is_number_unsigned()) {
      out = current_->get<std::uint64_t>();
      return {};
    }
    if (current_->is_number_integer()) {
      const auto value = current_->get<std::int64_t>();
      if (value < 0)
        return fail(fmt::format("invalid value: {}, expected u64", found_text(*current_)));
      out = static_cast<std::uint64_t>(value);
      return {};
    }
    return fail(invalid_type(found_text(*current_), "u64"));
  }

  JsonStatus read_any(nlohmann::json& out) override {
    out = *current_;
    return {};
  }

  // Nothing has to be consumed, since the next step to an element or member replaces `current_`
  // anyway.
  tl::expected<bool, std::string> take_null() override { return current_->is_null(); }

  JsonStatus begin_seq(std::string_view expected) override {
    if (!current_->is_array()) return fail(invalid_type(found_text(*current_), expected));
    frames_.push_back({current_, 0, {}});
    return {};
  }

  // Works from the top frame and not from `current_`, so it does not matter where reading the
  // previous element left `current_`.
  tl::expected<bool, std::string> next_element() override {
    Frame& frame = frames_.back();
    if (frame.index >= frame.container->size()) return false;
    current_ = &(*frame.container)[frame.index++];
    return true;
  }

  JsonStatus end_seq() override {
    // Copied, not referenced, because the frame is popped before its fields are used.
    const Frame frame = frames_.back();
    frames_.pop_back();
    current_ = frame.container;
    // Elements left over mean that a reader of fixed length wanted fewer. The length reported is
    // that of the whole array, not the number left.
    if (frame.index < frame.container->size())
      return fail(fmt::format("invalid length {}, expected fewer elements in array",
                              frame.container->size()));
    return {};
  }

  tl::expected<RecordForm, std::string> begin_record(std::string_view expected) override {
    if (current_->is_object()) {
      // Members are visited in the order of the tree, which for nlohmann::json is by name and not
      // the order of the original text.
      frames_.push_back({current_, 0, current_->begin()});
      return RecordForm::OBJECT;
    }
    if (current_->is_array()) {
      frames_.push_back({current_, 0, {}});
      return RecordForm::ARRAY;
    }
    return fail(invalid_type(found_text(*current_), expected));
  }

  tl::expected<bool, std::string> next_key(std::string& key) override {
    Frame& frame = frames_.back();
    if (frame.member == frame.container->end()) return false;
    key = frame.member.key();
    // Already points at the member's value, which is why enter_member_value has nothing to do and
    // skip_value can simply return.
    current_ = &frame.member.value();
    ++frame.member;
    return true;
  }

  JsonStatus enter_member_value() override { return {}; }
  JsonStatus skip_value() override { return {}; }

  JsonStatus end_object() override {
    current_ = frames_.back().container;
    frames_.pop_back();
    return {};
  }

  JsonStatus finish() override { return {}; }

  // A tree has no line or column, so the message is passed on unchanged.
  std::string error(std::string_view message) const override { return std::string(message); }

 private:
  // One open container with the place reached in it. Which of the two cursors counts depends on
  // the container's type, and the other keeps its initial value.
  struct Frame {
    const nlohmann::json* container;
    std::size_t index;                      // arrays
    nlohmann::json::const_iterator member;  // objects
  };

  const nlohmann::json* current_;
  std::vector<Frame> frames_;
};

}  // namespace

tl::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
  return read_json_text<nlohmann::json>(text);
}

// These overloads let generic code pick the right source call from the type of `out` alone, as
// for_each_json_element does with a json element.
JsonStatus read_json(JsonSource& source, std::string& out) {
  return source.read_string(out);
}
JsonStatus read_json(JsonSource& source, bool& out) {
  return source.read_bool(out);
}
JsonStatus read_json(JsonSource& source, std::uint64_t& out) {
  return source.read_u64(out);
}
JsonStatus read_json(JsonSource& source, nlohmann::json& out) {
  return source.read_any(out);
}

namespace detail {

// Matches the input to `fields` and calls `read_field` with the index of each field found; that
// callback must consume exactly one value from the same source. In an object the members may come
// in any order, while an array is read strictly in the order of `fields`.
JsonStatus read_record(JsonSource& source, std::string_view record_name,
                       const std::vector<FieldInfo>& fields,
                       const std::function<JsonStatus(std::size_t)>& read_field) {
  auto form = source.begin_record(fmt::format("struct {}", record_name));
  if (!form) return fail(std::move(form.error()));

  if (*form == JsonSource::RecordForm::OBJECT) {
    std::vector<bool> seen(fields.size(), false);
    std::string key;
    while (true) {
      auto more = source.next_key(key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      const auto field = std::find_if(fields.begin(), fields.end(),
                                      [&](const FieldInfo& info) { return info.name == key; });
      if (field == fields.end()) {
        // Unknown names are tolerated, but their value must still be skipped, or the next call of
        // next_key would start in the middle of it.
        if (auto colon = source.enter_member_value(); !colon) return colon;
        if (auto skipped = source.skip_value(); !skipped) return skipped;
        continue;
      }
      const auto index = static_cast<std::size_t>(field - fields.begin());
      // Checked before the colon and value are read, so the error points behind the repeated name
      // and the first value is not overwritten. Repeated unknown names are not reported.
      if (seen[index]) return fail(source.error(fmt::format("duplicate field `{}`", key)));
      seen[index] = true;
      if (auto colon = source.enter_member_value(); !colon) return colon;
      if (auto read = read_field(index); !read) return read;
    }
    if (auto end = source.end_object(); !end) return end;
    // Runs after the object is closed, so the error is placed at its closing brace. With several
    // fields missing, the first one in the order of `fields` is named.
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (!seen[index] && !fields[index].optional)
        return fail(source.error(fmt::format("missing field `{}`", fields[index].name)));
    }
    return {};
  }

  // By position there is no way to leave a field out, so `optional` is not consulted and each
  // field needs an element.
  for (std::size_t index = 0; index < fields.size(); ++index) {
    auto more = source.next_element();
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
      // Closing first puts the error at the bracket. For two fields and "[1]" the message then
      // says "invalid length 1, expected struct ... with 2 elements".
      if (auto end = source.end_seq(); !end) return end;
      return fail(
          source.error(fmt::format("invalid length {}, expected struct {} with {} element{}", index,
                                   record_name, fields.size(), fields.size() == 1 ? "" : "s")));
    }
    if (auto read = read_field(index); !read) return read;
  }
  // Surplus elements fail here, with the message of the source in use.
  return source.end_seq();
}

// The source keeps only a view, so `text` must stay alive until reading is done.
std::unique_ptr<JsonSource> make_text_source(std::string_view text) {
  return std::make_unique<TextSource>(text);
}

// The source keeps a pointer to `value`, so a temporary must not be passed unless the source is
// gone by the end of the same expression.
std::unique_ptr<JsonSource> make_value_source(const nlohmann::json& value) {
  return std::make_unique<ValueSource>(value);
}

}  // namespace detail
// Holds one element at a time, so a long array need not fit in memory as a tree. Elements are
// visited before the rest of the text is checked, so a later syntax error comes after earlier
// visits have taken effect. An empty array gives 0.
tl::expected<std::size_t, std::string> for_each_json_element(
    std::string_view text, const std::function<JsonStatus(nlohmann::json&)>& visit) {
  auto source = detail::make_text_source(text);
  if (auto begin = source->begin_seq("a sequence"); !begin) return tl::unexpected(begin.error());
  std::size_t count = 0;
  while (true) {
    auto more = source->next_element();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) break;
    // Fresh in each round, so `visit` may move from it or change it freely.
    nlohmann::json element;
    if (auto read = read_json(*source, element); !read) return tl::unexpected(read.error());
    ++count;
    // An error from `visit` ends the reading and is returned as it is, without a position in the
    // text.
    if (auto visited = visit(element); !visited) return tl::unexpected(visited.error());
  }
  if (auto end = source->end_seq(); !end) return tl::unexpected(end.error());
  // Text after the closing bracket makes the whole call fail, even though each element has been
  // visited by then.
  if (auto finished = source->finish(); !finished) return tl::unexpected(finished.error());
  return count;
}

}  // namespace kestrovane::common
