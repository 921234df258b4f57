#pragma once
// Reading a command's arguments out of the page's JSON object, with the texts
// a bad argument is refused with:
//   "invalid args `{key}` for command `{name}`: command {name} missing required key {key}"
//   "invalid args `{key}` for command `{name}`: invalid type: {found}, expected {wanted}"
//
// Every command body decodes its arguments the same way, in the order the
// command lists them; at the first failure the call is rejected and the body
// does not run:
//
//   auto args = decode_args(call, text("printerName"), boolean("pinValue"));
//   if (!args) return;  // rejected
//   const auto& [printer, pin] = *args;
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop/invoke.h"
#include "service/config.h"

namespace kestrovane::shell {

// One argument of a command: its key and how its value is read.
template <class T>
struct Arg {
  using Decoder = tl::expected<T, std::string> (*)(const nlohmann::json& args,
                                                   std::string_view command, std::string_view key);
  std::string_view key;
  Decoder decode;
};

// The argument types, as the command table names them. An optional text is
// absent or null when no text was given; any JSON value may be null, but its
// key must be there.
Arg<std::string> text(std::string_view key);
Arg<bool> boolean(std::string_view key);
Arg<std::optional<std::string>> optional_text(std::string_view key);
Arg<nlohmann::json> any_value(std::string_view key);
Arg<std::vector<nlohmann::json>> json_list(std::string_view key);
Arg<service::Config> config(std::string_view key);

namespace detail {

template <class... T, std::size_t... I>
std::optional<std::tuple<T...>> decode_in_order(const desktop::CommandCall& call,
                                                std::index_sequence<I...>, const Arg<T>&... args) {
  std::tuple<std::optional<T>...> values;
  std::string refusal;
  const auto decode_one = [&](const auto& arg, auto& value) {
    auto decoded = arg.decode(call.args, call.name, arg.key);
    if (!decoded) {
      refusal = std::move(decoded.error());
      return false;
    }
    value.emplace(std::move(*decoded));
    return true;
  };
  // && stops at the first failure: the later arguments are not looked at.
  if (!(decode_one(args, std::get<I>(values)) && ...)) {
    call.responder.reject(refusal);
    return std::nullopt;
  }
  return std::tuple<T...>(std::move(*std::get<I>(values))...);
}

}  // namespace detail

// The decoded arguments, or nothing once the call has been rejected with the
// first argument's refusal.
template <class... T>
std::optional<std::tuple<T...>> decode_args(const desktop::CommandCall& call,
                                            const Arg<T>&... args) {
  return detail::decode_in_order(call, std::index_sequence_for<T...>{}, args...);
}

}  // namespace kestrovane::shell
