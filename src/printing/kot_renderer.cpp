/*
 * Turns a kitchen order's JSON into ESC/POS bytes in two steps: read_kot_payload copies the
 * payload into a KotFields with defaults filled in, and layout_kot writes those fields at a given
 * column width. build_kot_document joins the two steps, while render_kot runs them itself so that
 * it can report the fields before it prints. The layout never looks at the JSON, so a rule about
 * missing or odd values belongs in the reading step. The title MISSING_TITLE links both: the
 * reader sets it when it finds no usable number, and the layout then leaves the title out.
 */
#include "printing/kot_renderer.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "common/log.h"
#include "common/unicode.h"
#include "printing/escpos_document.h"

namespace kestrovane::printing {
namespace {

using nlohmann::json;

// Doubles as the mark for "no title". A payload whose own title is exactly this text is therefore
// treated as having none.
constexpr std::string_view MISSING_TITLE = "KOT #0";
// The separator under the waiter and order-type lines is a fixed 32 dashes
// whatever the paper width.
constexpr std::size_t MIDDLE_RULE_WIDTH = 32;

// The member `key` of `value`, when `value` is an object that has it.
const json* member(const json* value, const char* key) {
  // Null is accepted as input so that lookups can be chained without a check between them. A key
  // holding JSON null gives a non-null pointer; the type checks of the callers reject it.
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// Follows the keys from left to right, each looked up in the result of the one before. Once a step
// gives null the remaining ones keep it null, so a broken path ends as absent.
template <typename... Keys>
const json* at_path(const json& root, Keys... keys) {
  const json* value = &root;
  ((value = member(value, keys)), ...);
  return value;
}

// Every text of the payload goes on paper without the control bytes that a
// printer would take as commands.
std::optional<std::string> string_at(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return printable_text(value->get_ref<const std::string&>());
}

// The fallback replaces an absent text, not an empty one: a table label of "" with the value "5"
// prints as ": 5".
template <typename... Keys>
std::string string_or(const json& root, std::string_view fallback, Keys... keys) {
  return string_at(at_path(root, keys...)).value_or(std::string(fallback));
}

// Quantities are non-negative integers; negative, fractional and textual
// values all count as absent.
std::uint64_t quantity_of(const json& item) {
  const json* value = member(&item, "quantity");
  if (value == nullptr) return 0;
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values, and one above the int64 range would not survive the signed read below. So 3 gives 3,
  // while -2, 2.5 and "3" give 0.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  return 0;
}

// The name is never empty, as the reader drops such items; a quantity of 0 also stands for one
// that was absent or unusable.
struct KotItem {
  std::string name;
  std::uint64_t quantity;
};

// Holds copies, so nothing here points into the payload. An empty waiter or order-type value means
// that its line is left out, while an empty date or time still prints its label.
struct KotFields {
  bool is_rtl = false;
  std::string kitchen;
  std::string title;
  std::string order_number;
  std::string table_label, table_value;
  std::string date_label, date_value;
  std::string time_label, time_value;
  std::string waiter_label, waiter_value;
  std::string order_type_label, order_type_value;
  std::string item_heading, qty_heading;
  std::vector<KotItem> items;
};

// The result is never empty. A "kot_title" that is itself a text fails the first lookup and is
// taken by the second; one that is an object without "full_title" fails both, and "kot_number" is
// tried next. An empty "kot_number" gives MISSING_TITLE even when the order number is "#7", which
// is used just when none of the four is a text.
std::string choose_title(const json& payload, const std::string& order_number) {
  const std::optional<std::string> choices[] = {
      string_at(at_path(payload, "kot_title", "full_title")),
      string_at(at_path(payload, "kot_title")),
      string_at(at_path(payload, "kot_number")),
      string_at(at_path(payload, "order_info", "kot_number")),
  };
  for (const auto& choice : choices) {
    // The first text found decides, even an empty one.
    if (choice) return choice->empty() ? std::string(MISSING_TITLE) : *choice;
  }
  // "#0" is the reader's default for an absent order number, so it counts as no number here.
  if (order_number.empty() || order_number == "#0") return std::string(MISSING_TITLE);
  return order_number;
}

KotFields read_kot_payload(const json& payload) {
  KotFields f;
  const json* rtl = at_path(payload, "is_rtl");
  // Anything but the JSON boolean true leaves this off. render_kot reports it; the column order
  // does not depend on it.
  f.is_rtl = rtl != nullptr && rtl->is_boolean() && rtl->get<bool>();
  f.kitchen = string_or(payload, "Default Kitchen", "header", "kot_place_name");
  f.order_number = string_or(payload, "#0", "order_info", "order_number", "value");
  // Needs order_number, its last resort, so it must come after the line that reads it.
  f.title = choose_title(payload, f.order_number);
  f.table_label = string_or(payload, "Table", "order_info", "table", "label");
  f.table_value = string_or(payload, "-", "order_info", "table", "value");
  f.date_label = string_or(payload, "Date", "order_info", "date", "label");
  f.date_value = string_or(payload, "", "order_info", "date", "value");
  f.time_label = string_or(payload, "Time", "order_info", "time", "label");
  f.time_value = string_or(payload, "", "order_info", "time", "value");
  f.waiter_label = string_or(payload, "Waiter", "order_info", "waiter", "label");
  f.waiter_value = string_or(payload, "", "order_info", "waiter", "value");

  // The order type is either the value itself, as a text, or an object with
  // a label and a value.
  const json* order_type = at_path(payload, "order_info", "order_type");
  f.order_type_label = "Order Type";
  if (order_type != nullptr && order_type->is_string()) {
    f.order_type_value = order_type->get<std::string>();
  } else {
    // Also reached when the order type is absent: the lookups then give null, the value stays
    // empty and the line is not printed.
    f.order_type_label = string_at(member(order_type, "label")).value_or("Order Type");
    f.order_type_value = string_at(member(order_type, "value")).value_or("");
  }

  f.item_heading = string_or(payload, "Item Name", "translations", "item_name");
  f.qty_heading = string_or(payload, "Qty", "translations", "qty");

  const json* items = at_path(payload, "items");
  if (items != nullptr && items->is_array()) {
    for (const json& item : *items) {
      auto name = string_at(member(&item, "item_name"));
      // An entry that is not an object has no name either, so it is skipped here too.
      if (!name || name->empty()) continue;
      f.items.push_back(KotItem{std::move(*name), quantity_of(item)});
    }
  }
  return f;
}

// Printer modes stay on until changed, so each block switches off the emphasis or height it turned
// on; otherwise the rest of the ticket would inherit it.
std::string layout_kot(const KotFields& f, std::size_t width) {
  EscPosDocument d;
  // Opening: a reset, a few blank lines to clear the tear-off edge, and a
  // second reset so the ticket starts in a known state.
  d.initialize().initialize();
  d.justify(Justification::LEFT).print_mode(PRINT_MODE_NORMAL).emphasis(false).feed_dots(0);
  d.line_feed(5);
  d.initialize().justify(Justification::LEFT).print_mode(PRINT_MODE_NORMAL).emphasis(false);
  d.line_feed(2);

  d.justify(Justification::LEFT).justify(Justification::CENTRE);
  d.emphasis(false).emphasis(true).text(f.kitchen).emphasis(false).line_feed(2);

  if (f.title != MISSING_TITLE) {
    d.justify(Justification::LEFT).justify(Justification::CENTRE);
    d.print_mode(PRINT_MODE_NORMAL).emphasis(false);
    d.print_mode(PRINT_MODE_DOUBLE_HEIGHT).emphasis(true).text(f.title);
    d.print_mode(PRINT_MODE_NORMAL).emphasis(false).line_feed(2);
  }

  // Ends the centring begun for the kitchen name, whether or not a title was printed in between.
  d.justify(Justification::LEFT).text_repeated('-', width).line_feed();

  d.justify(Justification::LEFT).emphasis(true);
  d.text(kot_two_column_line(width, f.order_number, f.table_label + ": " + f.table_value));
  d.emphasis(false).line_feed();

  d.text(kot_two_column_line(width, f.date_label + ": " + f.date_value,
                             f.time_label + ": " + f.time_value));
  d.line_feed();

  if (!f.waiter_value.empty()) {
    d.text(f.waiter_label).text(": ").emphasis(true).text(f.waiter_value).emphasis(false);
    d.line_feed();
  }
  if (!f.order_type_value.empty()) {
    d.text(f.order_type_label).text(": ").emphasis(true).text(f.order_type_value);
    d.emphasis(false).line_feed();
  }

  d.text_repeated('-', MIDDLE_RULE_WIDTH).line_feed();

  d.justify(Justification::LEFT).emphasis(true);
  d.text(kot_two_column_line(width, f.item_heading, f.qty_heading)).emphasis(false).line_feed();
  d.text_repeated('_', width).line_feed();

  // With no items the ticket still has its headings and rule, then the feed and the cut.
  for (const KotItem& item : f.items) {
    d.text(kot_two_column_line(width, item.name, std::to_string(item.quantity))).line_feed();
  }

  d.line_feed(3).cut(CUT_TICKET);
  return std::move(d).bytes();
}

}  // namespace

std::size_t print_format_columns(std::string_view print_format) {
  if (print_format == "thermal56mm") return 30;
  if (print_format == "thermal112mm") return 60;
  return 44;
}

void append_kot_two_column_line(std::string& out, std::size_t width, std::string_view left,
                                std::string_view right) {
  // Widths count code points rather than bytes, so an accented letter stored in two bytes is
  // padded as one column.
  append_kot_two_column_line(out, width, left, common::count_code_points(left), right,
                             common::count_code_points(right));
}

void append_kot_two_column_line(std::string& out, std::size_t width, std::string_view left,
                                std::size_t left_chars, std::string_view right,
                                std::size_t right_chars) {
  // Both differences stop at 0, since an unsigned wrap would ask for a huge run of blanks. At
  // width 30, a name of 15 and "2" leave 30 - 15 - 1 = 14 blanks; a name of 32 leaves none, and
  // the line runs to 33 columns.
  const std::size_t room = width > left_chars ? width - left_chars : 0;
  const std::size_t pad = room > right_chars ? room - right_chars : 0;
  out.append(left).append(pad, ' ').append(right);
}

std::string kot_two_column_line(std::size_t width, std::string_view left, std::string_view right) {
  std::string line;
  // Enough for any input, as the blanks never exceed width.
  line.reserve(left.size() + width + right.size());
  append_kot_two_column_line(line, width, left, right);
  return line;
}

std::string build_kot_document(const nlohmann::json& payload, std::string_view print_format) {
  return layout_kot(read_kot_payload(payload), print_format_columns(print_format));
}

PrintResult render_kot(const PrintContext& context, const std::string& printer_name,
                       const nlohmann::json& payload, std::string_view print_format) {
  common::report(fmt::format("Printing KOT from JSON on printer: {} with format: {}", printer_name,
                             print_format));
  const KotFields fields = read_kot_payload(payload);
  common::report(fmt::format("RTL detected: {}", fields.is_rtl));
  const std::size_t width = print_format_columns(print_format);
  common::report(fmt::format("KOT Number extracted: {} (order_number: {})", fields.title,
                             fields.order_number));
  // The same test as in layout_kot, so the warning appears exactly when the title is left out; the
  // rest of the ticket still prints.
  if (fields.title == MISSING_TITLE) {
    common::report("⚠️ Warning: KOT number is missing or empty, skipping KOT number print");
  }
  return print_raw_via_copy(context, printer_name, layout_kot(fields, width));
}

}  // namespace kestrovane::printing
