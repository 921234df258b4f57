#pragma once
// Which commands of the layer's modules and plug-ins ("plugin:{name}|{command}")
// a page may call, from which window and from a page of which origin. The
// application's own commands pass unless the table says it checks them too.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::desktop {

// Where the calling page came from.
struct CallOrigin {
  enum class Kind { LOCAL, REMOTE };
  Kind kind = Kind::LOCAL;  // LOCAL: the application's own page, in its window's top frame
  std::string url;          // the page's address when REMOTE
};

struct CommandGrant {
  CallOrigin::Kind origin = CallOrigin::Kind::LOCAL;
  std::string remote_url_pattern;  // for a REMOTE grant: glob over the page's address
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_key;
};

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct AccessTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> scopes_by_key;
  std::map<std::string, ScopeLists> plugin_scopes;
  bool checks_app_commands = false;
};

// The caller of one bridge call.
struct CallSite {
  std::string window_label;
  std::string webview_label;
  CallOrigin origin;
};

// Glob match over the whole text, case-sensitive; "*" matches any run of
// characters, "/" included, "?" any one character.
bool glob_match(std::string_view pattern, std::string_view text);

// The grants of `command` that admit the call, empty when none does (also
// when the command is denied or unknown).
std::vector<CommandGrant> check_command_access(const AccessTable& table, std::string_view command,
                                               const CallSite& site);

// What admission decided for one bridge call: the grants that passed, or the
// refusal text "Command {command} not allowed by ACL". A call whose origin is
// not LOCAL (not the top frame of the application's own page) is refused
// first, whatever the command and the table.
struct Admission {
  bool admitted = false;
  bool is_plugin_command = false;
  std::vector<CommandGrant> grants;
  std::string refusal;
};

Admission admit_call(const AccessTable& table, std::string_view command, const CallSite& site);

// The scope values that hold for a plug-in command admitted with `grants`:
// those of the grants' scope keys, then those of the plug-in.
ScopeLists resolved_scopes(const AccessTable& table, std::string_view plugin,
                           const std::vector<CommandGrant>& grants);

}  // namespace kestrovane::desktop
