#pragma once
// The URL-opening plug-in "opener": its page script hands clicks on links
// that leave the page to "plugin:opener|open_url", which opens the address
// with the system's default handler when the plug-in's scope admits it.
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "desktop/access.h"
#include "desktop/plugin.h"

namespace kestrovane::desktop {

class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  std::vector<std::string> page_scripts() const override;
  // open_url {url}; any other command is not implemented.
  bool handle(PluginCall& call) override;
};

// The scope check of open_url: refused when a "deny" value's "url" pattern
// matches the whole address, admitted when an "allow" one does, refused
// otherwise, with "Not allowed to open url {url}". Patterns are globs,
// case-sensitive, "*" spanning "/".
tl::expected<void, std::string> check_open_url_scope(const ScopeLists& scopes,
                                                     std::string_view url);

// The link script added to every page.
const std::string& opener_link_script();

}  // namespace kestrovane::desktop
