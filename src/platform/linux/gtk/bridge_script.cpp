#include "platform/linux/gtk/bridge_script.h"

#include <fmt/format.h>

#include "base/json.h"

namespace tavrik::platform {

namespace {

// Pure ASCII, so no line separator or other character can end the literal early.
std::string js_string_literal(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The page cannot replace what the bridge relies on: the transport and JSON helpers are captured
// before any page script runs, and the object itself is frozen and not writable.
constexpr std::string_view kScriptTemplate = R"JS((() => {{
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{handler};
  if (!handler || Object.prototype.hasOwnProperty.call(window, "__TAVRIK__")) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const hasOwn = Object.prototype.hasOwnProperty;
  const callbacks = new Map();
  let nextCallbackId = 1;
  const bridge = {{
    metadata: Object.freeze({{ currentWindow: Object.freeze({{ label: {label} }}) }}),
    invoke(cmd, args) {{
      let message;
      try {{
        message = stringify({{ cmd: String(cmd), args: args === undefined ? {{}} : args }});
      }} catch (error) {{
        return Promise.reject(String(error));
      }}
      return post(message).then((reply) => {{
        const envelope = parse(reply);
        if (hasOwn.call(envelope, "ok")) return envelope.ok;
        throw envelope.err;
      }});
    }},
    transformCallback(fn) {{
      const id = nextCallbackId++;
      callbacks.set(id, fn);
      return id;
    }},
    unregisterCallback(id) {{
      callbacks.delete(id);
    }},
    __deliver(id, record) {{
      const fn = callbacks.get(id);
      if (typeof fn === "function") fn(record);
    }},
  }};
  Object.defineProperty(window, "__TAVRIK__", {{
    value: Object.freeze(bridge),
    writable: false,
    enumerable: false,
    configurable: false,
  }});
}})();
)JS";

}  // namespace

std::string bridge_script(std::string_view window_label) {
  return fmt::format(kScriptTemplate, fmt::arg("handler", kBridgeHandlerName),
                     fmt::arg("label", js_string_literal(window_label)));
}

std::string delivery_script(std::int64_t handler_id, std::string_view record_json) {
  // JSON.parse rather than an object literal: a "__proto__" key must stay an ordinary member.
  return fmt::format("window.__TAVRIK__ && window.__TAVRIK__.__deliver({}, JSON.parse({}));",
                     handler_id, js_string_literal(record_json));
}

}  // namespace tavrik::platform
