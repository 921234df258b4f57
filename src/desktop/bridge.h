#pragma once
// The bridge between a page and the core.
//
// Page side: the bridge script defines window.__DESKTOP_BRIDGE__ on every page
// of the application's windows, before any script of the page runs:
//   invoke(cmd, args = {}, options)   → Promise of the reply; rejects with the
//                                       refusal (a plain text for the core's
//                                       and the layer's refusals)
//   transformCallback(fn, once)       → number: registers a callback; a
//                                       callback that is not `once` may run
//                                       any number of times
//   unregisterCallback(id)
//   runCallback(id, data)
// Calls made before the transport is ready are held and sent, in call order,
// once it is.
//
// Transport: each backend's transport script, which runs just before the
// bridge script, defines window.__DESKTOP_TRANSPORT__ = { post(text), ready }.
//
// Page → core, one message per call (JSON text):
//   {"cmd": "get_config", "callback": 3, "error": 4, "payload": {...}, "options": null}
// Core → page, one message per answer or event (JSON text), handed to
// window.__DESKTOP_BRIDGE__.__receive(message):
//   {"id": 3, "payload": <value>}      runs callback 3 with the value
// A call resolves by running its `callback` with the reply and rejects by
// running its `error` with the refusal. An application event runs the
// listener's handler callback with {"event": name, "id": listener id,
// "payload": value}.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kestrovane::desktop {

// The script that defines window.__DESKTOP_BRIDGE__.
const std::string& bridge_script();

// The message that runs callback `id` with the value `payload_json` (JSON
// text) on the page.
std::string callback_message(std::uint64_t id, std::string_view payload_json);
std::string callback_message(std::uint64_t id, const nlohmann::json& payload);

}  // namespace kestrovane::desktop
