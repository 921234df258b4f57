/*
 * Turns the configuration record into JSON text and back. Writing fills an ordered object by hand,
 * while reading is left to the shared JSON reader, driven by the two shape tables. The member
 * names therefore stand in two places, and a field added or renamed in one must be changed in the
 * other too, or it is lost on a write or a read.
 */
#include "service/config.h"

#include "common/json.h"

namespace kestrovane::service {
namespace {

// An absent optional becomes null and not a missing member, so unset and false stay apart:
// drawer_pin gives null when it was never set and false when it was set to false.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return nlohmann::ordered_json(*value);
}

nlohmann::ordered_json to_ordered(const Config& config) {
  // Built member by member: the record keeps its declared order, while a
  // printerMappings object, converted from the sorted value model, keeps its
  // names in ascending order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["domainUrl"] = config.domain_url;
  out["key"] = config.key;
  out["printerName"] = or_null(config.printer_name);
  out["printerMappings"] = or_null(config.printer_mappings);
  // A present but empty list is still written, as [], so only an absent one leaves no trace in the
  // text.
  if (config.additional_printer_mappings) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& row : *config.additional_printer_mappings) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      item["kitchenAlias"] = row.kitchen_alias;
      item["printerName"] = row.printer_name;
      rows.push_back(std::move(item));
    }
    out["additionalPrinterMappings"] = std::move(rows);
  }
  out["openDrawerAfterPrint"] = or_null(config.open_drawer_after_print);
  out["drawerPin"] = or_null(config.drawer_pin);
  return out;
}

}  // namespace

const common::JsonRecordShape<AdditionalPrinterMapping>& AdditionalPrinterMapping::json_shape() {
  static const common::JsonRecordShape<AdditionalPrinterMapping> shape{
      "AdditionalPrinterMapping",
      {common::json_field("kitchenAlias", &AdditionalPrinterMapping::kitchen_alias),
       common::json_field("printerName", &AdditionalPrinterMapping::printer_name)}};
  return shape;
}

// The order of this list is also the order of the array form. There the key is the second value,
// the place that mask_config_key hides, so a field put before it would move the key out of the
// mask.
const common::JsonRecordShape<Config>& Config::json_shape() {
  static const common::JsonRecordShape<Config> shape{
      "Config",
      {common::json_field("domainUrl", &Config::domain_url),
       common::json_field("key", &Config::key),
       common::json_field("printerName", &Config::printer_name),
       common::json_field("printerMappings", &Config::printer_mappings),
       common::json_field("additionalPrinterMappings", &Config::additional_printer_mappings),
       common::json_field("openDrawerAfterPrint", &Config::open_drawer_after_print),
       common::json_field("drawerPin", &Config::drawer_pin)}};
  return shape;
}

std::string write_config_json(const Config& config, ConfigLayout layout) {
  return common::write_json(to_ordered(config), layout == ConfigLayout::Indented
                                                    ? common::JsonLayout::INDENTED
                                                    : common::JsonLayout::COMPACT);
}

tl::expected<Config, std::string> parse_config_json(std::string_view text) {
  return common::read_json_text<Config>(text);
}

tl::expected<Config, std::string> decode_config_arg(const nlohmann::json& value) {
  return common::read_json_value<Config>(value);
}

}  // namespace kestrovane::service
