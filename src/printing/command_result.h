#pragma once
// The reply of the action commands: {"success":true,"message":...} or
// {"success":false,"error":...}. Members are kept in ascending order of their
// names, as in every object the agent assembles, so commands that answer more
// members add them to these.
#include <nlohmann/json.hpp>
#include <string_view>

namespace kestrovane::printing {

nlohmann::json command_success(std::string_view message);
nlohmann::json command_failure(std::string_view error);

}  // namespace kestrovane::printing
