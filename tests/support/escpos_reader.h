#pragma once
// Reads an ESC/POS document back as lines that a person can follow, so that
// a failing assertion shows what would have printed: one entry per line feed,
// commands in angle brackets where they stand, text as it is.
//
//   "<init><align centre><bold on>Default Kitchen<bold off>"
//
// Commands: <init>, <align left|centre|right>, <mode 0xNN>, <bold on|off>,
// <feed N dots>, <code table N>, <cut N>, <partial cut>, <drawer M T1 T2>,
// <raster mode M WIDTHxHEIGHT bytes>, <CR>, <0xNN> for any other control byte and
// <truncated ...> for a command cut short by the end of the document. Text
// after the last line feed forms a last line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::testing {

std::vector<std::string> escpos_lines(std::string_view document);

// The lines joined by line feeds.
std::string describe_escpos(std::string_view document);

// Only the text of each line, with every command dropped.
std::vector<std::string> escpos_text_lines(std::string_view document);

// Equal documents, or a failure that shows both as readable lines:
//   EXPECT_TRUE(same_escpos(host.copies()[0].bytes, expected));
::testing::AssertionResult same_escpos(std::string_view actual, std::string_view expected);

// Bytes from hex pairs, blanks ignored: hex_bytes("1B 40 0A").
std::string hex_bytes(std::string_view hex);

}  // namespace kestrovane::testing
