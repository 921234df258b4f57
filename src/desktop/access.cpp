#include "desktop/access.h"

#include <fmt/format.h>

namespace kestrovane::desktop {

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool grant_matches(const CommandGrant& grant, const CallSite& site) {
  if (grant.origin != site.origin.kind) return false;
  if (grant.origin == CallOrigin::Kind::REMOTE &&
      !glob_match(grant.remote_url_pattern, site.origin.url))
    return false;
  for (const auto& pattern : grant.webview_patterns)
    if (glob_match(pattern, site.webview_label)) return true;
  for (const auto& pattern : grant.window_patterns)
    if (glob_match(pattern, site.window_label)) return true;
  return false;
}

}  // namespace

std::vector<CommandGrant> check_command_access(const AccessTable& table, std::string_view command,
                                               const CallSite& site) {
  const std::string key(command);
  if (table.denied.contains(key)) return {};
  auto found = table.allowed.find(key);
  if (found == table.allowed.end()) return {};
  std::vector<CommandGrant> passed;
  for (const auto& grant : found->second)
    if (grant_matches(grant, site)) passed.push_back(grant);
  return passed;
}

Admission admit_call(const AccessTable& table, std::string_view command, const CallSite& site) {
  Admission admission;
  admission.is_plugin_command = command.starts_with("plugin:");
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
  ScopeLists out;
  auto add = [&](const ScopeLists& lists) {
    out.allow.insert(out.allow.end(), lists.allow.begin(), lists.allow.end());
    out.deny.insert(out.deny.end(), lists.deny.begin(), lists.deny.end());
  };
  for (const auto& grant : grants)
    if (grant.scope_key)
      if (auto found = table.scopes_by_key.find(*grant.scope_key);
          found != table.scopes_by_key.end())
        add(found->second);
  if (auto found = table.plugin_scopes.find(std::string(plugin));
      found != table.plugin_scopes.end())
    add(found->second);
  return out;
}

}  // namespace kestrovane::desktop
