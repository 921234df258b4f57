/*
 * Checks the order receipt from the bottom up: first the helpers that lay out columns, split texts
 * and choose labels, then whole documents built from JSON, and last the sending to a printer.
 * Whole receipts are checked in two ways: layout tests read the text lines back out of the printer
 * bytes, while tests of images and framing compare the bytes themselves. Several layout tests
 * start from one rich sample payload and change parts of it, so an edit to that sample shifts
 * expectations in more than one test. The image tests reset the shared log before each receipt
 * they build, because earlier messages would otherwise mix with the warnings they look for.
 */
#include "printing/order_receipt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/log.h"
#include "common/unicode.h"
#include "printing/hex_text.h"
#include "printing/print_test_fixture.h"
#include "support/escpos_reader.h"
#include "support/sample_images.h"

namespace kestrovane::printing {
namespace {

using nlohmann::json;
using testing::hex;

std::string dashes(std::size_t n) {
  return std::string(n, '-');
}

// Reads the text lines back out of the finished printer document, so layout tests need not spell
// out control sequences. The default format gives rows of 44 characters; the tests below get 30
// from thermal56mm and 60 from thermal112mm.
std::vector<std::string> lines_of(const json& payload, const char* format = "thermal80mm") {
  return testing::escpos_text_lines(build_order_receipt(payload, format));
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Strips the log prefix by cutting behind the first "] ", so a later "] " inside a message
// survives. Each log line must contain that mark for the cut to land in the right place.
std::vector<std::string> log_messages() {
  std::vector<std::string> messages;
  for (const std::string& line : common::latest_log_lines()) {
    messages.push_back(line.substr(line.find("] ") + 2));
  }
  return messages;
}

// Quantity is cut to 3 characters, price and amount to 8 each, and these columns shrink to their
// text when it is shorter. The item column takes what remains after three single blanks, so the
// money columns line up only between rows whose amounts have equal lengths.
TEST(FourColumnLine, HeadingAndItemRowsFillTheWidth) {
  struct Case {
    std::size_t width;
    const char *quantity, *item, *price, *amount, *expected;
  };
  // In the last row the fixed parts alone need 3 + 8 + 8 + 3 = 22 characters, more than the width
  // of 10. The item column then shrinks to nothing instead of going negative, and the row runs
  // over the width.
  const Case cases[] = {
      {44, "Qty", "Item Name", "Price", "Amount", "Qty Item Name                   Price Amount"},
      {44, "2", "Burger", "$5.00", "$10.00", "2 Burger                        $5.00 $10.00"},
      // 44 - 3 - 1 - 8 - 1 - 8 - 1 leaves 22 for the item.
      {44, "1234", "Tea", "$1,234.567", "$12,345.678",
       "123 Tea                    $1,234.5 $12,345."},
      // 30 - 1 - 1 - 5 - 1 - 5 - 1 leaves 16.
      {30, "1", "An item name that is far too long", "$1.00", "$1.00",
       "1 An item name tha $1.00 $1.00"},
      // Code points, not bytes: 12 characters and 10 blanks fill 22.
      {30, "1", "Crème brûlée", "$5", "$5", "1 Crème brûlée           $5 $5"},
      {10, "123", "Soup", "12345678", "12345678", "123  12345678 12345678"},
  };
  for (const auto& c : cases) {
    const std::string line = four_column_line(c.width, c.quantity, c.item, c.price, c.amount);
    EXPECT_EQ(line, c.expected);
  }
  // The item column of a 1-digit quantity, 5-character price and 6-character amount.
  EXPECT_EQ(common::count_code_points(four_column_line(44, "2", "Burger", "$5.00", "$10.00")), 44u);
}

// The first column gets 30 percent of the width and the second 35 percent, both rounded down, with
// the "| " before the second counted in its share. For 44 that is 13, then 15 - 2 = 13, and the
// third gets 44 - 13 - 15 - 2 = 14.
TEST(ThreeColumnLine, SplitsThirtyAndThirtyFivePercent) {
  struct Case {
    std::size_t width;
    const char *first, *second, *third, *expected;
  };
  // The second and third texts are cut to their columns, but the first is only padded:
  // "$1,234,567.890" has 14 characters in a column of 13, stays whole and pushes the rest of its
  // row one place to the right. The third column gets no trailing blanks.
  const Case cases[] = {
      {30, "A", "B", "C", "A        | B       | C"},
      {44, "$10.00", "Card", "2026-03-05 14:07:09", "$10.00       | Card         | 2026-03-05 14:"},
      {60, "Amount", "Payment Method", "Date & Time",
       "Amount            | Payment Method     | Date & Time"},
      {44, "$1,234,567.890", "A very long method name", "x", "$1,234,567.890| A very long m| x"},
      {44, "", "", "", "             |              | "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(three_column_line(c.width, c.first, c.second, c.third), c.expected) << c.width;
  }
  // Full-width rows: first + 2 + second + 2 + third = W.
  for (const auto& [width, columns] :
       {std::pair<std::size_t, std::vector<std::size_t>>{30, {9, 8, 9}},
        {44, {13, 13, 14}},
        {60, {18, 19, 19}}}) {
    // Texts of 99 characters overfill the second and third columns, so the row shows their exact
    // widths. The first text stays empty because that column would not cut a long one.
    const std::string row =
        three_column_line(width, "", std::string(99, 'm'), std::string(99, 't'));
    EXPECT_EQ(row, std::string(columns[0], ' ') + "| " + std::string(columns[1], 'm') + "| " +
                       std::string(columns[2], 't'));
  }
}

// A lone CR, a lone LF and a CR LF pair all end a part; the empty part between CR and LF
// disappears with the other blank ones. Trimming also covers the wide ideographic space and the
// no-break space, not just ASCII blanks.
TEST(SplitTextParts, SplitsAtLineBreaksTrimsAndDropsEmptyParts) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"  12 Main Street \r\n\r\n  Springfield  ", {"12 Main Street", "Springfield"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {" \t\n\r  ", {}},
      {"", {}},
      {"\u3000Tokyo\u00A0", {"Tokyo"}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(split_text_parts(text), parts) << text;
}

// An empty translation is still a string and wins over the default, so a label can be blanked on
// purpose. A number, a missing key, a translations value that is no object and a null pointer all
// fall back to the default.
TEST(TranslateLabel, TakesStringTranslationsOnly) {
  const json translations = {{"qty", "Menge"}, {"price", ""}, {"amount", 5}};
  EXPECT_EQ(translate_label(&translations, "qty", "Qty"), "Menge");
  EXPECT_EQ(translate_label(&translations, "price", "Price"), "");
  EXPECT_EQ(translate_label(&translations, "amount", "Amount"), "Amount");
  EXPECT_EQ(translate_label(&translations, "total", "Total"), "Total");
  const json not_object = json::array({"qty"});
  EXPECT_EQ(translate_label(&not_object, "qty", "Qty"), "Qty");
  EXPECT_EQ(translate_label(nullptr, "qty", "Qty"), "Qty");
}

// Pins the complete byte sequence, so a changed, added or reordered command shows up here even if
// the visible text stays the same. Payloads that are null, an array or a string must give the same
// receipt as an empty object.
TEST(OrderReceipt, GoldenDocumentOfAnEmptyPayload) {
  const std::string line44 = dashes(44) + "\n";
  // The explicit lengths are needed because the sequences contain zero bytes, at which a plain C
  // string would end. The order row is "#0" and 42 blanks, which makes 44, and the three rules in
  // a row enclose the empty item and summary sections.
  const std::string expected =
      std::string("\x1B\x40\x1B\x61\x00\x1B\x21\x00\x1B\x45\x00\x1B\x4A\x00", 14) +
      std::string("\x1B\x61\x01\x1B\x45\x01", 6) + "Restaurant\n" + std::string("\x1B\x45\x00", 3) +
      std::string("\x1B\x61\x00", 3) + line44 + "#0" + std::string(42, ' ') + "\n" + line44 +
      std::string("\x1B\x45\x01", 3) + "Qty Item Name                   Price Amount\n" +
      std::string("\x1B\x45\x00", 3) + line44 + line44 + line44 + "\n\n\n" +
      std::string("\x1D\x56\x02", 3);
  for (const json& payload : {json::object(), json(nullptr), json::array({1, 2}), json("text")}) {
    EXPECT_EQ(hex(build_order_receipt(payload, "thermal80mm")), hex(expected)) << payload.dump();
  }
}

// One payload that mixes regular values with odd ones, such as an item that is no object,
// quantities of the wrong type and money given under different keys. Each odd entry has its own
// row in the expected receipt, so a new entry here needs a row there too.
json full_payload() {
  return json::parse(R"({
    "restaurant": {"name": "Kestrel Diner", "phone_number": "+1 555 0100"},
    "branch": {"address": "12 Main Street\r\n\r\n  Springfield  "},
    "receipt_settings": {"show_table_number": 1, "show_waiter": 1, "show_customer_name": 1,
                         "show_customer_address": 1, "show_payment_details": 1},
    "translations": {"phone": "Tel", "qty": "#"},
    "order_info": {"order_number": "#1042", "date_time": "2026-03-05 14:07",
                   "table": {"code": "T4"}, "waiter": {"name": "Ana"},
                   "customer": {"name": "Bo", "delivery_address": "Flat 2\n Oak Road "}},
    "items": [
      {"quantity": 2, "item_name": "Burger", "price": {"formatted": "$5.00", "value": "5"},
       "amount": {"value": "$10.00"}},
      {"quantity": 1234, "item_name": "Tea", "price": {"value": 3}, "amount": {"formatted": 3}},
      "not an object",
      {"quantity": 0, "item_name": "Water"},
      {"quantity": -1, "item_name": "Odd"},
      {"quantity": 2.5},
      {"quantity": "3"}
    ],
    "summary": {
      "sub_total": {"formatted": "$13.00"},
      "taxes": [{"name": "VAT", "percent": "5", "amount": {"formatted": "$0.65"}},
                {"name": "City", "percent": 5, "amount": {"value": 12.5}},
                {"name": "Fee", "amount": {"value": "12.50"}},
                {"name": "Round", "amount": {"value": -1}},
                {"name": "Five", "amount": {"value": 5}}],
      "total": {"label": "Grand total", "value": "$27.80"}
    },
    "footer": {"thank_you_message": "Thank you!"},
    "payments": [
      {"amount": {"formatted": "$27.80"}, "payment_method_label": "Card", "payment_method": "card",
       "date_time": "2026-03-05 14:09:30"},
      {"amount": {"formatted": "$1.00"}, "payment_method": "cash"},
      {"amount": {"formatted": "$2.00"}, "payment_method": "cash"}
    ]
  })");
}

// Fixes the order of the sections and how odd values print. A quantity that is negative,
// fractional or a string becomes 1, while 0 stays 0 and 1234 is cut to 123. Item money must be a
// string, so the numeric 3 prints as $0.00. Tax amounts work differently: a numeric value is
// formatted, 12.5 as $12.50, but the string "12.50" under value gives $0.00. A tax percentage
// shows only when it is a string, which is why VAT has "(5%)" and City does not.
TEST(OrderReceipt, FullReceiptLinesInOrder) {
  const std::vector<std::string> expected = {
      "Kestrel Diner",
      "12 Main Street",
      "Springfield",
      "Tel: +1 555 0100",
      dashes(44),
      "#1042                       2026-03-05 14:07",
      "Table no.                                 T4",
      "Waiter                                   Ana",
      "Customer                                  Bo",
      "Customer Address",
      "Flat 2",
      "Oak Road",
      dashes(44),
      "# Item Name                     Price Amount",
      dashes(44),
      "2 Burger                        $5.00 $10.00",
      "123 Tea                          $0.00 $0.00",
      "1                                $0.00 $0.00",
      "0 Water                          $0.00 $0.00",
      "1 Odd                            $0.00 $0.00",
      "1                                $0.00 $0.00",
      "1                                $0.00 $0.00",
      dashes(44),
      "Subtotal                              $13.00",
      "VAT (5%)                               $0.65",
      "City                                  $12.50",
      "Fee                                    $0.00",
      "Round                                 $-1.00",
      "Five                                   $5.00",
      std::string(44, '_'),
      "Grand total                           $27.80",
      std::string(44, '_'),
      dashes(44),
      "Thank you!",
      "",
      "Amount       | Payment Metho| Date & Time",
      "$27.80       | Card         | 2026-03-05 14:",
      "",
      "",
      "",
      "",  // the cut after the last line feed
  };
  EXPECT_EQ(lines_of(full_payload()), expected);
}

// The JSON type matters as well as the value: the library's own comparison treats 1 and 1.0 as
// equal, yet 1.0 must not switch a line on. A boolean true is refused too, unlike for the QR code
// switch, which demands exactly that.
TEST(OrderReceipt, SettingsCountOnlyAsTheInteger1) {
  const std::pair<json, bool> cases[] = {
      {json(1), true},    {json(true), false}, {json(1.0), false},
      {json("1"), false}, {json(2), false},    {json(-1), false},
  };
  for (const auto& [flag, shown] : cases) {
    json payload = full_payload();
    // Sets all switches of the sample to the same value, so one pass covers a detail line, the
    // address block and the payment table.
    for (auto& [key, value] : payload["receipt_settings"].items()) value = flag;
    const auto lines = lines_of(payload);
    EXPECT_EQ(has_line(lines, "Table no.                                 T4"), shown) << flag;
    EXPECT_EQ(has_line(lines, "Customer Address"), shown) << flag;
    EXPECT_EQ(has_line(lines, "$27.80       | Card         | 2026-03-05 14:"), shown) << flag;
  }
}

// A switch that is on does not force a line out: an empty waiter name drops the waiter line, and a
// table code given as the number 4 instead of a string drops the table line. The neighbouring
// customer line must be unaffected.
TEST(OrderReceipt, DetailLinesNeedSettingsOrderInfoAndNonEmptyValues) {
  json payload = full_payload();
  payload["order_info"]["waiter"]["name"] = "";
  payload["order_info"]["table"]["code"] = 4;
  auto lines = lines_of(payload);
  EXPECT_FALSE(has_line(lines, "Waiter"));
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("Table no."); }));
  EXPECT_TRUE(has_line(lines, "Customer                                  Bo"));

  // Missing settings count as switched off, even though the order still carries the customer's
  // name.
  payload.erase("receipt_settings");
  lines = lines_of(payload);
  EXPECT_FALSE(has_line(lines, "Customer                                  Bo"));
}

TEST(OrderReceipt, PaymentBlockPrintsOnlyTheFirstPayment) {
  // Returns what prints between the thank-you line and the end of the receipt. It relies on the
  // sample's "Thank you!" being present, since the search result is stepped past without a check.
  // A null argument removes the payments key altogether instead of storing null under it.
  const auto payment_part = [](const json& payments) {
    json payload = full_payload();
    if (payments.is_null()) {
      payload.erase("payments");
    } else {
      payload["payments"] = payments;
    }
    auto lines = lines_of(payload);
    const auto thanks = std::find(lines.begin(), lines.end(), "Thank you!");
    return std::vector<std::string>(thanks + 1, lines.end() - 4);  // three feeds and the cut
  };
  // With no payments the blank line after the thank-you text still prints, but the table heading
  // does not.
  EXPECT_EQ(payment_part(nullptr), std::vector<std::string>{""});
  EXPECT_EQ(payment_part(json::array()), std::vector<std::string>{""});
  // A payment without an amount prints $0.00, and one without a label falls back to
  // payment_method. Where both are given, as in the full receipt, the label wins: "Card" prints
  // there and not "card".
  const std::vector<std::string> one = {"", "Amount       | Payment Metho| Date & Time",
                                        "$0.00        | cash         | "};
  EXPECT_EQ(payment_part(json::parse(R"([{"payment_method": "cash"}])")), one);
  const std::vector<std::string> first_of_three = {"", "Amount       | Payment Metho| Date & Time",
                                                   "$1.00        | Cash         | today"};
  EXPECT_EQ(payment_part(json::parse(R"([
      {"amount": {"value": "$1.00"}, "payment_method_label": "Cash", "date_time": "today"},
      {"amount": {"value": "$2.00"}}, {"amount": {"value": "$3.00"}}])")),
            first_of_three);
}

// The presence of a key decides, not its type: a sub_total that is a bare string and a total that
// is null both print as $0.00. In 30 columns the subtotal row is 8 characters of label, 17 blanks
// and 5 of money.
TEST(OrderReceipt, SummaryKeysPrintWheneverPresent) {
  json payload = json::parse(R"({"summary": {"sub_total": "13.00", "total": null}})");
  auto lines = lines_of(payload, "thermal56mm");
  EXPECT_TRUE(has_line(lines, "Subtotal                 $0.00"));
  EXPECT_TRUE(has_line(lines, "Total                    $0.00"));
  EXPECT_TRUE(has_line(lines, std::string(30, '_')));

  // An empty summary prints neither the subtotal nor the underscores around the total, and a
  // translation alone does not bring the row back. The five dashed rules are the same five that an
  // empty payload gives.
  payload = json::parse(R"({"summary": [], "translations": {"sub_total": "Zwischensumme"}})");
  lines = lines_of(payload, "thermal56mm");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), dashes(30)), 5);
  EXPECT_FALSE(has_line(lines, std::string(30, '_')));
}

TEST(OrderReceipt, PrintsPayloadTextsWithoutTheirControlBytes) {
  // An online order whose customer name opens the cash drawer (ESC p 0 25
  // 250) and whose item cuts the paper (GS V 0); the address keeps its line
  // breaks, which the layout splits at.
  const json payload = {
      {"receipt_settings", {{"show_customer_name", 1}, {"show_customer_address", 1}}},
      {"order_info",
       {{"customer",
         {{"name", std::string("Mallory\x1Bp\x00\x19\xFA", 12)},
          {"delivery_address", "1 Main St\r\nFlat\x1B!\x30 2"}}}}},
      {"items", json::array({{{"item_name", "Tea\x1DV\x00"}, {"quantity", 1}}})},
      {"footer", {{"thank_you_message", "Thanks\x07\x1B@"}}},
  };
  const std::string document = build_order_receipt(payload, "thermal80mm");
  // Steps on by one byte after each match, so overlapping occurrences are counted as well.
  const auto count_of = [&document](std::string_view bytes) {
    std::size_t count = 0;
    for (auto at = document.find(bytes); at != std::string::npos; at = document.find(bytes, at + 1))
      ++count;
    return count;
  };
  // The receipt has its own cut and its own reset, so those two are expected exactly once; a
  // second one would have come from the item name or the footer. No image is printed here, which
  // matters because each image adds another reset.
  EXPECT_EQ(count_of("\x1Bp"), 0u);
  EXPECT_EQ(count_of("\x1B!0"), 0u);
  EXPECT_EQ(count_of("\x07"), 0u);
  EXPECT_EQ(count_of("\x1D\x56"), 1u);               // the receipt's own cut
  EXPECT_EQ(count_of(std::string("\x1B@", 2)), 1u);  // the receipt's own reset
  const std::vector<std::string> lines = testing::escpos_text_lines(document);
  const auto has = [&lines](std::string_view part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != line.npos; });
  };
  // Just the control bytes go; the printable rest of each sequence stays as text, so ESC ! 0
  // leaves "!0" behind. The byte 0xFA is no control byte and must come through although it is not
  // valid UTF-8 there.
  EXPECT_TRUE(has("Mallory\x70\xFA")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("1 Main St"));
  EXPECT_TRUE(has("Flat!0 2"));
  EXPECT_TRUE(has("TeaV"));
  EXPECT_TRUE(has("Thanks@"));
}

TEST(OrderReceipt, ItemRowsMeasureTheirTextsInCharacters) {
  // Each row as the column rule lays it out: multi-byte names and money
  // texts pad and cut by characters, also when a control byte had to be
  // taken out of the text first.
  struct Case {
    const char *name, *price, *printed_name, *printed_price;
  };
  // The long name has 18 characters. Beside a 1-digit quantity and two prices cut to 8, a row of
  // 30 leaves 30 - 1 - 8 - 8 - 3 = 10 for it and a row of 44 leaves 24, so it is cut in one format
  // and padded in the other. The literal is split after \x07 because the digit 5 would otherwise
  // be read as part of the hex escape.
  const Case cases[] = {
      {"Crème brûlée", "€5,00", "Crème brûlée", "€5,00"},
      {"Cr\x1B"
       "ème br\x7Fûlée",
       "€\x07"
       "5,00",
       "Crème brûlée", "€5,00"},
      {"日本語の長い品名です、とても長い品名", "¥1,234,567", "日本語の長い品名です、とても長い品名",
       "¥1,234,5"},
  };
  for (const char* format : {"thermal56mm", "thermal80mm"}) {
    const std::size_t width = format == std::string_view("thermal56mm") ? 30 : 44;
    for (const auto& c : cases) {
      // The price goes in under formatted and the amount under value, so both ways of supplying
      // item money are measured. The expected row comes from four_column_line, whose own layout is
      // pinned by the first test.
      const json payload = {{"items", json::array({{{"item_name", c.name},
                                                    {"quantity", 2},
                                                    {"price", {{"formatted", c.price}}},
                                                    {"amount", {{"value", c.price}}}}})}};
      EXPECT_TRUE(
          has_line(lines_of(payload, format),
                   four_column_line(width, "2", c.printed_name, c.printed_price, c.printed_price)))
          << c.printed_name << " on " << format;
    }
  }
}

TEST(OrderReceipt, LeavesOutALogoTooWideForARasterCommand) {
  // 600,000 x 1 pixels would need 75,000 bytes a row, past the two count
  // bytes: the receipt prints without it and says why.
  common::reset_log_for_tests();
  const std::string png = testing::encode_png(testing::solid_image(600'000, 1, {0}));
  const json payload = {{"receipt_settings", {{"show_restaurant_logo", 1}}},
                        {"restaurant", {{"logo_base64", common::base64_encode(png)}}}};
  const std::string document = build_order_receipt(payload, "thermal80mm");
  // The document must not hold even the start of a raster command, because a printer would take
  // the text after it for pixel data.
  EXPECT_EQ(document.find("\x1D\x76\x30"), std::string::npos);
  const auto log = common::latest_log_lines();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().ends_with(
      "⚠️ Failed to process logo: a raster row of 600000 pixels needs 75000 "
      "bytes, more than the "
      "65535 bytes a raster command can carry, continuing without logo"))
      << log.back();
}

// The presence of the message key is enough: an empty text still gives a centred blank line after
// the last rule. Without a footer, as in the golden document, nothing is centred there.
TEST(OrderReceipt, EmptyThankYouStillPrintsItsLine) {
  const std::string doc =
      build_order_receipt(json::parse(R"({"footer": {"thank_you_message": ""}})"), "thermal112mm");
  EXPECT_NE(doc.find(dashes(60) + "\n\x1B\x61\x01\n\x1B\x61\x00"), std::string::npos);
}

// The pixel holds one value per channel and is repeated over the whole image, so three values give
// a picture without alpha and four give one with it.
std::string png_base64(int width, int height, std::vector<std::uint8_t> pixel) {
  return common::base64_encode(testing::encode_png(testing::solid_image(width, height, pixel)));
}

// The logo: flag, text, what prints after the opening and before the name, and the warning.
TEST(OrderReceipt, LogoIsDecodedOrLeftOutWithAWarning) {
  const std::string logo = png_base64(12, 2, {0, 0, 0});
  struct Case {
    json flag;
    json text;
    bool printed;
    const char* warning;
  };
  // A text with commas is taken from behind the first comma up to the next, which is why
  // ",ignored" does no harm. Without a comma the whole text is decoded and fails at the colon of
  // "data:", offset 4. An empty text, the word "null" and a number mean that there is no logo and
  // log nothing, whereas a text that cannot be decoded or is no image logs a warning.
  const Case cases[] = {
      {1, logo, true, nullptr},
      {1, "data:image/png;base64," + logo, true, nullptr},
      {1, "data:image/png;base64," + logo + ",ignored", true, nullptr},
      {true, logo, false, nullptr},
      {1, "null", false, nullptr},
      {1, "", false, nullptr},
      {1, 5, false, nullptr},
      {1, "data:image/png;base64", false,
       "⚠️ Failed to process logo: Failed to decode base64 image: invalid symbol 0x3A at "
       "offset "
       "4, continuing without logo"},
      {1, "Zm9v", false,
       "⚠️ Failed to process logo: Failed to load image: the image format could not be "
       "determined, continuing without logo"},
  };
  for (const auto& c : cases) {
    common::reset_log_for_tests();
    json payload = {{"restaurant", {{"logo_base64", c.text}}},
                    {"receipt_settings", {{"show_restaurant_logo", c.flag}}}};
    const std::string doc = build_order_receipt(payload, "thermal80mm");
    const std::string opening("\x1B\x40\x1B\x61\x00\x1B\x21\x00\x1B\x45\x00\x1B\x4A\x00", 14);
    // Each pixel row is a raster command of its own, 2 bytes wide and 1 row high. Twelve black
    // pixels fill one byte and the upper half of the next, giving FF F0.
    const std::string row("\x1B\x61\x01\x1D\x76\x30\x00\x02\x00\x01\x00\xFF\xF0", 13);
    // The reset after the image also clears the alignment, so centring is set again for the
    // restaurant name that follows.
    const std::string logo_bytes =
        std::string("\x1B\x61\x01\x1B\x61\x01", 6) + row + row +
        std::string("\x1B\x40\x1B\x61\x01\x1B\x21\x00\x1B\x45\x00\x0A", 12);
    // Without a logo, the three bytes that centre the name must come directly after the opening,
    // which shows that no part of an image was left behind.
    const std::string after_opening = doc.substr(14, c.printed ? logo_bytes.size() : 3);
    EXPECT_EQ(doc.substr(0, 14), opening);
    EXPECT_EQ(hex(after_opening), hex(c.printed ? logo_bytes : std::string("\x1B\x61\x01", 3)))
        << c.text;
    EXPECT_EQ(log_messages(),
              c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{})
        << c.text;
  }
}

// The QR code comes last before the closing feeds and cut, so the documents are compared from
// their end. Only text that was tried and failed keeps the two feeds; with the switch at 1 or the
// text "null" the last rule is followed directly by the closing.
TEST(OrderReceipt, QrCodeNeedsTheBooleanTrueAndKeepsItsFeedsWhenBroken) {
  const std::string qr = png_base64(1, 1, {0, 0, 0});
  const std::string closing("\x0A\x0A\x0A\x1D\x56\x02", 6);
  // One black pixel sets the highest bit of its byte, 0x80. After the image the alignment returns
  // to left, unlike after the logo, where it stays centred.
  const std::string qr_bytes =
      std::string(
          "\x0A\x0A\x1B\x61\x01\x1B\x61\x01\x1B\x61\x01\x1D\x76\x30\x00\x01\x00\x01\x00\x80", 20) +
      std::string("\x1B\x40\x1B\x61\x00\x1B\x21\x00\x1B\x45\x00\x0A", 12);
  struct Case {
    json show;
    json text;
    std::string before_closing;
    bool warned;
  };
  const Case cases[] = {
      {true, qr, qr_bytes, false},
      {1, qr, dashes(44) + "\n", false},
      {true, "null", dashes(44) + "\n", false},
      {true, "bad!", dashes(44) + "\n\x0A\x0A", true},
  };
  for (const auto& c : cases) {
    common::reset_log_for_tests();
    json payload = {{"footer", {{"show_qr_code", c.show}, {"qr_code_base64", c.text}}}};
    const std::string doc = build_order_receipt(payload, "thermal80mm");
    // Guards the subtraction below: with a shorter document the unsigned offset would wrap round
    // and substr would throw.
    ASSERT_GE(doc.size(), c.before_closing.size() + closing.size());
    EXPECT_EQ(hex(doc.substr(doc.size() - closing.size() - c.before_closing.size())),
              hex(c.before_closing + closing))
        << c.show << " " << c.text;
    const auto messages = log_messages();
    EXPECT_EQ(!messages.empty() && messages[0].starts_with("⚠️ Failed to process QR code: "
                                                           "Failed to decode base64 image: "),
              c.warned);
  }
}

// 576 pixels make 72 bytes a row, which is the 48 in the hex header. The result is 3 bytes of
// centring, 11 of centring and command for the single row, and 72 of pixels. Compositing on white
// would have turned these transparent pixels blank instead of FF.
TEST(Base64ImageToRaster, CentresEveryRowAndDropsAlpha) {
  // Transparent black keeps its black: alpha is dropped, not composited.
  auto raster = base64_image_to_raster(png_base64(576, 1, {0, 0, 0, 0}));
  ASSERT_TRUE(raster) << raster.error();
  EXPECT_EQ(hex(raster->substr(0, 14)), "1B 61 01 1B 61 01 1D 76 30 00 48 00 01 00");
  EXPECT_EQ(raster->size(), 3 + 11 + 72u);
  EXPECT_EQ(raster->substr(14), std::string(72, '\xFF'));
}

class RenderOrderReceiptTest : public testing::PrintTest {};

// The printer must receive the same bytes that the builder returns for the same payload and
// format, so sending adds nothing of its own.
TEST_F(RenderOrderReceiptTest, SendsTheLayoutRawAndReturnsTheCopysResult) {
  const json payload = full_payload();
  ASSERT_TRUE(render_order_receipt(context, "Bar 2", payload, "thermal56mm"));
  EXPECT_TRUE(testing::same_escpos(only_copy(), build_order_receipt(payload, "thermal56mm")));
  EXPECT_EQ(host.copies()[0].printer_name, "Bar 2");
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "Printing Order Receipt from JSON on printer: Bar 2 with format: "
                          "thermal56mm",
                          "Printing raw data to printer: Bar 2"}));

  // The host's error text is passed on unchanged behind the prefix, including its trailing line
  // break.
  host.script_copy_failure(1, "Access is denied.\r\n");
  EXPECT_EQ(render_order_receipt(context, "Bar 2", payload, "thermal56mm").error(),
            "Print failed: Access is denied.\r\n");
}

}  // namespace
}  // namespace kestrovane::printing
