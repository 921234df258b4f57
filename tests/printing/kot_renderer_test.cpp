/*
 * Checks the kitchen ticket built from a JSON payload, byte for byte, and how it is sent to a
 * printer. The format name fixes the column count, the payload fills in texts or leaves defaults,
 * and the builder returns one string of text and ESC/POS commands. Most tests call the builder
 * directly and need no printer. The last two use the print fixture to show that rendering sends
 * that same string and logs what it found. Expected tickets are written out as hex commands joined
 * with plain text, so a change in layout has to be made here as well.
 */
#include "printing/kot_renderer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/print_test_fixture.h"
#include "support/escpos_reader.h"

namespace kestrovane::testing {
namespace {

using nlohmann::json;
using printing::build_kot_document;
using printing::kot_two_column_line;
using ::testing::ElementsAre;

// Turns hex digits, with spaces allowed between groups, into raw bytes, so that commands holding
// zero bytes can be joined to ordinary text.
std::string H(std::string_view hex) {
  return hex_bytes(hex);
}
std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

// The match is exact in case and length: a capital T or a trailing space already gives the default
// of 44, as do an empty and an unknown name.
TEST(PrintFormatColumns, MatchesTheTwoNarrowAndWideNamesExactly) {
  struct Case {
    const char* format;
    std::size_t columns;
  } cases[] = {
      {"thermal56mm", 30}, {"thermal112mm", 60}, {"thermal80mm", 44},
      {"Thermal56mm", 44}, {"thermal56mm ", 44}, {"", 44},
      {"thermal58mm", 44},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printing::print_format_columns(c.format), c.columns) << '"' << c.format << '"';
  }
}

// The gap is the width less the code points of both texts: 44 - 2 - 8 = 34 in the first case. When
// the texts fill or exceed the width the gap is zero, so they touch and the line may run over, as
// with 13 + 5 code points in 10 columns.
TEST(KotTwoColumnLine, PadsToTheWidthInCodePointsAndNeverCuts) {
  struct Case {
    std::size_t width;
    const char* left;
    const char* right;
    std::string line;
  } cases[] = {
      {44, "#0", "Table: -", "#0" + blanks(34) + "Table: -"},
      // Four code points in five bytes count as four.
      {10, "Caf\u00E9", "1", "Caf\u00E9" + blanks(5) + "1"},
      // A heart with a variation selector is two code points.
      {6, "\u2764\uFE0F", "ab", "\u2764\uFE0F" + blanks(2) + "ab"},
      {10, "exactly", "ten", "exactlyten"},
      {10, "much too long", "right", "much too longright"},
      {0, "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kot_two_column_line(c.width, c.left, c.right), c.line) << c.left;
  }
}

// The ticket of a payload that gives nothing: every field at its default and
// no title section.
std::string default_kot(std::size_t w) {
  // The numbers taken from w are the lengths of the two texts on a line: "#0" and "Table: -" make
  // 10, "Date: " and "Time: " make 12, "Item Name" and "Qty" make 12. The rule of 32 dashes keeps
  // its length at any width, so it is wider than the 30 column ticket.
  return H("1B40 1B40 1B6100 1B2100 1B4500 1B4A00 0A0A0A0A0A 1B40 1B6100 1B2100 1B4500 0A0A") +
         H("1B6100 1B6101 1B4500 1B4501") + "Default Kitchen" + H("1B4500 0A0A") +   //
         H("1B6100") + std::string(w, '-') + "\n" +                                  //
         H("1B6100 1B4501") + "#0" + blanks(w - 10) + "Table: -" + H("1B4500 0A") +  //
         "Date: " + blanks(w - 12) + "Time: " + "\n" +                               //
         std::string(32, '-') + "\n" +                                               //
         H("1B6100 1B4501") + "Item Name" + blanks(w - 12) + "Qty" + H("1B4500 0A") +
         std::string(w, '_') + "\n" +  //
         H("0A0A0A 1D5602");
}

TEST(BuildKotDocument, AnEmptyPayloadGivesTheDefaultTicketAtEveryWidth) {
  struct Case {
    const char* format;
    std::size_t width;
  } cases[] = {{"thermal56mm", 30}, {"thermal80mm", 44}, {"thermal112mm", 60}};
  for (const Case& c : cases) {
    EXPECT_TRUE(same_escpos(build_kot_document(json::object(), c.format), default_kot(c.width)))
        << c.format;
  }
}

// A value of the wrong type counts as absent and does not raise an error. In the last payload the
// header is a text, the order number is not wrapped in an object, the table value and ticket
// number are numbers, and items is an object instead of an array, so each falls back to its
// default.
TEST(BuildKotDocument, APayloadOfTheWrongShapeGivesTheDefaultTicket) {
  const json payloads[] = {
      json(nullptr),
      json::array({1, 2}),
      json("kot"),
      json{{"header", "Kitchen"},
           {"order_info", {{"table", {{"value", 12}}}, {"order_number", "#5"}}},
           {"items", {{"item_name", "x"}}},
           {"kot_number", 7},
           {"translations", {{"qty", false}}}},
  };
  for (const json& payload : payloads) {
    EXPECT_TRUE(same_escpos(build_kot_document(payload, "thermal80mm"), default_kot(44)))
        << payload.dump();
  }
}

TEST(BuildKotDocument, LaysOutAFullTicket) {
  const json payload = json::parse(R"({
    "is_rtl": true,
    "header": {"kot_place_name": "Hot Kitchen"},
    "kot_title": {"full_title": "KOT #17 - Main"},
    "order_info": {
      "order_number": {"value": "#1042"},
      "table": {"label": "Tisch", "value": "T4"},
      "date": {"label": "Date", "value": "05-03-2026"},
      "time": {"label": "Time", "value": "02:07 PM"},
      "waiter": {"label": "Server", "value": "Ana"},
      "order_type": "Dine In"
    },
    "translations": {"item_name": "Dish", "qty": "Qty."},
    "items": [
      {"item_name": "Idli Sambar", "quantity": 3},
      {"item_name": "Vada", "quantity": 2.5},
      {"item_name": "Dosa", "quantity": -1},
      {"item_name": "Chai", "quantity": "3"},
      {"item_name": "", "quantity": 4},
      {"quantity": 5},
      {"item_name": "Caf\u00e9 Latte"}
    ]
  })");
  // The format gives 30 columns, so each gap is 30 less both texts: "#1042" (5) and "Tisch: T4"
  // (9) leave 16. A quantity that is fractional, negative, a text or absent prints as 0, while an
  // item with an empty or absent name gets no line. The columns keep their left to right order
  // although is_rtl is true.
  const std::string expected =
      H("1B40 1B40 1B6100 1B2100 1B4500 1B4A00 0A0A0A0A0A 1B40 1B6100 1B2100 1B4500 0A0A") +
      H("1B6100 1B6101 1B4500 1B4501") + "Hot Kitchen" + H("1B4500 0A0A") +
      H("1B6100 1B6101 1B2100 1B4500 1B2110 1B4501") + "KOT #17 - Main" +
      H("1B2100 1B4500 0A0A") +                    //
      H("1B6100") + std::string(30, '-') + "\n" +  //
      H("1B6100 1B4501") + "#1042" + blanks(16) + "Tisch: T4" + H("1B4500 0A") +
      "Date: 05-03-2026" + blanks(0) + "Time: 02:07 PM" + "\n" +   // 16 + 14 = 30
      "Server: " + H("1B4501") + "Ana" + H("1B4500 0A") +          //
      "Order Type: " + H("1B4501") + "Dine In" + H("1B4500 0A") +  //
      std::string(32, '-') + "\n" +                                //
      H("1B6100 1B4501") + "Dish" + blanks(22) + "Qty." + H("1B4500 0A") + std::string(30, '_') +
      "\n" +                                         //
      "Idli Sambar" + blanks(18) + "3" + "\n" +      //
      "Vada" + blanks(25) + "0" + "\n" +             //
      "Dosa" + blanks(25) + "0" + "\n" +             //
      "Chai" + blanks(25) + "0" + "\n" +             //
      "Caf\u00E9 Latte" + blanks(19) + "0" + "\n" +  //
      H("0A0A0A 1D5602");
  EXPECT_TRUE(same_escpos(build_kot_document(payload, "thermal56mm"), expected));
}

// The title line of a ticket, or "" when it has none.
std::string title_of(const json& payload) {
  // The title is recognised by the commands in front of it. The kitchen name is centred and bold
  // too, but has no mode commands, so it does not match.
  const std::string title_start =
      "<align left><align centre><mode 0x00><bold off><mode 0x10><bold on>";
  for (const std::string& line : escpos_lines(build_kot_document(payload, "thermal80mm"))) {
    if (line.rfind(title_start, 0) == 0) {
      // Cuts the opening commands off the front and the two closing ones off the end. This relies
      // on the line ending in exactly those two, as the full ticket above shows.
      return line.substr(title_start.size(), line.size() - title_start.size() -
                                                 std::string("<mode 0x00><bold off>").size());
    }
  }
  return "";
}

// The choices are asked in this order: full_title, kot_title as a text, kot_number, the kot_number
// in order_info, and last the order number. A value that is not a text is passed over, so the
// number 9 gives way to "D". The placeholders "KOT #0" and "#0" count as no title.
TEST(BuildKotDocument, TakesTheFirstTitleThatIsAText) {
  struct Case {
    const char* payload;
    const char* title;
  } cases[] = {
      {R"({"kot_title": {"full_title": "A"}, "kot_number": "C"})", "A"},
      {R"({"kot_title": "B", "kot_number": "C"})", "B"},
      {R"({"kot_title": {"short": "x"}, "kot_number": "C"})", "C"},
      {R"({"kot_number": 9, "order_info": {"kot_number": "D"}})", "D"},
      {R"({"order_info": {"order_number": {"value": "#12"}}})", "#12"},
      // Found but empty: no later choice is asked.
      {R"({"kot_title": "", "kot_number": "C"})", ""},
      {R"({"kot_title": "KOT #0"})", ""},
      {R"({"order_info": {"order_number": {"value": "#0"}}})", ""},
      {R"({"order_info": {"order_number": {"value": ""}}})", ""},
      {R"({"kot_number": 12})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_of(json::parse(c.payload)), c.title) << c.payload;
  }
}

// The order type may be a plain text or an object with a label and value, and a label without a
// value prints nothing. Without a label of their own the lines use "Waiter" and "Order Type".
TEST(BuildKotDocument, PrintsTheWaiterAndOrderTypeOnlyWhenTheyHaveAValue) {
  struct Case {
    const char* order_info;
    std::vector<std::string> lines;  // text between the date line and the 32 dashes
  } cases[] = {
      {R"({"waiter": {"value": "Ana"}, "order_type": {"label": "Kind", "value": "Takeaway"}})",
       {"Waiter: Ana", "Kind: Takeaway"}},
      {R"({"order_type": "Delivery"})", {"Order Type: Delivery"}},
      {R"({"order_type": {"label": "Kind"}})", {}},
      {R"({"waiter": {"value": ""}, "order_type": ""})", {}},
  };
  for (const Case& c : cases) {
    const json payload{{"order_info", json::parse(c.order_info)}};
    auto text = escpos_text_lines(build_kot_document(payload, "thermal80mm"));
    // The opening's blank lines, the kitchen, rule, order and date lines come first.
    const auto first = std::find(text.begin(), text.end(), "Date: " + blanks(32) + "Time: ");
    // Whole lines are compared, so the 44 dashes of the earlier rule do not match and the search
    // finds the 32 dash rule after the order details.
    const auto rule = std::find(text.begin(), text.end(), std::string(32, '-'));
    ASSERT_NE(first, text.end());
    ASSERT_NE(rule, text.end());
    // The range starts one past the date line, which is why both searches are asserted first:
    // stepping past end() would be undefined.
    EXPECT_EQ(std::vector<std::string>(first + 1, rule), c.lines) << c.order_info;
  }
}

// Tests that print need the fixture's context, host and log. They have a suite name of their own
// because GoogleTest does not allow TEST and TEST_F in one suite.
class RenderKot : public PrintTest {};

std::size_t count_of(const std::string& document, std::string_view bytes) {
  std::size_t count = 0;
  // The search resumes one byte after each match, so overlapping matches are counted as well.
  for (auto at = document.find(bytes); at != std::string::npos; at = document.find(bytes, at + 1)) {
    ++count;
  }
  return count;
}

TEST(BuildKotDocument, PrintsPayloadTextsWithoutTheirControlBytes) {
  // A cash-drawer kick (ESC p 0 25 250) in the waiter's name, a full cut
  // (GS V 0) in an item, a reset (ESC @) in the kitchen's name and DEL in the
  // table: none of them may reach the printer as a command.
  const json payload = {
      {"header", {{"kot_place_name", "Grill\x1B@"}}},
      {"order_info",
       {{"order_number", {{"value", "#7"}}},
        {"table",
         {{"value",
           "T\x7F"
           "4"}}},
        {"waiter", {{"value", std::string("Eve\x1Bp\x00\x19\xC3\xA9", 9)}}}}},
      {"items", json::array({{{"item_name", "Soup\x1DV\x00"}, {"quantity", 1}}})},
  };
  const std::string document = build_kot_document(payload, "thermal80mm");
  EXPECT_EQ(count_of(document, "\x1Bp"), 0u);
  // A cut that survived from the item name would make this two. In the same way, a reset left in
  // the kitchen name would raise the three below to four.
  EXPECT_EQ(count_of(document, "\x1D\x56"), 1u);               // the ticket's own cut
  EXPECT_EQ(count_of(document, std::string("\x1B@", 2)), 3u);  // the ticket's own resets
  EXPECT_EQ(count_of(document, "\x7F"), 0u);
  const std::vector<std::string> text = escpos_text_lines(document);
  const auto has = [&text](std::string_view part) {
    return std::any_of(text.begin(), text.end(),
                       [&](const std::string& line) { return line.find(part) != line.npos; });
  };
  // Just the control bytes are dropped. The printable characters of a broken command stay, so ESC
  // @ leaves "@" and GS V leaves "V", and the two bytes of the accented letter pass through whole.
  EXPECT_TRUE(has("Grill@")) << ::testing::PrintToString(text);
  EXPECT_TRUE(has("Evep\xC3\xA9")) << ::testing::PrintToString(text);
  EXPECT_TRUE(has("SoupV")) << ::testing::PrintToString(text);
  EXPECT_TRUE(has("T4")) << ::testing::PrintToString(text);
}

// The ticket number and the order number are logged separately, here K-7 and #3. The copy equals
// the builder's output, so rendering adds no bytes of its own.
TEST_F(RenderKot, PrintsTheTicketRawAndReportsWhatItFound) {
  const json payload = json::parse(R"({"is_rtl": true, "kot_number": "K-7",
                                       "order_info": {"order_number": {"value": "#3"}}})");
  ASSERT_TRUE(printing::render_kot(context, "Kitchen", payload, "thermal112mm"));
  EXPECT_EQ(only_copy(), build_kot_document(payload, "thermal112mm"));
  EXPECT_EQ(host.copies()[0].printer_name, "Kitchen");
  EXPECT_THAT(logged(),
              ElementsAre("Printing KOT from JSON on printer: Kitchen with format: thermal112mm",
                          "RTL detected: true", "KOT Number extracted: K-7 (order_number: #3)",
                          "Printing raw data to printer: Kitchen"));
}

// A missing title brings a warning but does not stop the job, which still goes to the printer. The
// empty format name is accepted and logged as it is. The copy error goes back to the caller with
// its line ending kept, and no further line is logged for it.
TEST_F(RenderKot, WarnsOfAMissingTitleAndAnswersTheCopyErrorUnchanged) {
  host.script_copy_failure(1, "Access is denied.\r\n");
  const auto result = printing::render_kot(context, "Kitchen", json::object(), "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Print failed: Access is denied.\r\n");
  EXPECT_THAT(
      logged(),
      ElementsAre("Printing KOT from JSON on printer: Kitchen with format: ", "RTL detected: false",
                  "KOT Number extracted: KOT #0 (order_number: #0)",
                  "⚠️ Warning: KOT number is missing or empty, skipping KOT number print",
                  "Printing raw data to printer: Kitchen"));
}

}  // namespace
}  // namespace kestrovane::testing
