/*
 * Pairs an argument's key with the function that decodes it; nothing is read until decode_args
 * calls that function. An Arg holds only a view of its key, so the key's characters must outlive
 * it.
 */
#include "shell/command_args.h"

#include "desktop/plugins/arguments.h"

namespace kestrovane::shell {
namespace {

// The framework's own commands and the agent's are refused with the same
// texts, so both read their arguments one way.
using desktop::plugin_args::read;

// Fetches the value as plain JSON first, so that a missing key gets the same refusal as for other
// arguments. Only a value that was found reaches decode_config_arg, whose error is then worded as
// a refusal for this key and command.
tl::expected<service::Config, std::string> read_config(const nlohmann::json& args,
                                                       std::string_view command,
                                                       std::string_view key) {
  auto value = read<nlohmann::json>(args, command, key);
  if (!value) return tl::make_unexpected(value.error());
  auto config = service::decode_config_arg(*value);
  if (!config)
    return tl::make_unexpected(desktop::plugin_args::refusal(command, key, config.error()));
  return std::move(*config);
}

}  // namespace

Arg<std::string> text(std::string_view key) {
  return {key, read<std::string>};
}

Arg<bool> boolean(std::string_view key) {
  return {key, read<bool>};
}

Arg<std::optional<std::string>> optional_text(std::string_view key) {
  return {key, read<std::optional<std::string>>};
}

Arg<nlohmann::json> any_value(std::string_view key) {
  return {key, read<nlohmann::json>};
}

Arg<std::vector<nlohmann::json>> json_list(std::string_view key) {
  return {key, read<std::vector<nlohmann::json>>};
}

Arg<service::Config> config(std::string_view key) {
  return {key, read_config};
}

}  // namespace kestrovane::shell
