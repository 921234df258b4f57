/*
 * Turns a page's command into a promise, and builds the messages that settle it. In the page,
 * invoke registers one callback for the reply and one for the refusal and posts both numbers with
 * the call. The core answers with a message that names one of the two, and __receive runs it.
 * Whichever runs first also removes the other, so a call settles once and leaves nothing behind in
 * the map.
 */
#include "desktop/bridge.h"

namespace kestrovane::desktop {

// The string is built on the first call and the same one is returned afterwards, so the reference
// stays good. A second run in one page ends at the script's first check and keeps the callbacks
// already registered.
const std::string& bridge_script() {
  // Callback numbers are random rather than counted, so that a listener
  // registered by an earlier page in the same window can never run a callback
  // of the page that replaced it.
  static const std::string script = R"JS((function () {
  'use strict';
  if (window.__DESKTOP_BRIDGE__) return;
  const transport = window.__DESKTOP_TRANSPORT__;
  const callbacks = new Map();

  function freshId() {
    const word = new Uint32Array(1);
    do { window.crypto.getRandomValues(word); } while (word[0] === 0 || callbacks.has(word[0]));
    return word[0];
  }

  function transformCallback(fn, once) {
    const id = freshId();
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) {
      console.warn('[bridge] no callback ' + id + '; the page may have been reloaded');
      return;
    }
    if (entry.once) callbacks.delete(id);
    if (typeof entry.fn === 'function') entry.fn(data);
  }

  // Calls made before the channel is ready wait here and go out in call order.
  const held = [];
  let ready = false;
  function send(text) {
    if (ready) transport.post(text);
    else held.push(text);
  }
  Promise.resolve(transport && transport.ready).then(function () {
    ready = true;
    while (held.length) transport.post(held.shift());
  });

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      const callback = transformCallback(function (value) {
        unregisterCallback(error);
        resolve(value);
      }, true);
      const error = transformCallback(function (reason) {
        unregisterCallback(callback);
        reject(reason);
      }, true);
      send(JSON.stringify({
        cmd: cmd,
        callback: callback,
        error: error,
        payload: args === undefined ? {} : args,
        options: options === undefined ? null : options,
      }));
    });
  }

  function receive(message) {
    runCallback(message.id, message.payload);
  }

  Object.defineProperty(window, '__DESKTOP_BRIDGE__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
      __receive: receive,
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";
  return script;
}

// The payload goes in unparsed, so it must be one complete JSON value: id 3 with the text true
// gives {"id":3,"payload":true}, while an empty text would give a message that is not JSON.
std::string callback_message(std::uint64_t id, std::string_view payload_json) {
  std::string message = "{\"id\":" + std::to_string(id) + ",\"payload\":";
  message += payload_json;
  message += '}';
  return message;
}

std::string callback_message(std::uint64_t id, const nlohmann::json& payload) {
  // Invalid UTF-8 in a string is replaced by U+FFFD; with the default handler dump would throw and
  // the page would never get its answer.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The explicit string_view picks the overload above, since a std::string could also convert to
  // json.
  return callback_message(id, std::string_view(text));
}

}  // namespace kestrovane::desktop
