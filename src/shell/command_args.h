#pragma once
// Reading a command's arguments out of the page's JSON object, with the texts
// a bad argument is refused with:
//   "invalid args `{key}` for command `{name}`: command {name} missing required key {key}"
//   "invalid args `{key}` for command `{name}`: invalid type: {found}, expected {wanted}"
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "service/config.h"

namespace kestrovane::shell {

// Argument values as the commands take them.
tl::expected<std::string, std::string> text_arg(const nlohmann::json& args,
                                                std::string_view command, std::string_view key);
tl::expected<bool, std::string> bool_arg(const nlohmann::json& args, std::string_view command,
                                         std::string_view key);
// An absent key or null: no text.
tl::expected<std::optional<std::string>, std::string> optional_text_arg(const nlohmann::json& args,
                                                                        std::string_view command,
                                                                        std::string_view key);
// Whatever stands under the key, null included; the key must be there.
tl::expected<nlohmann::json, std::string> any_arg(const nlohmann::json& args,
                                                  std::string_view command, std::string_view key);
tl::expected<std::vector<nlohmann::json>, std::string> list_arg(const nlohmann::json& args,
                                                                std::string_view command,
                                                                std::string_view key);
tl::expected<service::Config, std::string> config_arg(const nlohmann::json& args,
                                                      std::string_view command,
                                                      std::string_view key);

}  // namespace kestrovane::shell
