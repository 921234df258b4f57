#include "printing/order_receipt.h"

#include <fmt/format.h>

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

// --- Payload lookup: anything missing or of another type counts as absent.

const json* member(const json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

const json* member(const json* value, std::initializer_list<std::string_view> path) {
  for (std::string_view key : path) value = member(value, key);
  return value;
}

const std::string* as_string(const json* value) {
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A text of the payload as it goes on paper: without the control bytes that
// a printer would take as commands.
std::optional<std::string> text_of(const json* value) {
  const std::string* s = as_string(value);
  if (s == nullptr) return std::nullopt;
  return printable_text(*s);
}

std::string string_or(const json* value, std::string_view fallback) {
  return text_of(value).value_or(std::string(fallback));
}

// Only the JSON integer 1: true, 1.0 and "1" leave a setting off.
bool flag_on(const json* value) {
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == 1;
  if (value->is_number_integer()) return value->get<std::int64_t>() == 1;
  return false;
}

std::string quantity_text(const json* value) {
  if (value != nullptr) {
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
      return std::to_string(value->get<std::int64_t>());
    }
  }
  return "1";
}

// The server's own money text: `formatted`, else `value`, both strings.
std::string money_text(const json* money) {
  if (auto s = text_of(member(money, "formatted"))) return *s;
  if (auto s = text_of(member(money, "value"))) return *s;
  return "$0.00";
}

// A tax amount without a formatted text is a plain number from the server.
std::string tax_amount_text(const json* amount) {
  if (auto s = text_of(member(amount, "formatted"))) return *s;
  const json* value = member(amount, "value");
  if (value != nullptr && value->is_number()) return fmt::format("${:.2f}", value->get<double>());
  return "$0.00";
}

// --- Text columns (characters are code points).

std::size_t chars(std::string_view text) {
  return common::count_code_points(text);
}

std::size_t minus(std::size_t a, std::size_t b) {
  return a > b ? a - b : 0;
}

void pad_to(std::string& out, std::size_t used, std::size_t width) {
  out.append(minus(width, used), ' ');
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
    translations_ = member(payload_, "translations");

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
    doc_ += string_or(member(restaurant, "name"), "Restaurant");
    add("\x0A\x1B\x45\x00", 4);

    const auto address = text_of(member(payload_, {"branch", "address"}));
    if (address && !address->empty()) {
      add("\x1B\x61\x01", 3);
      for (const std::string& line : split_text_parts(*address)) line_of(line);
    }
    const auto phone = text_of(member(restaurant, "phone_number"));
    if (phone && !phone->empty()) {
      line_of(label("phone", "Phone") + ": " + *phone);
    }
    add("\x1B\x61\x00", 3);
    dashes();

    line_of(kot_two_column_line(width_, string_or(member(order_info, "order_number"), "#0"),
                                string_or(member(order_info, "date_time"), "")));

    if (settings != nullptr && order_info != nullptr) {
      detail_line(settings, "show_table_number", member(order_info, {"table", "code"}),
                  "table_number", "Table no.");
      detail_line(settings, "show_waiter", member(order_info, {"waiter", "name"}), "waiter",
                  "Waiter");
      detail_line(settings, "show_customer_name", member(order_info, {"customer", "name"}),
                  "customer", "Customer");
      const auto delivery = text_of(member(order_info, {"customer", "delivery_address"}));
      if (flag_on(member(settings, "show_customer_address")) && delivery && !delivery->empty()) {
        add("\x1B\x61\x00", 3);
        line_of(label("customer_address", "Customer Address"));
        for (const std::string& line : split_text_parts(*delivery)) line_of(line);
      }
    }
    dashes();

    add("\x1B\x45\x01", 3);
    line_of(four_column_line(width_, label("qty", "Qty"), label("item_name", "Item Name"),
                             label("price", "Price"), label("amount", "Amount")));
    add("\x1B\x45\x00", 3);
    dashes();
    if (const json* items = member(payload_, "items"); items != nullptr && items->is_array()) {
      for (const json& item : *items) {
        line_of(four_column_line(width_, quantity_text(member(&item, "quantity")),
                                 string_or(member(&item, "item_name"), ""),
                                 money_text(member(&item, "price")),
                                 money_text(member(&item, "amount"))));
      }
    }
    dashes();

    if (const json* summary = member(payload_, "summary")) summary_lines(summary);
    dashes();

    if (const auto thanks = text_of(member(footer, "thank_you_message"))) {
      add("\x1B\x61\x01", 3);
      line_of(*thanks);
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
  void add(const char* bytes, std::size_t size) { doc_.append(bytes, size); }

  void line_of(std::string_view text) {
    doc_ += text;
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

  std::string label(std::string_view key, std::string_view builtin) const {
    return translate_label(translations_, key, builtin);
  }

  void detail_line(const json* settings, std::string_view flag, const json* value,
                   std::string_view key, std::string_view builtin) {
    const auto text = text_of(value);
    if (flag_on(member(settings, flag)) && text && !text->empty()) {
      line_of(kot_two_column_line(width_, label(key, builtin), *text));
    }
  }

  void summary_lines(const json* summary) {
    if (const json* sub_total = member(summary, "sub_total")) {
      const auto own = text_of(member(sub_total, "label"));
      line_of(kot_two_column_line(width_, own ? *own : label("sub_total", "Subtotal"),
                                  money_text(sub_total)));
    }
    if (const json* taxes = member(summary, "taxes"); taxes != nullptr && taxes->is_array()) {
      for (const json& tax : *taxes) {
        std::string name = string_or(member(&tax, "name"), "");
        const auto percent = text_of(member(&tax, "percent"));
        if (percent && !percent->empty()) name += " (" + *percent + "%)";
        line_of(kot_two_column_line(width_, name, tax_amount_text(member(&tax, "amount"))));
      }
    }
    if (const json* total = member(summary, "total")) {
      const auto own = text_of(member(total, "label"));
      rule();
      add("\x1B\x45\x01", 3);
      line_of(kot_two_column_line(width_, own ? *own : label("total", "Total"), money_text(total)));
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
    line_of(three_column_line(width_, label("amount", "Amount"),
                              label("payment_method", "Payment Method"),
                              label("date_time", "Date & Time")));
    add("\x1B\x45\x00", 3);
    auto method = text_of(member(first, "payment_method_label"));
    if (!method) method = text_of(member(first, "payment_method"));
    line_of(three_column_line(width_, money_text(member(first, "amount")),
                              method.value_or(std::string()),
                              string_or(member(first, "date_time"), "")));
  }

  const json* payload_;
  const json* translations_ = nullptr;
  std::size_t width_;
  std::string doc_;
};

}  // namespace

std::string translate_label(const nlohmann::json* translations, std::string_view key,
                            std::string_view builtin) {
  return string_or(member(translations, key), builtin);
}

std::string four_column_line(std::size_t width, std::string_view quantity, std::string_view item,
                             std::string_view price, std::string_view amount) {
  const std::string q = common::first_code_points(quantity, 3);
  const std::string p = common::first_code_points(price, 8);
  const std::string a = common::first_code_points(amount, 8);
  const std::size_t item_width =
      minus(minus(minus(minus(minus(minus(width, chars(q)), 1), chars(p)), 1), chars(a)), 1);
  const std::string name = common::first_code_points(item, item_width);
  std::string line = q;
  line += ' ';
  line += name;
  pad_to(line, chars(name), item_width);
  line += ' ';
  line += p;
  line += ' ';
  line += a;
  return line;
}

std::string three_column_line(std::size_t width, std::string_view first, std::string_view second,
                              std::string_view third) {
  // Single precision, as the column rule has always been computed.
  const auto first_width = static_cast<std::size_t>(static_cast<float>(width) * 0.3f);
  const auto second_width = static_cast<std::size_t>(static_cast<float>(width) * 0.35f);
  const std::size_t second_text = minus(second_width, 2);
  std::string line(first);
  pad_to(line, chars(first), first_width);
  line += "| ";
  const std::string middle = common::first_code_points(second, second_text);
  line += middle;
  pad_to(line, chars(middle), second_text);
  line += "| ";
  line +=
      common::first_code_points(third, minus(minus(minus(width, first_width), second_width), 2));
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
