#include "common/json.h"

namespace kestrovane::common {
namespace {

template <class Json>
std::string dump(const Json& value, JsonLayout layout) {
  const int indent = layout == JsonLayout::INDENTED ? 2 : -1;
  // `replace` keeps a text with invalid UTF-8 writable instead of throwing.
  return value.dump(indent, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace

std::string write_json(const nlohmann::json& value, JsonLayout layout) {
  return dump(value, layout);
}

std::string write_json(const nlohmann::ordered_json& value, JsonLayout layout) {
  return dump(value, layout);
}

}  // namespace kestrovane::common
