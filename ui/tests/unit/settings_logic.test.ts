import { afterEach, describe, expect, it, vi } from "vitest";

import {
  check_disabled,
  progress_fill,
  update_status_line,
} from "../../src/views/settings/about_logic";
import {
  avatar_letter,
  display_name,
  short_device_id,
} from "../../src/views/settings/account_logic";
import {
  move_slider,
  press_mute,
  preview_gain,
  volume_icon,
} from "../../src/views/settings/appearance_logic";
import {
  add_step,
  apply_preset,
  remove_step,
  set_key,
  step_label,
  toggle_modifier,
} from "../../src/views/settings/key_sequence_edit";
import {
  hotkey_binding_text_key,
  type KeySequence,
  type UpdateStatus,
} from "../../src/views/settings/settings_model";
import { SettingsStore } from "../../src/views/settings/settings_store";
import { remove_shell } from "./fake_shell";
import { settings_shell } from "./settings_native";

afterEach(() => {
  vi.useRealTimers();
  remove_shell();
});

describe("preview volume", () => {
  it.each([
    ["notification", 100, 1],
    ["chime", 100, 0.5],
    ["lock", 70, 0.35],
    ["pop", 70, 0.7],
    ["success", 250, 1],
    ["chime", 250, 0.5],
    ["pop", -20, 0],
    ["pop", Number.NaN, 1],
  ])("%s at %f plays at %f", (id, volume, gain) => {
    expect(preview_gain(id, volume)).toBeCloseTo(gain, 10);
  });

  it.each([
    [true, 80, "🔇"],
    [false, 45, "🔈"],
    [false, 50, "🔊"],
  ])("muted %s at %i shows %s", (muted, volume, icon) => {
    expect(volume_icon(muted, volume)).toBe(icon);
  });
});

describe("mute and slider", () => {
  const at = (notification_volume: number, muted = false, volume_before_mute = 100) => ({
    notification_volume,
    muted,
    volume_before_mute,
  });

  it.each([
    [
      "muting at 70",
      at(70),
      { notification_volume: 0, muted: true, volume_before_mute: 70, play: null },
    ],
    [
      "unmuting restores 70 and plays",
      at(0, true, 70),
      { notification_volume: 70, muted: false, play: 70 },
    ],
    [
      "unmuting after a stored 0 restores 100",
      at(0, true, 100),
      { notification_volume: 100, play: 100 },
    ],
    ["unmuting a remembered 0 gives 50", at(0, true, 0), { notification_volume: 50, play: 50 }],
  ])("%s", (_name, state, next) => {
    expect(press_mute(state)).toMatchObject(next);
  });

  it.each([
    [
      "to 0 mutes without a preview",
      at(60),
      0,
      { notification_volume: 0, muted: true, volume_before_mute: 60, preview: false },
    ],
    ["to 0 from 0 remembers 50", at(0), 0, { muted: true, volume_before_mute: 50 }],
    ["to 0 while muted keeps the memory", at(0, true, 80), 0, { volume_before_mute: 80 }],
    [
      "up unmutes and previews",
      at(0, true, 80),
      35,
      { notification_volume: 35, muted: false, preview: true },
    ],
  ])("moving %s", (_name, state, value, next) => {
    expect(move_slider(state, value)).toMatchObject(next);
  });
});

describe("sound previews in the settings window", () => {
  async function mounted(stored: Record<string, unknown> = {}) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    settings_shell({ stored }).shell.install();
    const played: Array<[string, number]> = [];
    const store = new SettingsStore((id, gain) => played.push([id, gain]));
    await store.mount();
    await vi.advanceTimersByTimeAsync(100);
    return { store, played };
  }

  it("a quick drag plays one preview at the last value, 150 ms after it", async () => {
    const { store, played } = await mounted({ notification_sound: "chime" });
    for (const v of [20, 30, 45, 60]) {
      store.move_volume(v);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(played).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(played).toEqual([["chime", 0.3]]);
  });

  it("dragging to 0 cancels the preview about to play", async () => {
    const { store, played } = await mounted();
    store.move_volume(40);
    store.move_volume(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(played).toEqual([]);
    expect(store.state.muted).toBe(true);
  });

  it("choosing a sound previews it; none and a muted volume play nothing", async () => {
    const { store, played } = await mounted({ notification_volume: 250 });
    store.choose_sound("lock");
    store.choose_sound("none");
    store.press_mute();
    store.choose_sound("pop");
    expect(played).toEqual([["lock", 0.5]]);
    expect(store.shown_volume).toBe(0);
  });

  it("a stored volume above 100 shows and previews as 100", async () => {
    const { store, played } = await mounted({ notification_volume: 250 });
    expect(store.shown_volume).toBe(100);
    store.choose_sound("success");
    expect(played).toEqual([["success", 1]]);
  });
});

describe("key sequence edits", () => {
  const seq = (steps: KeySequence["steps"], delay_ms = 50): KeySequence => ({
    enabled: true,
    steps,
    delay_ms,
  });

  it.each([
    [{ modifiers: ["Ctrl", "Shift"], key: "V" }, "Ctrl+Shift+V"],
    [{ modifiers: [], key: "End" }, "End"],
  ])("step %o is labelled %s", (step, label) => {
    expect(step_label(step)).toBe(label);
  });

  it("toggling Shift then Ctrl keeps their order; toggling Shift off leaves Ctrl+V", () => {
    let s = seq([{ modifiers: [], key: "V" }]);
    s = toggle_modifier(s, 0, "Shift");
    s = toggle_modifier(s, 0, "Ctrl");
    expect(step_label(s.steps[0])).toBe("Shift+Ctrl+V");
    expect(step_label(toggle_modifier(s, 0, "Shift").steps[0])).toBe("Ctrl+V");
  });

  it("a preset replaces the steps and keeps enabled and delay", () => {
    const s = { ...seq([{ modifiers: ["Ctrl"], key: "V" }], 200), enabled: false };
    const next = apply_preset(s, [
      { modifiers: [], key: "End" },
      { modifiers: ["Ctrl"], key: "V" },
    ]);
    expect(next).toEqual({
      enabled: false,
      delay_ms: 200,
      steps: [
        { modifiers: [], key: "End" },
        { modifiers: ["Ctrl"], key: "V" },
      ],
    });
  });

  it("a new step is V without modifiers; a single step cannot be removed", () => {
    const one = seq([{ modifiers: ["Alt"], key: "Tab" }]);
    expect(add_step(one).steps[1]).toEqual({ modifiers: [], key: "V" });
    expect(remove_step(one, 0)).toBe(one);
    expect(remove_step(add_step(one), 0).steps).toEqual([{ modifiers: [], key: "V" }]);
  });

  it("every edit is a new value, the old one untouched", () => {
    const s = seq([{ modifiers: ["Ctrl"], key: "V" }]);
    const next = set_key(s, 0, "C");
    expect(next).not.toBe(s);
    expect(s.steps[0].key).toBe("V");
  });

  it("each test click calls the sequence 2 s after itself", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { shell } = settings_shell();
    shell.install();
    const store = new SettingsStore(() => {});
    await store.mount();
    store.test_key_sequence();
    await vi.advanceTimersByTimeAsync(500);
    store.test_key_sequence();
    store.test_key_sequence();
    await vi.advanceTimersByTimeAsync(1_500);
    expect(shell.calls_of("execute_key_sequence")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(shell.calls_of("execute_key_sequence")).toHaveLength(3);
  });
});

describe("account", () => {
  it.each<[string | null | undefined, string | null]>([
    ["studio.user@example.com", "studio.user"],
    ["no-at-sign", "no-at-sign"],
    ["@example.com", null],
    [null, null],
    [undefined, null],
  ])("address %j gives the name %j", (email, name) => {
    const user = email === undefined ? null : { id: "u", email };
    expect(display_name({ is_authenticated: true, user })).toBe(name);
  });

  it.each([
    ["studio.user", "S"],
    ["émile", "É"],
    ["Utilisateur", "U"],
  ])("avatar of %s is %s", (name, letter) => {
    expect(avatar_letter(name)).toBe(letter);
  });

  it("shows 8 characters of the device id, or nothing before it arrives", () => {
    expect(short_device_id("0123456789abcdef".repeat(4))).toBe("01234567...");
    expect(short_device_id("")).toBeNull();
  });
});

describe("update status line", () => {
  const status = (fields: Partial<UpdateStatus>): UpdateStatus => ({
    status: "checking",
    version: null,
    current_version: null,
    progress: null,
    error: null,
    ...fields,
  });

  it.each<[string, UpdateStatus | null, unknown]>([
    ["nothing yet", null, null],
    ["checking", status({}), { key: "settings.about.checking", tone: "textSecondary" }],
    [
      "available",
      status({ status: "available", version: "1.1.0" }),
      { key: "settings.about.updateAvailable", values: { version: "1.1.0" }, tone: "accent" },
    ],
    [
      "downloading 42.5",
      status({ status: "downloading", progress: 42.5 }),
      { key: "settings.about.downloading", values: { progress: 43 }, tone: "accent" },
    ],
    [
      "downloading null",
      status({ status: "downloading" }),
      { key: "settings.about.downloading", values: { progress: 0 }, tone: "accent" },
    ],
    ["ready", status({ status: "ready" }), { key: "settings.about.restarting", tone: "success" }],
    [
      "up to date",
      status({ status: "up-to-date" }),
      { key: "settings.about.upToDate", tone: "success" },
    ],
    [
      "an error text",
      status({ status: "error", error: "signature mismatch" }),
      { text: "signature mismatch", tone: "error" },
    ],
    [
      "an empty error",
      status({ status: "error", error: "" }),
      { key: "settings.about.updateError", tone: "error" },
    ],
    ["an unknown status", status({ status: "paused" }), null],
  ])("%s", (_name, value, line) => {
    expect(update_status_line(value)).toEqual(line);
  });

  it.each<[string, UpdateStatus | null, boolean, number]>([
    ["none", null, false, 0],
    ["checking", status({}), true, 0],
    ["downloading", status({ status: "downloading", progress: 42.5 }), true, 42.5],
    ["ready", status({ status: "ready", progress: 100 }), false, 100],
    ["error", status({ status: "error" }), false, 0],
  ])("%s: check disabled %s, bar at %f %", (_name, value, disabled, fill) => {
    expect([check_disabled(value), progress_fill(value)]).toEqual([disabled, fill]);
  });
});

describe("hotkey binding", () => {
  it.each([
    ["gnome", "settings.general.hotkeyBinding.gnome"],
    ["sway", "settings.general.hotkeyBinding.sway"],
    ["hyprland", "settings.general.hotkeyBinding.hyprland"],
    ["", "settings.general.hotkeyBinding.other"],
    ["GNOME", "settings.general.hotkeyBinding.other"],
    ["constructor", "settings.general.hotkeyBinding.other"],
  ])("desktop %j reads %s", (desktop, key) => {
    expect(hotkey_binding_text_key({ desktop, command: "tavrik --toggle" })).toBe(key);
  });
});
