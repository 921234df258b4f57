/*
 * Checks that a printer name stays plain data inside the PowerShell scripts, and that the text
 * PowerShell prints is read back as intended. The helpers undo the quoting layer by layer:
 * literal_between cuts the one single-quoted literal out of a script and decodes it, then
 * literal_of_pattern or name_of_filter removes the escaping that lies inside it. A name passes
 * when it comes back unchanged. Exact script texts are pinned as well, and the last two tests feed
 * sample output to the parsers.
 */
#include "platform/windows/powershell_scripts.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrovane::platform::powershell {
namespace {

// Bytes of the single quotes that PowerShell accepts: the ASCII one and
// U+2018..U+201B. Answers 0 when `s` holds none at `i`.
std::size_t quote_length(std::string_view s, std::size_t i) {
  // `i` must lie inside `s`, since this byte is read unchecked; the callers below test that first.
  if (s[i] == '\'') return 1;
  // A three-byte quote cut off at the end of `s` counts as no quote. The casts matter because char
  // may be signed, and then 0xE2 would never compare equal.
  if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
      static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9B)
    return 3;
  return 0;
}

struct Literal {
  std::string value;
  std::size_t end;  // just past the closing quote
};

// Reads a single-quoted literal at `pos` as PowerShell's tokenizer does: any
// single quote opens and closes it, and two in a row stand for the second.
std::optional<Literal> read_single_quoted(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || quote_length(s, pos) == 0) return std::nullopt;
  std::size_t i = pos + quote_length(s, pos);
  std::string value;
  while (i < s.size()) {
    const std::size_t q = quote_length(s, i);
    if (q == 0) {
      // Copying byte by byte is enough for other UTF-8 text: 0xE2 is a lead byte and cannot turn
      // up in the middle of a character.
      value += s[i++];
      continue;
    }
    const std::size_t next = i + q;
    // A quote with no quote behind it closes the literal. In 'O''Brien' the quote after O is
    // followed by another, so reading goes on and gives O'Brien.
    if (next >= s.size() || quote_length(s, next) == 0) return Literal{value, next};
    const std::size_t q2 = quote_length(s, next);
    // The pair may mix kinds and lengths, so the second quote is measured by itself and copied
    // with its own bytes.
    value += s.substr(next, q2);
    i = next + q2;
  }
  return std::nullopt;  // unterminated
}

// The text a wildcard pattern matches, or nothing when it holds a live wildcard.
std::optional<std::string> literal_of_pattern(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '`') {
      // A backtick makes the next character literal, so `[Bar`]`* reads as [Bar]*. One at the very
      // end has nothing to escape and makes the pattern unusable.
      if (++i == pattern.size()) return std::nullopt;
      out += pattern[i];
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

// The compared value of the WQL filter "Name = '...'", or nothing when the
// filter holds anything else.
std::optional<std::string> name_of_filter(std::string_view filter) {
  const std::string_view head = "Name = '";
  if (!filter.starts_with(head)) return std::nullopt;
  std::string out;
  for (std::size_t i = head.size(); i < filter.size(); ++i) {
    if (filter[i] == '\\') {
      if (++i == filter.size()) return std::nullopt;
      out += filter[i];
    } else if (filter[i] == '\'') {
      // An unescaped quote ends the WQL string and must be the last character; anything after it
      // would be live filter text, so the whole filter is turned down.
      return i + 1 == filter.size() ? std::optional<std::string>(out) : std::nullopt;
    } else {
      out += filter[i];
    }
  }
  return std::nullopt;
}

// The one literal of `script`, which must be `head`, a literal and `tail`.
std::optional<std::string> literal_between(std::string_view script, std::string_view head,
                                           std::string_view tail) {
  if (!script.starts_with(head)) return std::nullopt;
  const auto literal = read_single_quoted(script, head.size());
  // Comparing the entire rest with `tail` is what catches a name that breaks out. If x';
  // Remove-Item were put in unescaped, the literal would end after x and the rest would begin with
  // a semicolon instead of the tail.
  if (!literal || script.substr(literal->end) != tail) return std::nullopt;
  return literal->value;
}

// Names holding characters that mean something in at least one layer: quotes, variables,
// backticks, wildcards and backslashes, plus the empty name. Some strings are split because a hex
// escape takes in every hex digit after it: \x98 followed by Front would swallow the F.
const std::string HOSTILE_NAMES[] = {
    "O'Brien",
    "Bar \xE2\x80\x99Main\xE2\x80\x99",  // ’
    "\xE2\x80\x98"
    "Front\xE2\x80\x9A \xE2\x80\x9B"
    "desk",  // ‘ ‚ ‛
    "$env:USERNAME $(Stop-Computer)",
    "Tab`tle`",
    "Bar; Stop-Computer",
    "Kitchen*",
    "Grill [2]?",
    "\\\\server\\Kitchen\\",
    "Say \"hi\"",
    "x'; Remove-Item C:\\ -Recurse; '",
    "back\\'slash",
    "a`'b\xE2\x80\x99",
    "",
};

// The scripts nest the name differently. Availability holds a wildcard pattern in the literal and
// sharing a WQL string in the literal, so both need a second decoding step; the print job script
// holds the bare name, which is compared directly.
TEST(PowerShellScripts, KeepThePrinterNameInsideItsLiteral) {
  for (const std::string& name : HOSTILE_NAMES) {
    const auto pattern = literal_between(availability_script(name), "Get-Printer -Name ",
                                         " | Select-Object -ExpandProperty Name");
    ASSERT_TRUE(pattern.has_value()) << name;
    EXPECT_EQ(literal_of_pattern(*pattern), name);

    const auto filter =
        literal_between(sharing_script(name),
                        "$ErrorActionPreference = 'Stop'; ConvertTo-Json -Compress -InputObject "
                        "@(Get-WmiObject -Class Win32_Printer -Filter ",
                        " | Select-Object Name, ShareName)");
    ASSERT_TRUE(filter.has_value()) << name;
    EXPECT_EQ(name_of_filter(*filter), name);

    const auto printer = literal_between(clear_jobs_script(name), "Get-PrintJob -PrinterName ",
                                         " | Remove-PrintJob");
    ASSERT_TRUE(printer.has_value()) << name;
    EXPECT_EQ(*printer, name);
  }
}

TEST(PowerShellScripts, AreExactlyTheseTexts) {
  EXPECT_EQ(LIST_PRINTERS_SCRIPT,
            "Get-WmiObject -Class Win32_Printer | Select-Object -ExpandProperty Name");
  EXPECT_EQ(availability_script("EPSON TM-T20"),
            "Get-Printer -Name 'EPSON TM-T20' | Select-Object -ExpandProperty Name");
  // The curly quote is doubled just like the ASCII one, while brackets and the star get a backtick
  // because they would match as wildcards.
  EXPECT_EQ(availability_script("O'Brien\xE2\x80\x99s [Bar]*"),
            "Get-Printer -Name 'O''Brien\xE2\x80\x99\xE2\x80\x99s `[Bar`]`*' | "
            "Select-Object -ExpandProperty Name");
  // Two layers apply in turn. The quote becomes \' for WQL and then \'' for the literal, and the
  // backslash becomes two. Of the three quotes at the end, the first two are the doubled WQL quote
  // and the third closes the literal.
  EXPECT_EQ(sharing_script("O'Brien\\x"),
            "$ErrorActionPreference = 'Stop'; ConvertTo-Json -Compress -InputObject "
            "@(Get-WmiObject -Class Win32_Printer -Filter 'Name = ''O\\''Brien\\\\x''' | "
            "Select-Object Name, ShareName)");
  // Nothing is escaped here: a single-quoted literal expands neither $x nor a backtick.
  EXPECT_EQ(clear_jobs_script("Bar $x `y"),
            "Get-PrintJob -PrinterName 'Bar $x `y' | Remove-PrintJob");
}

// Blank lines vanish and names are trimmed, of Unicode spaces too, but duplicates and inner spaces
// stay. LF alone, CRLF and a missing final line end are all accepted.
TEST(PowerShellOutput, ListLinesBecomeTrimmedNames) {
  const struct {
    const char* output;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"\r\n\r\n", {}},
      {"Kitchen\r\nBar\r\n", {"Kitchen", "Bar"}},
      {"  Kitchen \t\r\n\r\n   \r\nBar", {"Kitchen", "Bar"}},
      {"Kitchen\nKitchen\n", {"Kitchen", "Kitchen"}},
      {"\xE3\x80\x80K\xC3\xBC"
       "che\xC2\xA0\r\n",
       {"K\xC3\xBC"
        "che"}},  // U+3000, U+00A0
      {"Front Desk\r", {"Front Desk"}},
  };
  for (const auto& c : cases) EXPECT_EQ(printer_names_from_output(c.output), c.names) << c.output;

  // Only a CR right before the LF goes; nothing follows a final LF.
  EXPECT_EQ(output_lines("a\r\r\nb\n\nc\n"), (std::vector<std::string>{"a\r", "b", "", "c"}));
}

// The printed text must contain the name, not the other way round, so Kitchen does not answer for
// Kitchen 2. Case folding reaches beyond ASCII, and an empty name is found in any of the output.
TEST(PowerShellOutput, AvailabilityIsACaseInsensitiveSubstringTest) {
  const struct {
    const char* output;
    const char* name;
    bool names_it;
  } cases[] = {
      {"ABC Receipt\r\n", "abc receipt", true},
      {"Kitchen Printer 2\r\n", "printer", true},
      {"K\xC3\x9C"
       "CHE\r\n",
       "k\xC3\xBC"
       "che",
       true},  // Ü / ü
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9D\xD0\xA2\n", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBD\xD1\x82",
       true},  // ПРИНТ / принт
      {"Kitchen\r\n", "Kitchen 2", false},
      {"", "Kitchen", false},
      {"Kitchen\r\n", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(output_names_printer(c.output, c.name), c.names_it) << c.output << " / " << c.name;
}

}  // namespace
}  // namespace kestrovane::platform::powershell
