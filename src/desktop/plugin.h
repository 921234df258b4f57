#pragma once
// A plug-in adds commands ("plugin:{name}|{command}") and page scripts to the
// application. Its commands run only after the access table admitted them.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/access.h"
#include "desktop/invoke.h"

namespace kestrovane::desktop {

class AppHandle;

// One admitted call of a plug-in command.
struct PluginCall {
  std::string command;  // the part after "|"
  nlohmann::json args = nlohmann::json::object();
  Responder responder;
  std::shared_ptr<AppHandle> app;
  CallSite site;
  ScopeLists scopes;  // the scope values of the grants that admitted it, then the plug-in's
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Scripts added to every page, run at document start after the bridge and
  // before any script of the page, in plug-in registration order.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Called once on the main thread when the application is set up (or at
  // once, for a plug-in added while it runs).
  virtual void setup(AppHandle&) {}
  // Handles an admitted call on the main thread; false when the plug-in has
  // no such command (the bridge then answers that the command is not
  // available). A plug-in that works long answers later, from any thread.
  virtual bool handle(PluginCall& call) = 0;
};

}  // namespace kestrovane::desktop
