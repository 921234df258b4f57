#include "desktop/access.h"

#include <fmt/format.h>

namespace kestrovane::desktop {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns)
    if (glob_match(pattern, text)) return true;
  return false;
}

bool grant_admits(const CommandGrant& grant, const CallSite& site) {
  // The origin kind must agree first; the URL pattern counts for remote calls only.
  if (grant.origin != site.origin.kind) return false;
  if (grant.origin == CallOrigin::Kind::REMOTE &&
      !glob_match(grant.remote_url_pattern, site.origin.url))
    return false;
  // One matching label, webview or window, is enough. An empty pattern list matches nothing.
  return any_matches(grant.webview_patterns, site.webview_label) ||
         any_matches(grant.window_patterns, site.window_label);
}

void append(std::vector<nlohmann::json>& to, const std::vector<nlohmann::json>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-tracking point: after a "*" fails further
  // on, it takes one more character and matching resumes behind it.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // For a*bc against abbc, the star first takes nothing and c fails on the second b; the star
      // then takes the first b and bc matches the rest.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<CommandGrant> check_command_access(const AccessTable& table, std::string_view command,
                                               const CallSite& site) {
  const std::string key(command);
  // A denied command yields no grants from any call site, even if it is also in the allowed map.
  if (table.denied.contains(key)) return {};
  const auto found = table.allowed.find(key);
  if (found == table.allowed.end()) return {};
  std::vector<CommandGrant> admitted;
  for (const auto& grant : found->second)
    if (grant_admits(grant, site)) admitted.push_back(grant);
  return admitted;
}

Admission admit_call(const AccessTable& table, std::string_view command, const CallSite& site) {
  Admission admission;
  admission.is_plugin_command = command.starts_with(PLUGIN_PREFIX);
  // The bridge is the application's own page's and no other's: a call from
  // anywhere else is refused before the table is looked at, the
  // application's own commands included, whatever a grant would admit.
  if (site.origin.kind != CallOrigin::Kind::LOCAL) {
    admission.refusal = fmt::format("Command {} not allowed by ACL", command);
    return admission;
  }
  if (!admission.is_plugin_command && !table.checks_app_commands) {
    admission.admitted = true;
    return admission;
  }
  admission.grants = check_command_access(table, command, site);
  admission.admitted = !admission.grants.empty();
  if (!admission.admitted)
    admission.refusal = fmt::format("Command {} not allowed by ACL", command);
  return admission;
}

ScopeLists resolved_scopes(const AccessTable& table, std::string_view plugin,
                           const std::vector<CommandGrant>& grants) {
  ScopeLists scopes;
  for (const auto& grant : grants) {
    // A grant without a key, or with one the table lacks, adds no scope but does not stop the
    // others.
    if (!grant.scope_key) continue;
    const auto found = table.scopes_by_key.find(*grant.scope_key);
    if (found == table.scopes_by_key.end()) continue;
    append(scopes.allow, found->second.allow);
    append(scopes.deny, found->second.deny);
  }
  // The plugin's own scopes are added whatever the grants hold, even when there are none.
  const auto found = table.plugin_scopes.find(std::string(plugin));
  if (found != table.plugin_scopes.end()) {
    append(scopes.allow, found->second.allow);
    append(scopes.deny, found->second.deny);
  }
  return scopes;
}

}  // namespace kestrovane::desktop
