/*
 * Holds the scripts that give pages a global interface over the bridge, and returns them in the
 * order they must run. The core script publishes the shared object, and the plugin scripts attach
 * to it and send their calls through its invoke function.
 */
#include "context/global_api_scripts.h"

namespace tavrik {
namespace {

// Leaves early if the object exists, since defining the non-configurable property again with a new
// object would throw. The object itself is not frozen, because the later scripts add properties to
// it. listen registers the handler first to obtain the id it sends, and resolves to a function
// that drops the callback before telling the shell to unlisten.
constexpr std::string_view kCore = R"JS((function () {
  var bridge = window.__TAVRIK__;
  if (!bridge || window.__TAVRIK_API__) return;
  var invoke = function (cmd, args) { return bridge.invoke(cmd, args || {}); };
  var api = {
    core: {
      invoke: invoke,
      transformCallback: function (fn) { return bridge.transformCallback(fn); }
    },
    event: {
      listen: function (event, handler) {
        var id = bridge.transformCallback(handler);
        return invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: id })
          .then(function (eventId) {
            return function () {
              bridge.unregisterCallback(id);
              return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
            };
          });
      },
      emit: function (event, payload) {
        return invoke('plugin:event|emit', { event: event, payload: payload });
      }
    }
  };
  Object.defineProperty(window, '__TAVRIK_API__', { value: api });
})();
)JS";

constexpr std::string_view kDeepLink = R"JS((function () {
  var api = window.__TAVRIK_API__;
  if (!api) return;
  Object.defineProperty(api, 'deepLink', { enumerable: true, value: Object.freeze({
    getCurrent: function () { return api.core.invoke('plugin:deep-link|get_current'); }
  }) });
})();
)JS";

// [].concat accepts one shortcut or a list: "A" becomes ["A"], while ["A", "B"] stays flat.
constexpr std::string_view kGlobalShortcut = R"JS((function () {
  var api = window.__TAVRIK_API__;
  if (!api) return;
  Object.defineProperty(api, 'globalShortcut', { enumerable: true, value: Object.freeze({
    register: function (shortcut, handler) {
      return api.core.invoke('plugin:global-shortcut|register',
        { shortcuts: [].concat(shortcut), handler: api.core.transformCallback(handler) });
    },
    unregister: function (shortcut) {
      return api.core.invoke('plugin:global-shortcut|unregister', { shortcuts: [].concat(shortcut) });
    }
  }) });
})();
)JS";

// The permission table grants no shell open command, so this call is refused by the access check.
constexpr std::string_view kShell = R"JS((function () {
  var api = window.__TAVRIK_API__;
  if (!api) return;
  Object.defineProperty(api, 'shell', { enumerable: true, value: Object.freeze({
    open: function (path) { return api.core.invoke('plugin:shell|open', { path: path }); }
  }) });
})();
)JS";

constexpr std::string_view kUpdater = R"JS((function () {
  var api = window.__TAVRIK_API__;
  if (!api) return;
  Object.defineProperty(api, 'updater', { enumerable: true, value: Object.freeze({
    check: function () { return api.core.invoke('plugin:updater|check'); }
  }) });
})();
)JS";

}  // namespace

// The core script must stay first: a plugin script that ran before it would find no object and add
// nothing. The views refer to string literals, so they stay valid for the whole run.
std::vector<std::string_view> global_api_scripts() {
  return {kCore, kDeepLink, kGlobalShortcut, kShell, kUpdater};
}

}  // namespace tavrik
