#pragma once
// Reading a plug-in command's arguments, with the same refusal texts as the
// application's own commands.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/json_reader.h"

namespace kestrovane::desktop::plugin_args {

// "invalid args `{key}` for command `{command}`: {cause}"
inline std::string refusal(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// The argument `key` of `command` as a T; a missing key (or null, for a T
// that is not optional) or a value of another type is refused with the
// refusal text above.
template <class T>
tl::expected<T, std::string> read(const nlohmann::json& args, std::string_view command,
                                  std::string_view key) {
  const auto refused = [&](std::string_view cause) {
    return tl::unexpected(refusal(command, key, cause));
  };
  const bool present = args.is_object() && args.contains(key);
  if (!present) {
    if constexpr (common::detail::IS_OPTIONAL<T>) {
      return T{};
    } else {
      return refused(fmt::format("command {} missing required key {}", command, key));
    }
  }
  auto value = common::read_json_value<T>(args.at(std::string(key)));
  if (!value) return refused(value.error());
  return std::move(*value);
}

}  // namespace kestrovane::desktop::plugin_args
