/*
 * Builds replies from key-value pairs; nlohmann::json's default object sorts its keys, whatever
 * order they are listed in.
 */
#include "printing/command_result.h"

namespace kestrovane::printing {

nlohmann::json command_success(std::string_view message) {
  return nlohmann::json{{"message", message}, {"success", true}};
}

nlohmann::json command_failure(std::string_view error) {
  return nlohmann::json{{"error", error}, {"success", false}};
}

}  // namespace kestrovane::printing
