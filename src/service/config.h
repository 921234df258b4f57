#pragma once
// The agent's configuration record and its JSON form. One form serves the
// configuration file, the get_config reply and the save_config argument.
//
// Members are written in declaration order (never sorted); printerName,
// printerMappings and both drawer flags are written as null when absent,
// additionalPrinterMappings is left out when absent. Reading accepts an object
// (members in any order, unknown ones skipped) or an array of the seven field
// values in order.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/json_reader.h"

namespace kestrovane::service {

// A further local printer for a printer name of the restaurant's server.
struct AdditionalPrinterMapping {
  std::string kitchen_alias;  // "kitchenAlias": the server's printer name
  std::string printer_name;   // "printerName": the local printer

  bool operator==(const AdditionalPrinterMapping&) const = default;
  static const common::JsonRecordShape<AdditionalPrinterMapping>& json_shape();
};

struct Config {
  std::string domain_url;                   // "domainUrl"
  std::string key;                          // "key": the API key (protected form in the file)
  std::optional<std::string> printer_name;  // "printerName": stored, used by nothing
  // "printerMappings": server printer name -> local printer name, or an object
  // whose "printerName" is the local name. Any JSON kind is kept as received.
  std::optional<nlohmann::json> printer_mappings;
  // "additionalPrinterMappings"
  std::optional<std::vector<AdditionalPrinterMapping>> additional_printer_mappings;
  std::optional<bool> open_drawer_after_print;  // "openDrawerAfterPrint"
  std::optional<bool> drawer_pin;               // "drawerPin"

  bool operator==(const Config&) const = default;
  static const common::JsonRecordShape<Config>& json_shape();
};

enum class ConfigLayout {
  Indented,  // two spaces a level: the configuration file
  Compact,   // no whitespace: the get_config reply
};

// Never fails for these records.
std::string write_config_json(const Config& config, ConfigLayout layout);

// JSON text to a Config. Errors are the JSON reader's texts followed by
// " at line {line} column {column}".
tl::expected<Config, std::string> parse_config_json(std::string_view text);

// The save_config argument, already parsed: an object or an array. Errors
// carry no position.
tl::expected<Config, std::string> decode_config_arg(const nlohmann::json& value);

// The configuration text with the value of every "key" member (and the key's
// place in the array form) replaced by "***", for messages that show the raw
// file. Works on text that is not valid JSON too.
std::string mask_config_key(std::string_view text);

}  // namespace kestrovane::service
