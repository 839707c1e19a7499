import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { change_language, current_language } from "../../src/i18n/i18n";
import {
  DEFAULT_SETTINGS,
  SETTINGS_KEYS,
  settings_from_stored,
} from "../../src/views/settings/settings_model";
import { SettingsStore } from "../../src/views/settings/settings_store";
import { remove_shell, type FakeShell } from "./fake_shell";
import { STORED_SETTINGS, settings_shell } from "./settings_native";

let store: SettingsStore;

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"],
  });
});

afterEach(() => {
  store?.dispose();
  vi.useRealTimers();
  remove_shell();
  change_language("fr");
});

/** Mounts a store and lets the grace period after loading pass. */
async function mounted(shell: FakeShell): Promise<SettingsStore> {
  shell.install();
  store = new SettingsStore(() => {});
  await store.mount();
  await vi.advanceTimersByTimeAsync(100);
  return store;
}

const saves = (shell: FakeShell) =>
  shell.calls_of("save_settings").map((call) => call.args?.settings as Record<string, unknown>);

describe("settings_from_stored", () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["empty texts keep what the page holds", { hotkey: "", ui_language: "", overlay_bg: "" }, {}],
    [
      "texts are taken",
      { hotkey: "Ctrl+K", language: "de", wave_effect: "bars" },
      { hotkey: "Ctrl+K", language: "de", wave_effect: "bars" },
    ],
    ["a volume of 0 is taken", { notification_volume: 0 }, { notification_volume: 0 }],
    [
      "absent booleans take their defaults",
      { show_timer: null, warm_capture_enabled: null },
      { show_timer: true, warm_capture_enabled: false },
    ],
    [
      "booleans are taken",
      { enable_agc: false, format_remove_repetitions: true },
      { enable_agc: false, format_remove_repetitions: true },
    ],
    [
      "the word list as stored",
      { format_remove_words: ["Euh", "hum"] },
      { format_remove_words: ["Euh", "hum"] },
    ],
    ["a null word list is empty", { format_remove_words: null }, { format_remove_words: [] }],
    ["non-text values are ignored", { hotkey: 9, microphone_id: null }, {}],
  ])("%s", (_name, stored, expected) => {
    expect(settings_from_stored(DEFAULT_SETTINGS, stored)).toEqual({
      ...DEFAULT_SETTINGS,
      ...expected,
    });
  });
});

describe("mount sequence", () => {
  it("asks the native side one command at a time, in order", async () => {
    const { shell } = settings_shell();
    await mounted(shell);
    expect(shell.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith("plugin:"))).toEqual([
      "get_settings",
      "get_hotkey_binding",
      "list_microphones",
      "get_history",
      "get_hardware_id",
      "get_remote_config",
      "get_available_keys",
      "get_available_modifiers",
      "get_preset_sequences",
      "get_auth_state",
      "get_current_version",
    ]);
    expect(store.state.loading).toBe(false);
  });

  it("keeps the desktop's binding of the toggle command only when the answer is one", async () => {
    const binding = { desktop: "sway", command: "/opt/tavrik/tavrik --toggle" };
    const cases: Array<[unknown, unknown]> = [
      [binding, binding],
      [null, null],
      [{ desktop: "gnome" }, null],
      [{ desktop: "gnome", command: "" }, null],
      ["tavrik --toggle", null],
    ];
    for (const [answer, kept] of cases) {
      const { shell } = settings_shell({ hotkey_binding: answer });
      await mounted(shell);
      expect(store.state.hotkey_binding, JSON.stringify(answer)).toEqual(kept);
      remove_shell();
    }
  });

  it("picks the default microphone when none is stored, without saving it", async () => {
    const { shell } = settings_shell();
    await mounted(shell);
    expect(store.state.settings.microphone_id).toBe("Mic B");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves(shell)).toEqual([]);
    store.set_setting("show_timer", false);
    await vi.advanceTimersByTimeAsync(500);
    expect(saves(shell)[0]).toMatchObject({ microphone_id: "Mic B", show_timer: false });
  });

  it("keeps a stored microphone that is no longer listed", async () => {
    const { shell } = settings_shell({ stored: { microphone_id: "USB headset" } });
    await mounted(shell);
    expect(store.state.settings.microphone_id).toBe("USB headset");
  });

  it("switches to the stored language; an empty one leaves French and saves as fr", async () => {
    const { shell } = settings_shell({ stored: { ui_language: "" } });
    await mounted(shell);
    expect(current_language()).toBe("fr");
    store.set_setting("enable_agc", false);
    await vi.advanceTimersByTimeAsync(500);
    expect(saves(shell)[0].ui_language).toBe("fr");
  });

  it("a stored volume of 0 starts muted", async () => {
    const { shell } = settings_shell({ stored: { notification_volume: 0 } });
    await mounted(shell);
    expect(store.state.muted).toBe(true);
  });

  it("falls back where a loader fails and still ends loading", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell } = settings_shell();
    const fail = (text: string) => () => {
      throw text;
    };
    shell
      .on("get_remote_config", fail("offline"))
      .on("get_available_modifiers", fail("no modifiers"))
      .on("get_auth_state", fail("no auth"))
      .on("get_current_version", fail("no version"));
    await mounted(shell);
    expect(store.state).toMatchObject({
      loading: false,
      hardware_id_text: "a".repeat(64),
      remote_config_state: {
        maintenance: false,
        min_version: "1.0.0",
        message: null,
        version_ok: true,
      },
      available_keys: ["V", "C", "X", "A", "Z", "Enter", "Tab", "Delete", "Backspace"],
      available_modifiers: ["Ctrl", "Shift", "Alt", "Win"],
      preset_sequences: [],
      app_version_text: "",
    });
    expect(shell.calls_of("get_preset_sequences")).toEqual([]);
    expect(warn).toHaveBeenCalledWith("Failed to load account data:", "offline");
    expect(warn).toHaveBeenCalledWith("Failed to load key sequence data:", "no modifiers");
    expect(error).toHaveBeenCalledWith("Failed to load auth state:", "no auth");
    expect(error).toHaveBeenCalledWith("Failed to get current version:", "no version");
  });
});

describe("autosave", () => {
  it("sends one save with the nineteen keys in order, 500 ms after the last change", async () => {
    const { shell } = settings_shell();
    await mounted(shell);
    store.set_setting("overlay_bg", "navy");
    await vi.advanceTimersByTimeAsync(400);
    store.set_setting("wave_color", "lime");
    await vi.advanceTimersByTimeAsync(499);
    expect(saves(shell)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves(shell)).toHaveLength(1);
    expect(Object.keys(saves(shell)[0])).toEqual(SETTINGS_KEYS);
    expect(saves(shell)[0]).toMatchObject({ overlay_bg: "navy", wave_color: "lime" });
  });

  it.each<[string, (s: SettingsStore) => void, number]>([
    ["the value already held", (s) => s.set_setting("overlay_bg", "violet"), 0],
    [
      "an equal key sequence as a new object",
      (s) => s.set_setting("key_sequence", structuredClone(s.state.settings.key_sequence)),
      1,
    ],
    ["an equal word list as a new list", (s) => s.set_setting("format_remove_words", []), 1],
    ["a view field", (s) => s.set_new_word("euh"), 0],
  ])("%s gives %i save(s)", async (_name, change, count) => {
    const { shell } = settings_shell();
    await mounted(shell);
    change(store);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saves(shell)).toHaveLength(count);
  });

  it("a change in the 100 ms after loading schedules nothing and goes out with the next one", async () => {
    const { shell } = settings_shell();
    shell.install();
    store = new SettingsStore(() => {});
    await store.mount();
    store.set_setting("overlay_bg", "navy");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saves(shell)).toEqual([]);
    store.set_setting("wave_color", "red");
    await vi.advanceTimersByTimeAsync(500);
    expect(saves(shell)[0]).toMatchObject({ overlay_bg: "navy", wave_color: "red" });
  });

  it("after a success shows saved for 2 s and tells the overlay the six look keys", async () => {
    const { shell } = settings_shell();
    await mounted(shell);
    store.set_setting("wave_effect", "dots");
    await vi.advanceTimersByTimeAsync(500);
    expect(store.state.save_status).toBe("saved");
    const emits = shell.calls_of("plugin:event|emit");
    expect(emits).toHaveLength(1);
    expect(emits[0].args).toEqual({
      event: "overlay-settings-updated",
      payload: {
        overlay_bg: "violet",
        wave_color: "cyan",
        wave_effect: "dots",
        show_timer: true,
        overlay_position: "center",
        ui_language: "fr",
      },
    });
    expect(Object.keys(emits[0].args!.payload as object)).toEqual([
      "overlay_bg",
      "wave_color",
      "wave_effect",
      "show_timer",
      "overlay_position",
      "ui_language",
    ]);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(store.state.save_status).toBe("saved");
    await vi.advanceTimersByTimeAsync(1);
    expect(store.state.save_status).toBe("idle");
  });

  it("after a failure goes back to idle at once and tells nobody", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell } = settings_shell();
    shell.on("save_settings", () => {
      throw "disk full";
    });
    await mounted(shell);
    store.set_setting("show_timer", false);
    await vi.advanceTimersByTimeAsync(500);
    expect(store.state.save_status).toBe("idle");
    expect(shell.calls_of("plugin:event|emit")).toEqual([]);
    expect(error).toHaveBeenCalledWith("Failed to save settings:", "disk full");
  });

  it("shows saving while the native side has not answered", async () => {
    const { shell } = settings_shell();
    let answer: (value: null) => void = () => {};
    shell.on("save_settings", () => new Promise((resolve) => (answer = resolve)));
    await mounted(shell);
    store.set_setting("show_timer", false);
    await vi.advanceTimersByTimeAsync(500);
    expect(store.state.save_status).toBe("saving");
    answer(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state.save_status).toBe("saved");
  });
});

describe("a failed first load", () => {
  function failing_once() {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const stored = {
      ...STORED_SETTINGS,
      hotkey: "Ctrl+Alt+R",
      overlay_bg: "forest",
      notification_volume: 40,
    };
    const { shell } = settings_shell({ stored });
    let calls = 0;
    shell.on("get_settings", () => {
      calls++;
      if (calls === 1) throw "busy";
      return structuredClone(stored);
    });
    return { shell, warn, error };
  }

  it("never writes the start values over the stored settings", async () => {
    const { shell, error } = failing_once();
    shell.on("get_settings", () => {
      throw "still busy";
    });
    await mounted(shell);
    store.set_setting("wave_color", "red");
    await vi.advanceTimersByTimeAsync(500);
    expect(saves(shell)).toEqual([]);
    expect(store.state.save_status).toBe("idle");
    expect(error.mock.calls[0][0]).toBe("Failed to save settings:");
  });

  it("reads them again before the first save and keeps the user's change on top", async () => {
    const { shell } = failing_once();
    await mounted(shell);
    expect(store.state.settings.hotkey).toBe("F9");
    store.set_setting("wave_color", "red");
    await vi.advanceTimersByTimeAsync(500);
    expect(saves(shell)).toHaveLength(1);
    expect(saves(shell)[0]).toMatchObject({
      hotkey: "Ctrl+Alt+R",
      overlay_bg: "forest",
      notification_volume: 40,
      wave_color: "red",
    });
    expect(store.state.hotkey_display).toBe("Ctrl+Alt+R");
  });
});

describe("events", () => {
  it.each<[string, unknown, string]>([
    ["a version", { status: "checking", current_version: "1.0.1" }, "1.0.1"],
    ["an empty version", { status: "checking", current_version: "" }, "1.0.0"],
    ["a null version", { status: "checking", current_version: null }, "1.0.0"],
  ])("an update status with %s", async (_name, payload, version) => {
    const { shell } = settings_shell();
    await mounted(shell);
    store.on_update_status(payload);
    expect(store.state.update_status).toEqual(payload);
    expect(store.state.app_version_text).toBe(version);
  });

  it("a sign-in error opens the account tab; a new auth state clears it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    const { shell } = settings_shell();
    await mounted(shell);
    store.set_active_tab("appearance");
    store.on_auth_error("state mismatch");
    expect(store.state).toMatchObject({ active_tab: "account", auth_error: "state mismatch" });
    const auth = { is_authenticated: true, user: { id: "u", email: "a@b.c" } };
    store.on_auth_state_changed(auth);
    expect(store.state).toMatchObject({ auth_error: null, auth_state: auth });
  });

  it("history-updated reloads the list; a failure keeps it and says so", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { shell, history } = settings_shell();
    await mounted(shell);
    history.add_newest("new one");
    store.on_history_updated();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state.history_entries.map((e) => e.text)).toEqual([
      "new one",
      "entry 0",
      "entry 1",
      "entry 2",
    ]);
    shell.on("get_history", () => {
      throw "locked";
    });
    store.on_history_updated();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state.history_entries).toHaveLength(4);
    expect(warn).toHaveBeenCalledWith("Failed to refresh history:", "locked");
  });
});
