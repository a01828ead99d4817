/*
 * Builds the script that lets the page talk to the program, and picks content types for the page's
 * files. In the script a call travels as JSON text through the message handler, and its reply
 * settles the promise the caller holds. Later messages come in through a second global object,
 * which finds listeners by event name and channels by id. The content type is a plain suffix match
 * and shares nothing with the script.
 */
#include "shell/desktop.h"

namespace vantory {

// Messages to the program are JSON texts {"command", "payload"}; each reply is a JSON text
// {"ok": true, "value"} or {"ok": false, "error"}. Functions in a payload's top level become
// channels ({"__vantoryChannel": id}) on which the program sends messages later. Events and
// channel messages arrive through `__VANTORY_SHELL_EVENTS__`.
std::string page_interface_script() {
  // The script returns early when the interface exists already or the window has no message
  // handler, so a second run keeps the first run's listeners. Listeners and channels draw ids from
  // one counter: a first invoke with {a: 1, f: fn} sends {"a":1,"f":{"__vantoryChannel":1}}, and
  // the next id is 2. A missing payload is sent as null, because JSON.stringify would drop an
  // undefined member.
  return R"JS((() => {
  if (window.__VANTORY_SHELL__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.vantory) return;
  const handler = window.webkit.messageHandlers.vantory;
  const call = async (command, payload) => {
    const text = await handler.postMessage(JSON.stringify({ command, payload }));
    const reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.error;
  };
  const listeners = new Map();
  const channels = new Map();
  let next = 1;
  const events = Object.freeze({
    emit(event, payload) {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const listener of [...handlers.values()]) {
        try { listener(payload); } catch (error) { console.error(error); }
      }
    },
    channel(id, message) {
      const listener = channels.get(id);
      if (listener) {
        try { listener(message); } catch (error) { console.error(error); }
      }
    },
  });
  const shell = Object.freeze({
    invoke(command, payload) {
      let body = payload;
      if (payload && typeof payload === "object" && !Array.isArray(payload)) {
        body = {};
        for (const [key, value] of Object.entries(payload)) {
          if (typeof value === "function") {
            const id = next++;
            channels.set(id, value);
            body[key] = { __vantoryChannel: id };
          } else {
            body[key] = value;
          }
        }
      }
      return call(command, body === undefined ? null : body);
    },
    listen(event, listener) {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, listener);
      return Promise.resolve(() => { listeners.get(event)?.delete(id); });
    },
    startDragging() { return call("window_start_dragging", null).then(() => undefined); },
    toggleMaximize() { return call("window_toggle_maximize", null).then(() => undefined); },
  });
  Object.defineProperty(window, "__VANTORY_SHELL_EVENTS__", { value: events });
  Object.defineProperty(window, "__VANTORY_SHELL__", { value: shell });
})();
)JS";
}

std::string page_content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
  };
  for (const auto& [extension, type] : kTypes) {
    // The length test must come first: for "a.js" against ".html" the subtraction 4 - 5 would wrap
    // around and substr would throw. Against ".js" it compares from position 1 and matches. Case
    // counts, so "A.PNG" finds no entry.
    if (path.size() >= extension.size() && path.substr(path.size() - extension.size()) == extension)
      return std::string(type);
  }
  return "application/octet-stream";
}

} // namespace vantory
