#include "desktop/plugins/opener.h"

#include <fmt/format.h>

#include "desktop/app.h"
#include "desktop/plugins/arguments.h"

namespace kestrovane::desktop {

const std::string& opener_link_script() {
  // Runs before the page's own scripts and listens on the window, so that it
  // sees a click after the page's handlers and leaves alone what they
  // cancelled. A link that leaves the page opens in the system browser (or
  // the scheme's handler) and the window stays where it is.
  static const std::string script = R"js((function () {
  "use strict";
  var SCHEMES = ["http:", "https:", "mailto:", "tel:"];

  function firstLink(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === "A") return path[i];
    }
    return null;
  }

  window.addEventListener("click", function (event) {
    if (event.defaultPrevented) return;
    if (event.button !== 0 || event.metaKey || event.altKey) return;
    var link = firstLink(event);
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try {
      url = new URL(link.href, window.location.href);
    } catch (e) {
      return;
    }
    // An opaque origin (mailto:, tel:, or a page of a custom scheme) reads
    // "null" and is never the same origin as another one.
    var sameOrigin = url.origin !== "null" && url.origin === window.location.origin;
    if (sameOrigin || SCHEMES.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    window.__DESKTOP_BRIDGE__.invoke("plugin:opener|open_url", { url: url.href });
  });
})();
)js";
  return script;
}

std::vector<std::string> OpenerPlugin::page_scripts() const {
  return {opener_link_script()};
}

bool OpenerPlugin::handle(PluginCall& call) {
  if (call.command != "open_url") return false;
  const auto url = plugin_args::read<std::string>(call.args, call.command, "url");
  if (!url) {
    call.responder.reject(url.error());
    return true;
  }
  // Opening with a named program would need a scope of its own, which no
  // grant carries: such a call is refused like an address outside the scope.
  const bool names_program = call.args.contains("with") && !call.args.at("with").is_null();
  const auto admitted = names_program
                            ? tl::unexpected(fmt::format("Not allowed to open url {}", *url))
                            : check_open_url_scope(call.scopes, *url);
  if (!admitted) {
    call.responder.reject(admitted.error());
    return true;
  }
  const auto opened = call.app->open_url(*url);
  if (opened) {
    call.responder.resolve(nullptr);
  } else {
    call.responder.reject(opened.error());
  }
  return true;
}

}  // namespace kestrovane::desktop
