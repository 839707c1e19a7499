// The shell's injected bridge as the browser suites stand it in. install_shell runs in the page
// before any of its scripts (page.addInitScript serialises it), so it uses nothing of this module.
//
// `label` null leaves the bridge out; the page's looks for it are then counted in
// window.__bridge_lookups. `native` answers the page's calls by command (settings, microphones,
// history, ...); a command in `failing` rejects. window.__calls records every call,
// window.__violations every policy violation, and window.__emit(event, payload) delivers an event
// to the page's listeners of it.
export function install_shell({ label, native = {}, failing = [] }) {
  window.__calls = [];
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__violations.push(`${event.violatedDirective} ${event.blockedURI} ${event.sample}`);
  });
  if (label === null) {
    window.__bridge_lookups = 0;
    Object.defineProperty(window, "__TAVRIK__", {
      configurable: true,
      get() {
        window.__bridge_lookups += 1;
        return undefined;
      },
    });
    return;
  }
  const answers = {
    get_settings: () => native.settings,
    get_hotkey_binding: () => native.hotkey_binding,
    list_microphones: () => native.microphones,
    get_history: () => native.history,
    get_hardware_id: () => native.hardware_id,
    get_remote_config: () => native.remote_config,
    get_available_keys: () => native.keys,
    get_available_modifiers: () => native.modifiers,
    get_preset_sequences: () => native.presets,
    get_auth_state: () => native.auth,
    get_current_version: () => native.version,
  };
  const callbacks = new Map();
  const listeners = new Map();
  let next_id = 1;
  window.__emit = (event, payload) => {
    for (const id of listeners.get(event) ?? []) callbacks.get(id)?.({ event, id: 0, payload });
  };
  window.__TAVRIK__ = {
    metadata: { currentWindow: { label } },
    invoke(cmd, args) {
      window.__calls.push({ cmd, args });
      if (cmd === "plugin:event|listen") {
        listeners.set(args.event, [...(listeners.get(args.event) ?? []), args.handler]);
        return Promise.resolve(next_id++);
      }
      if (failing.includes(cmd)) return Promise.reject(`${cmd} failed`);
      const answer = answers[cmd];
      return Promise.resolve(answer ? (answer() ?? null) : null);
    },
    transformCallback(fn) {
      const id = next_id++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
}
