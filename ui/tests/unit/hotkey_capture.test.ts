import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { change_language } from "../../src/i18n/i18n";
import {
  hotkey_text_from_event,
  is_accepted_key_name,
  judge_capture_key,
  key_name_from_code,
  same_hotkey,
  type KeyPress,
} from "../../src/views/settings/hotkey_text";
import { SettingsStore } from "../../src/views/settings/settings_store";
import { remove_shell, type FakeShell } from "./fake_shell";
import { settings_shell } from "./settings_native";

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("key_name_from_code", () => {
  it.each([
    ["Digit7", "7"],
    ["KeyA", "A"],
    ["F9", "F9"],
    ["F13", "F13"],
    ["Space", "Space"],
    ["Escape", "Escape"],
    ["ArrowUp", "ArrowUp"],
    ["Numpad7", "Numpad7"],
    ["Minus", "Minus"],
    ["", ""],
  ])("%j gives %j", (code, name) => {
    expect(key_name_from_code(code)).toBe(name);
  });
});

describe("hotkey_text_from_event", () => {
  it.each([
    [press("KeyK", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+K"],
    [press("F4", { altKey: true }), "Alt+F4"],
    [press("KeyA", { altKey: true, ctrlKey: true, shiftKey: true }), "Ctrl+Shift+Alt+A"],
    [press("F9"), "F9"],
    [press("Numpad7"), "Numpad7"],
  ])("%o reads %s", (event, text) => {
    expect(hotkey_text_from_event(event)).toBe(text);
  });
});

describe("is_accepted_key_name (what the native parser takes)", () => {
  it.each([
    ["A", true],
    ["7", true],
    ["F1", true],
    ["F24", true],
    ["F25", false],
    ["F0", false],
    ["Numpad0", true],
    ["NumpadEqual", false],
    ["ArrowUp", true],
    ["Escape", true],
    ["MetaLeft", false],
    ["OSRight", false],
    ["ControlLeft", false],
    ["AudioVolumeUp", false],
    ["a", false],
  ])("%s → %s", (name, accepted) => {
    expect(is_accepted_key_name(name)).toBe(accepted);
  });
});

describe("same_hotkey", () => {
  it.each([
    ["Ctrl+Shift+K", "Shift+Ctrl+K", true],
    ["control+K", "Ctrl+KeyK", true],
    ["Escape", "escape", false],
    ["F9", "Ctrl+F9", false],
    [" Alt + 7 ", "Alt+Digit7", true],
  ])("%j and %j: %s", (a, b, same) => {
    expect(same_hotkey(a, b)).toBe(same);
  });
});

describe("judge_capture_key", () => {
  it.each<[string, "record" | "cancel", KeyPress, string, unknown]>([
    [
      "Escape ends a record capture unchanged",
      "record",
      press("Escape", { shiftKey: true }),
      "Escape",
      { action: "restore" },
    ],
    [
      "Escape is a cancel hotkey like any key",
      "cancel",
      press("Escape"),
      "F9",
      { action: "accept", text: "Escape" },
    ],
    [
      "Shift+Escape as cancel hotkey",
      "cancel",
      press("Escape", { shiftKey: true }),
      "F9",
      { action: "accept", text: "Shift+Escape" },
    ],
    [
      "a modifier alone waits",
      "record",
      press("ControlLeft", { ctrlKey: true }),
      "Escape",
      { action: "wait" },
    ],
    ["the Windows key alone waits", "record", press("MetaLeft"), "Escape", { action: "wait" }],
    [
      "Ctrl with the Windows key waits",
      "record",
      press("MetaRight", { ctrlKey: true }),
      "Escape",
      { action: "wait" },
    ],
    ["an empty code waits", "record", press(""), "Escape", { action: "wait" }],
    [
      "a key the parser refuses waits",
      "record",
      press("AudioVolumeMute"),
      "Escape",
      { action: "wait" },
    ],
    [
      "a record hotkey equal to the cancel hotkey waits",
      "record",
      press("KeyQ", { ctrlKey: true }),
      "Ctrl+Q",
      { action: "wait" },
    ],
    [
      "a cancel hotkey equal to the record hotkey waits",
      "cancel",
      press("F9"),
      "F9",
      { action: "wait" },
    ],
    [
      "Ctrl+Shift+K is taken",
      "record",
      press("KeyK", { ctrlKey: true, shiftKey: true }),
      "Escape",
      { action: "accept", text: "Ctrl+Shift+K" },
    ],
  ])("%s", (_name, kind, event, other, verdict) => {
    expect(judge_capture_key(kind, event, other)).toEqual(verdict);
  });
});

describe("capture in the settings window", () => {
  let store: SettingsStore;
  let shell: FakeShell;

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    shell = settings_shell().shell;
    shell.install();
    store = new SettingsStore(() => {});
    await store.mount();
    await vi.advanceTimersByTimeAsync(100);
  });

  afterEach(() => {
    store.dispose();
    vi.useRealTimers();
    remove_shell();
    change_language("fr");
  });

  function key(code: string, mods: Partial<KeyboardEventInit> = {}): KeyboardEvent {
    const event = new KeyboardEvent("keydown", { code, bubbles: true, cancelable: true, ...mods });
    document.body.dispatchEvent(event);
    return event;
  }

  const hotkey_commands = () =>
    shell.calls
      .map((c) => c.cmd)
      .filter((cmd) => cmd === "disable_hotkey" || cmd === "enable_hotkey");

  it("Ctrl, Shift then K gives Ctrl+Shift+K, saved once, hotkeys off then on", async () => {
    await store.start_capture("record");
    expect(store.state.capturing_hotkey).toBe(true);
    expect(key("ControlLeft", { ctrlKey: true }).defaultPrevented).toBe(true);
    key("ShiftLeft", { ctrlKey: true, shiftKey: true });
    key("KeyK", { ctrlKey: true, shiftKey: true });
    expect(store.state).toMatchObject({ capturing_hotkey: false, hotkey_display: "Ctrl+Shift+K" });
    expect(hotkey_commands()).toEqual(["disable_hotkey", "enable_hotkey"]);
    await vi.advanceTimersByTimeAsync(500);
    expect(
      shell.calls_of("save_settings").map((c) => (c.args!.settings as { hotkey: string }).hotkey),
    ).toEqual(["Ctrl+Shift+K"]);
  });

  it("the Windows key never becomes the hotkey; the capture waits for a real key", async () => {
    await store.start_capture("record");
    key("MetaLeft", { metaKey: true });
    expect(store.state.capturing_hotkey).toBe(true);
    key("KeyD", { metaKey: true, altKey: true });
    expect(store.state.settings.hotkey).toBe("Alt+D");
  });

  it.each<[string, () => unknown]>([
    ["Escape", () => void key("Escape")],
    ["ten seconds without a key", () => vi.advanceTimersByTimeAsync(10_000)],
  ])("%s restores the previous text and changes nothing", async (_name, end) => {
    await store.start_capture("record");
    await end();
    expect(store.state).toMatchObject({ capturing_hotkey: false, hotkey_display: "F9" });
    expect(store.state.settings.hotkey).toBe("F9");
    expect(hotkey_commands()).toEqual(["disable_hotkey", "enable_hotkey"]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shell.calls_of("save_settings")).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a cancel capture skips the record hotkey and takes Escape", async () => {
    store.set_setting("cancel_hotkey", "Ctrl+Q");
    await store.start_capture("cancel");
    key("F9");
    expect(store.state.capturing_cancel_hotkey).toBe(true);
    key("Escape");
    expect(store.state.settings.cancel_hotkey).toBe("Escape");
    expect(store.state.cancel_hotkey_display).toBe("Escape");
  });

  it("a record capture cannot take the cancel hotkey", async () => {
    store.set_setting("cancel_hotkey", "Ctrl+Q");
    await store.start_capture("record");
    key("KeyQ", { ctrlKey: true });
    expect(store.state.capturing_hotkey).toBe(true);
    key("F2");
    expect(store.state.settings.hotkey).toBe("F2");
  });

  it("while one capture runs the other cannot start, and keys outside a capture pass", async () => {
    await store.start_capture("record");
    await store.start_capture("cancel");
    expect(store.state.capturing_cancel_hotkey).toBe(false);
    key("KeyA");
    expect(key("KeyB").defaultPrevented).toBe(false);
  });

  it("a capture that yields the same text saves nothing", async () => {
    await store.start_capture("record");
    key("F9");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(shell.calls_of("save_settings")).toEqual([]);
  });
});
