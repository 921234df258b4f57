#include "shell/command_args.h"

#include <fmt/format.h>

#include "common/json_reader.h"

namespace kestrovane::shell {
namespace {

std::string refusal(std::string_view command, std::string_view key, std::string_view error) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, error);
}

// The value under `key`, or nothing when the key is absent or the arguments
// are no object.
const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

template <class T>
tl::expected<T, std::string> required(const nlohmann::json& args, std::string_view command,
                                      std::string_view key) {
  const nlohmann::json* value = find(args, key);
  if (value == nullptr)
    return tl::make_unexpected(
        refusal(command, key, fmt::format("command {} missing required key {}", command, key)));
  auto read = common::read_json_value<T>(*value);
  if (!read) return tl::make_unexpected(refusal(command, key, read.error()));
  return std::move(*read);
}

}  // namespace

tl::expected<std::string, std::string> text_arg(const nlohmann::json& args,
                                                std::string_view command, std::string_view key) {
  return required<std::string>(args, command, key);
}

tl::expected<bool, std::string> bool_arg(const nlohmann::json& args, std::string_view command,
                                         std::string_view key) {
  return required<bool>(args, command, key);
}

tl::expected<std::optional<std::string>, std::string> optional_text_arg(const nlohmann::json& args,
                                                                        std::string_view command,
                                                                        std::string_view key) {
  const nlohmann::json* value = find(args, key);
  if (value == nullptr) return std::optional<std::string>{};
  auto read = common::read_json_value<std::optional<std::string>>(*value);
  if (!read) return tl::make_unexpected(refusal(command, key, read.error()));
  return std::move(*read);
}

tl::expected<nlohmann::json, std::string> any_arg(const nlohmann::json& args,
                                                  std::string_view command, std::string_view key) {
  return required<nlohmann::json>(args, command, key);
}

tl::expected<std::vector<nlohmann::json>, std::string> list_arg(const nlohmann::json& args,
                                                                std::string_view command,
                                                                std::string_view key) {
  return required<std::vector<nlohmann::json>>(args, command, key);
}

tl::expected<service::Config, std::string> config_arg(const nlohmann::json& args,
                                                      std::string_view command,
                                                      std::string_view key) {
  const nlohmann::json* value = find(args, key);
  if (value == nullptr)
    return tl::make_unexpected(
        refusal(command, key, fmt::format("command {} missing required key {}", command, key)));
  auto config = service::decode_config_arg(*value);
  if (!config) return tl::make_unexpected(refusal(command, key, config.error()));
  return std::move(*config);
}

}  // namespace kestrovane::shell
