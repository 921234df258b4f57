#include "desktop/plugins/opener.h"

#include "desktop/app.h"

namespace kestrovane::desktop {

bool OpenerPlugin::handle(PluginCall& call) {
  if (call.command != "open_url") return false;
  const std::string url = call.args.value("url", "");
  bool allowed = false;
  for (const auto& value : call.scopes.allow)
    if (value.contains("url") && glob_match(value["url"].get<std::string>(), url)) allowed = true;
  for (const auto& value : call.scopes.deny)
    if (value.contains("url") && glob_match(value["url"].get<std::string>(), url)) allowed = false;
  if (!allowed) {
    call.responder.reject("Not allowed to open url " + url);
    return true;
  }
  if (auto opened = call.app->open_url(url); !opened)
    call.responder.reject(opened.error());
  else
    call.responder.resolve(nullptr);
  return true;
}

}  // namespace kestrovane::desktop
