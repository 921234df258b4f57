// The scope check stays apart from the plug-in's command so that it links
// without the running application.
#include <fmt/format.h>

#include "desktop/plugins/opener.h"

namespace kestrovane::desktop {

namespace {

bool any_url_matches(const std::vector<nlohmann::json>& values, std::string_view url) {
  for (const auto& value : values) {
    if (!value.is_object()) continue;
    const auto pattern = value.find("url");
    if (pattern == value.end() || !pattern->is_string()) continue;
    if (glob_match(pattern->get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace

tl::expected<void, std::string> check_open_url_scope(const ScopeLists& scopes,
                                                     std::string_view url) {
  if (!any_url_matches(scopes.deny, url) && any_url_matches(scopes.allow, url)) return {};
  return tl::unexpected(fmt::format("Not allowed to open url {}", url));
}

}  // namespace kestrovane::desktop
