#include "manifest/access_table.h"

namespace kestrovane::manifest {

// Stand-in: the three plug-in commands the page uses.
desktop::AccessTable build_access_table() {
  desktop::AccessTable table;
  for (const char* command :
       {"plugin:event|listen", "plugin:notification|notify", "plugin:opener|open_url"})
    table.allowed[command] = {
        desktop::CommandGrant{desktop::CallOrigin::Kind::LOCAL, "", {"main"}, {}, std::nullopt}};
  table.plugin_scopes["opener"].allow = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return table;
}

}  // namespace kestrovane::manifest
