#include "printing/order_receipt.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <forward_list>

#include "common/base64.h"
#include "common/log.h"
#include "common/unicode.h"
#include "printing/escpos_document.h"
#include "printing/image_codec.h"
#include "printing/image_raster.h"
#include "printing/kot_renderer.h"

namespace kestrovane::printing {
namespace {

using nlohmann::json;

// The layout appends every text straight to the document, as views of the
// payload's own strings wherever they can go on paper as they are: a
// receipt is some forty lookups and lines, and building each column as a
// string of its own cost more than all the rest.

// --- Payload lookup: anything missing or of another type counts as absent.

bool same_key(const std::string& name, std::string_view key) {
  // Length and first byte first: most keys differ there, and the call to
  // compare the rest is the dearer part.
  return name.size() == key.size() && !key.empty() && name[0] == key[0] &&
         std::memcmp(name.data(), key.data(), key.size()) == 0;
}

// The payload's objects are small, so they are read front to back rather
// than searched as the tree they are stored in; a large one is searched.
constexpr std::size_t SCANNED_MEMBERS = 16;

const json* member(const json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto& object = value->get_ref<const json::object_t&>();
  if (object.size() > SCANNED_MEMBERS || key.empty()) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
  }
  for (const auto& [name, member_value] : object) {
    if (same_key(name, key)) return &member_value;
  }
  return nullptr;
}

// Several members of one object in one pass over it; absent ones null.
template <std::size_t N>
std::array<const json*, N> members(const json* value, const std::array<std::string_view, N>& keys) {
  std::array<const json*, N> found{};
  if (value == nullptr || !value->is_object()) return found;
  const auto& object = value->get_ref<const json::object_t&>();
  if (object.size() > SCANNED_MEMBERS) {
    for (std::size_t k = 0; k < N; ++k) found[k] = member(value, keys[k]);
    return found;
  }
  for (const auto& [name, member_value] : object) {
    for (std::size_t k = 0; k < N; ++k) {
      if (found[k] == nullptr && same_key(name, keys[k])) found[k] = &member_value;
    }
  }
  return found;
}

const json* member(const json* value, std::initializer_list<std::string_view> path) {
  for (std::string_view key : path) value = member(value, key);
  return value;
}

const std::string* as_string(const json* value) {
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// Only the JSON integer 1: true, 1.0 and "1" leave a setting off.
bool flag_on(const json* value) {
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == 1;
  if (value->is_number_integer()) return value->get<std::int64_t>() == 1;
  return false;
}

// --- Texts and their columns. Characters are code points; a text's count
// is taken once, where the text is read, and carried along with it.

struct Text {
  std::string_view bytes;
  std::size_t chars;
};

Text text(std::string_view bytes) {
  return {bytes, common::count_code_points(bytes)};
}

std::size_t minus(std::size_t a, std::size_t b) {
  return a > b ? a - b : 0;
}

// The first `limit` code points of a text.
Text cut_to(Text text, std::size_t limit) {
  if (text.chars <= limit) return text;
  return {common::first_code_points(text.bytes, limit), limit};
}

void append_four_column_line(std::string& out, std::size_t width, Text quantity, Text item,
                             Text price, Text amount) {
  const Text q = cut_to(quantity, 3);
  const Text p = cut_to(price, 8);
  const Text a = cut_to(amount, 8);
  const std::size_t item_width =
      minus(minus(minus(minus(minus(minus(width, q.chars), 1), p.chars), 1), a.chars), 1);
  const Text name = cut_to(item, item_width);
  out.append(q.bytes).append(1, ' ').append(name.bytes).append(item_width - name.chars, ' ');
  out.append(1, ' ').append(p.bytes).append(1, ' ').append(a.bytes);
}

void append_three_column_line(std::string& out, std::size_t width, Text first, Text second,
                              Text third) {
  // Single precision, as the column rule has always been computed.
  const auto first_width = static_cast<std::size_t>(static_cast<float>(width) * 0.3f);
  const auto second_width = static_cast<std::size_t>(static_cast<float>(width) * 0.35f);
  const std::size_t second_text = minus(second_width, 2);
  out.append(first.bytes).append(minus(first_width, first.chars), ' ').append("| ");
  const Text middle = cut_to(second, second_text);
  out.append(middle.bytes).append(second_text - middle.chars, ' ').append("| ");
  out.append(cut_to(third, minus(minus(minus(width, first_width), second_width), 2)).bytes);
}

// --- Embedded images.

bool usable_image_text(const std::string* text) {
  return text != nullptr && !text->empty() && *text != "null";
}

// A data URL carries its Base64 after the first comma.
std::string_view strip_data_url(std::string_view text) {
  if (!text.starts_with("data:")) return text;
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return text;
  const std::string_view rest = text.substr(comma + 1);
  return rest.substr(0, rest.find(','));
}

class ReceiptBuilder {
 public:
  ReceiptBuilder(const json& payload, std::string_view print_format)
      : payload_(&payload), width_(print_format_columns(print_format)) {}

  std::string build() {
    const json* restaurant = member(payload_, "restaurant");
    const json* settings = member(payload_, "receipt_settings");
    const json* order_info = member(payload_, "order_info");
    const json* footer = member(payload_, "footer");
    const json* items = member(payload_, "items");
    translations_ = member(payload_, "translations");
    // Each line is at most a little wider than the paper; the logo and the
    // QR code grow the document once more.
    const std::size_t lines = 40 + (items != nullptr && items->is_array() ? items->size() : 0);
    doc_.reserve(lines * (width_ + 8));

    add("\x1B\x40\x1B\x61\x00\x1B\x21\x00\x1B\x45\x00\x1B\x4A\x00", 14);

    const std::string* logo = as_string(member(restaurant, "logo_base64"));
    if (flag_on(member(settings, "show_restaurant_logo")) && usable_image_text(logo)) {
      if (auto raster = base64_image_to_raster(*logo)) {
        add("\x1B\x61\x01", 3);
        doc_ += *raster;
        add("\x1B\x40\x1B\x61\x01\x1B\x21\x00\x1B\x45\x00\x0A", 12);
      } else {
        common::report(fmt::format("⚠️ Failed to process logo: {}, continuing without logo",
                                   raster.error()));
      }
    }

    add("\x1B\x61\x01\x1B\x45\x01", 6);
    doc_ += text_or(member(restaurant, "name"), "Restaurant").bytes;
    add("\x0A\x1B\x45\x00", 4);

    const auto address = text_of(member(payload_, {"branch", "address"}));
    if (address && !address->bytes.empty()) {
      add("\x1B\x61\x01", 3);
      for (const std::string& line : split_text_parts(address->bytes)) line_of(line);
    }
    const auto phone = text_of(member(restaurant, "phone_number"));
    if (phone && !phone->bytes.empty()) {
      doc_.append(label("phone", "Phone").bytes).append(": ").append(phone->bytes);
      doc_ += '\n';
    }
    add("\x1B\x61\x00", 3);
    dashes();

    two_column_line(text_or(member(order_info, "order_number"), "#0"),
                    text_or(member(order_info, "date_time"), ""));

    if (settings != nullptr && order_info != nullptr) {
      detail_line(settings, "show_table_number", member(order_info, {"table", "code"}),
                  "table_number", "Table no.");
      detail_line(settings, "show_waiter", member(order_info, {"waiter", "name"}), "waiter",
                  "Waiter");
      detail_line(settings, "show_customer_name", member(order_info, {"customer", "name"}),
                  "customer", "Customer");
      const auto delivery = text_of(member(order_info, {"customer", "delivery_address"}));
      if (flag_on(member(settings, "show_customer_address")) && delivery &&
          !delivery->bytes.empty()) {
        add("\x1B\x61\x00", 3);
        line_of(label("customer_address", "Customer Address").bytes);
        for (const std::string& line : split_text_parts(delivery->bytes)) line_of(line);
      }
    }
    dashes();

    add("\x1B\x45\x01", 3);
    append_four_column_line(doc_, width_, label("qty", "Qty"), label("item_name", "Item Name"),
                            label("price", "Price"), label("amount", "Amount"));
    doc_ += '\n';
    add("\x1B\x45\x00", 3);
    dashes();
    if (items != nullptr && items->is_array()) {
      for (const json& item : *items) {
        const auto [quantity, name, price, amount] =
            members<4>(&item, {"quantity", "item_name", "price", "amount"});
        char digits[24];
        append_four_column_line(doc_, width_, quantity_text(quantity, digits), text_or(name, ""),
                                money_text(price), money_text(amount));
        doc_ += '\n';
      }
    }
    dashes();

    if (const json* summary = member(payload_, "summary")) summary_lines(summary);
    dashes();

    if (const auto thanks = text_of(member(footer, "thank_you_message"))) {
      add("\x1B\x61\x01", 3);
      line_of(thanks->bytes);
      add("\x1B\x61\x00", 3);
    }

    if (flag_on(member(settings, "show_payment_details"))) payment_block();

    const json* show_qr = member(footer, "show_qr_code");
    const std::string* qr = as_string(member(footer, "qr_code_base64"));
    if (show_qr != nullptr && show_qr->is_boolean() && show_qr->get<bool>() &&
        usable_image_text(qr)) {
      add("\x0A\x0A", 2);
      if (auto raster = base64_image_to_raster(*qr)) {
        add("\x1B\x61\x01", 3);
        doc_ += *raster;
        add("\x1B\x40\x1B\x61\x00\x1B\x21\x00\x1B\x45\x00\x0A", 12);
      } else {
        common::report(fmt::format(
            "⚠️ Failed to process QR code: {}, continuing without QR code", raster.error()));
      }
    }

    add("\x0A\x0A\x0A\x1D\x56\x02", 6);
    return std::move(doc_);
  }

 private:
  // A text of the payload as it goes on paper, without the control bytes
  // that a printer would take as commands: the payload's own bytes when
  // they hold none, else a cleaned copy that the builder keeps. Whether it
  // is clean and how many code points it has are found in one pass.
  std::optional<Text> text_of(const json* value) {
    const std::string* s = as_string(value);
    if (s == nullptr) return std::nullopt;
    bool dropped = false;
    std::size_t continuations = 0;
    for (const char c : *s) {
      dropped |= dropped_on_paper(c);
      continuations += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 1 : 0;
    }
    if (!dropped) return Text{*s, s->size() - continuations};
    return text(cleaned_.emplace_front(printable_text(*s)));
  }

  Text text_or(const json* value, std::string_view fallback) {
    if (auto s = text_of(value)) return *s;
    return text(fallback);
  }

  Text label(std::string_view key, std::string_view builtin) {
    return text_or(member(translations_, key), builtin);
  }

  // A non-negative integer in decimal, written into `digits`; "1" for
  // anything else.
  static Text quantity_text(const json* value, char (&digits)[24]) {
    const auto written = [&](auto number) {
      const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
      const auto length = static_cast<std::size_t>(end - digits);
      return Text{std::string_view(digits, length), length};
    };
    if (value != nullptr) {
      if (value->is_number_unsigned()) return written(value->get<std::uint64_t>());
      if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return written(value->get<std::int64_t>());
      }
    }
    return {"1", 1};
  }

  // The server's own money text: `formatted`, else `value`, both strings.
  Text money_text(const json* money) {
    const auto [formatted, value] = members<2>(money, {"formatted", "value"});
    if (auto s = text_of(formatted)) return *s;
    if (auto s = text_of(value)) return *s;
    return {"$0.00", 5};
  }

  // A tax amount without a formatted text is a plain number from the server.
  Text tax_amount_text(const json* amount) {
    if (auto s = text_of(member(amount, "formatted"))) return *s;
    const json* value = member(amount, "value");
    if (value != nullptr && value->is_number()) {
      return text(cleaned_.emplace_front(fmt::format("${:.2f}", value->get<double>())));
    }
    return {"$0.00", 5};
  }

  void add(const char* bytes, std::size_t size) { doc_.append(bytes, size); }

  void line_of(std::string_view bytes) {
    doc_ += bytes;
    doc_ += '\n';
  }

  void two_column_line(Text left, Text right) {
    append_kot_two_column_line(doc_, width_, left.bytes, left.chars, right.bytes, right.chars);
    doc_ += '\n';
  }

  void dashes() {
    doc_.append(width_, '-');
    doc_ += '\n';
  }

  void rule() {
    doc_.append(width_, '_');
    doc_ += '\n';
  }

  void detail_line(const json* settings, std::string_view flag, const json* value,
                   std::string_view key, std::string_view builtin) {
    const auto text = text_of(value);
    if (flag_on(member(settings, flag)) && text && !text->bytes.empty()) {
      two_column_line(label(key, builtin), *text);
    }
  }

  void summary_lines(const json* summary) {
    if (const json* sub_total = member(summary, "sub_total")) {
      const auto own = text_of(member(sub_total, "label"));
      two_column_line(own ? *own : label("sub_total", "Subtotal"), money_text(sub_total));
    }
    if (const json* taxes = member(summary, "taxes"); taxes != nullptr && taxes->is_array()) {
      for (const json& tax : *taxes) {
        Text name = text_or(member(&tax, "name"), "");
        const auto percent = text_of(member(&tax, "percent"));
        if (percent && !percent->bytes.empty()) {
          std::string& with_percent = cleaned_.emplace_front(name.bytes);
          with_percent.append(" (").append(percent->bytes).append("%)");
          name = {with_percent, name.chars + percent->chars + 4};
        }
        two_column_line(name, tax_amount_text(member(&tax, "amount")));
      }
    }
    if (const json* total = member(summary, "total")) {
      const auto own = text_of(member(total, "label"));
      rule();
      add("\x1B\x45\x01", 3);
      two_column_line(own ? *own : label("total", "Total"), money_text(total));
      add("\x1B\x45\x00", 3);
      rule();
    }
  }

  void payment_block() {
    doc_ += '\n';
    const json* payments = member(payload_, "payments");
    if (payments == nullptr || !payments->is_array() || payments->empty()) return;
    const json* first = &payments->front();
    add("\x1B\x45\x01", 3);
    append_three_column_line(doc_, width_, label("amount", "Amount"),
                             label("payment_method", "Payment Method"),
                             label("date_time", "Date & Time"));
    doc_ += '\n';
    add("\x1B\x45\x00", 3);
    auto method = text_of(member(first, "payment_method_label"));
    if (!method) method = text_of(member(first, "payment_method"));
    append_three_column_line(doc_, width_, money_text(member(first, "amount")),
                             method.value_or(Text{}), text_or(member(first, "date_time"), ""));
    doc_ += '\n';
  }

  const json* payload_;
  const json* translations_ = nullptr;
  std::size_t width_;
  std::string doc_;
  // Texts made for this receipt (cleaned copies, tax texts), kept until the
  // document is built; a list, so that views of them stay valid.
  std::forward_list<std::string> cleaned_;
};

}  // namespace

std::string translate_label(const nlohmann::json* translations, std::string_view key,
                            std::string_view builtin) {
  const std::string* translation = as_string(member(translations, key));
  return translation != nullptr ? printable_text(*translation) : std::string(builtin);
}

std::string four_column_line(std::size_t width, std::string_view quantity, std::string_view item,
                             std::string_view price, std::string_view amount) {
  std::string line;
  append_four_column_line(line, width, text(quantity), text(item), text(price), text(amount));
  return line;
}

std::string three_column_line(std::size_t width, std::string_view first, std::string_view second,
                              std::string_view third) {
  std::string line;
  append_three_column_line(line, width, text(first), text(second), text(third));
  return line;
}

std::vector<std::string> split_text_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\n\r", start);
    if (end == std::string_view::npos) end = text.size();
    std::string part = common::trim_unicode(text.substr(start, end - start));
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

tl::expected<std::string, std::string> base64_image_to_raster(std::string_view image_text) {
  auto bytes = common::base64_decode(strip_data_url(image_text));
  if (!bytes) return tl::make_unexpected("Failed to decode base64 image: " + bytes.error());
  auto image = decode_image(*bytes);
  if (!image) return tl::make_unexpected("Failed to load image: " + image.error());
  // The black-grid rule reads R, G and B (or the grey) and ignores alpha, as
  // on the RGB copy, without making one.
  const BlackGrid grid = image_to_black_grid(*image);
  if (grid.empty()) return std::string();

  const auto bytes_per_row = raster_row_bytes(grid.width);
  if (!bytes_per_row) return tl::make_unexpected(bytes_per_row.error());
  std::string raster("\x1B\x61\x01", 3);
  raster.reserve(3 + std::size_t{grid.height} * (11 + *bytes_per_row));
  for (std::uint32_t y = 0; y < grid.height; ++y) {
    raster.append("\x1B\x61\x01\x1D\x76\x30\x00", 7);
    raster += static_cast<char>(*bytes_per_row % 256);
    raster += static_cast<char>(*bytes_per_row / 256);
    raster.append("\x01\x00", 2);
    const std::size_t at = raster.size();
    raster.resize(at + *bytes_per_row);
    pack_black_row(grid.row(y), grid.width, reinterpret_cast<std::uint8_t*>(raster.data() + at));
  }
  return raster;
}

std::string build_order_receipt(const nlohmann::json& payload, std::string_view print_format) {
  return ReceiptBuilder(payload, print_format).build();
}

PrintResult render_order_receipt(const PrintContext& context, const std::string& printer_name,
                                 const nlohmann::json& payload, std::string_view print_format) {
  common::report(fmt::format("Printing Order Receipt from JSON on printer: {} with format: {}",
                             printer_name, print_format));
  return print_raw_via_copy(context, printer_name, build_order_receipt(payload, print_format));
}

}  // namespace kestrovane::printing
