#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrovane::common {
namespace {

// "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes).
const std::string MIXED = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
const std::string FFFD = "\xEF\xBF\xBD";

TEST(CodePoints, CountAndCutAgreeOnMultiByteCharacters) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("abc"), 3u);
  EXPECT_EQ(count_code_points(MIXED), 4u);

  const std::pair<std::size_t, std::string> cuts[] = {
      {0, ""}, {1, "a"}, {2, "a\xC3\xA9"}, {3, "a\xC3\xA9\xE2\x82\xAC"}, {4, MIXED}, {99, MIXED},
  };
  for (const auto& [n, expected] : cuts) {
    EXPECT_EQ(first_code_points(MIXED, n), expected) << n;
    EXPECT_EQ(count_code_points(first_code_points(MIXED, n)), std::min<std::size_t>(n, 4)) << n;
  }
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalSubpartOfAnInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {MIXED, MIXED},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", FFFD},
      {"a\x80"
       "b",
       "a" + FFFD + "b"},
      // A truncated sequence is one subpart, also at the very end.
      {"\xE2\x82", FFFD},
      {"\xE2\x82"
       "a",
       FFFD + "a"},
      {"\xF0\x9F\x98", FFFD},
      // Overlong forms, surrogates and code points above U+10FFFF: every byte.
      {"\xC0\xAF", FFFD + FFFD},
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      // The standard's own example of the practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
      // A real U+FFFD in the input stays one.
      {FFFD, FFFD},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(decode_utf8_lossy(input), expected) << testing::PrintToString(input);
  }
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\r\n x \r\n", "x"},
      {"\xC2\xA0Kitchen\xC2\xA0", "Kitchen"},  // no-break space
      {"\xE3\x80\x80"
       "Bar\xE3\x80\x80",
       "Bar"},                         // ideographic space
      {"\xC2\x85x\xE2\x80\xA8", "x"},  // next line, line separator
      {" a\xC2\xA0\xE3\x80\x80"
       "b ",
       "a\xC2\xA0\xE3\x80\x80"
       "b"},                                                       // inner space kept
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is not
      {" \xC2\xA0\xE3\x80\x80 ", ""},
      {" x \xFF", "x \xFF"},  // an invalid byte is content, not space
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(trim_unicode(input), expected) << testing::PrintToString(input);
  }
}

TEST(ToLowerUnicode, UsesTheFullLanguageNeutralMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"STRASSE Stra\xC3\x9F"
       "e",
       "strasse stra\xC3\x9F"
       "e"},
      {"\xE1\xBA\x9E", "\xC3\x9F"},  // capital sharp s
      {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},
      // Greek capital sigma becomes final sigma at the end of a word.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
      // Dotted capital I gives i with a combining dot; plain I stays dotted.
      {"\xC4\xB0", "i\xCC\x87"},
      {"I", "i"},
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(to_lower_unicode(input), expected) << input;
  }
}

TEST(PrefixOnCharBoundary, NeverCutsInsideACharacter) {
  // MIXED byte offsets: a=0, é=1..2, €=3..5, 😀=6..9.
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a"},
      {3, "a\xC3\xA9"},
      {5, "a\xC3\xA9"},
      {6, "a\xC3\xA9\xE2\x82\xAC"},
      {9, "a\xC3\xA9\xE2\x82\xAC"},
      {10, MIXED},
      {100, MIXED},
  };
  for (const auto& [max_bytes, expected] : cases) {
    EXPECT_EQ(prefix_on_char_boundary(MIXED, max_bytes), expected) << max_bytes;
  }
  EXPECT_EQ(prefix_on_char_boundary("", 5), "");
}

}  // namespace
}  // namespace kestrovane::common
