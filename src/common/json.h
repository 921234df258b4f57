#pragma once
// The JSON value model and its two writers.
//
// Generic values are nlohmann::json: object members are kept in ascending byte
// order of their names, a name repeated in one text keeps its last value, and
// numbers keep their kind (signed, unsigned, floating point). Records that must
// keep their declared member order are built as nlohmann::ordered_json, member
// by member, and written with the same writers.
//
// Both layouts escape only the quotation mark, the backslash and the control
// characters below U+0020; every other character is written as its UTF-8
// bytes (U+007F included). Invalid UTF-8 in a text is written as U+FFFD, so
// writing never fails.
//
// Reading JSON text (with positions in the error texts) and reading records is
// in common/json_reader.h.
//
//   nlohmann::ordered_json record;
//   record["domainUrl"] = "https://example.test";
//   record["printerName"] = nullptr;
//   write_json(record, JsonLayout::INDENTED);
//   // {\n  "domainUrl": "https://example.test",\n  "printerName": null\n}
#include <nlohmann/json.hpp>
#include <string>

namespace kestrovane::common {

enum class JsonLayout {
  // No whitespace anywhere.
  COMPACT,
  // Each element of a non-empty object or array on its own line, indented by
  // two spaces a level; `{}` and `[]` when empty; ": " between a member's name
  // and value; no line break after the last bracket.
  INDENTED,
};

std::string write_json(const nlohmann::json& value, JsonLayout layout = JsonLayout::COMPACT);
std::string write_json(const nlohmann::ordered_json& value,
                       JsonLayout layout = JsonLayout::COMPACT);

}  // namespace kestrovane::common
