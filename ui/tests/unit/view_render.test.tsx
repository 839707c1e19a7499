import { options, render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

import { change_language } from "../../src/i18n/i18n";
import { OverlayController } from "../../src/views/overlay/overlay_controller";
import { OverlayView } from "../../src/views/overlay_view";
import { SettingsStore } from "../../src/views/settings/settings_store";
import { SettingsView } from "../../src/views/settings_view";
import { FakeShell, FakeValueStore, remove_shell } from "./fake_shell";
import { settings_shell } from "./settings_native";

let root: HTMLElement;

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});

afterEach(() => {
  render(null, root);
  root.remove();
  remove_shell();
  change_language("fr");
});

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const text = (selector: string) => root.querySelector(selector)?.textContent;
const click = (selector: string) =>
  act(() => {
    root.querySelector<HTMLElement>(selector)!.click();
  });

describe("settings window", () => {
  async function open(stored: Record<string, unknown> = {}, shell?: FakeShell) {
    (shell ?? settings_shell({ stored }).shell).install();
    const store = new SettingsStore(() => {});
    await act(async () => render(<SettingsView store={store} />, root));
    await flush();
    return store;
  }

  function type_word(word: string) {
    const input = root.querySelector<HTMLInputElement>('input[name="new_word"]')!;
    input.value = word;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  }

  it("shows the six tabs in order and the active tab's title", async () => {
    await open({ ui_language: "en" });
    expect([...root.querySelectorAll(".tab-button")].map((b) => b.textContent)).toEqual([
      "Account",
      "General",
      "Sequences",
      "Appearance",
      "History",
      "About",
    ]);
    expect(text(".content-title")).toBe("General");
    expect(text(".save-status")).toBe("Auto-save enabled");
  });

  it("switches the texts at once when a language is picked, before any save", async () => {
    const store = await open();
    const select = root.querySelector<HTMLSelectElement>('select[name="ui_language"]')!;
    await act(() => {
      select.value = "en";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(text(".content-title")).toBe("General");
    expect(store.state.save_status).toBe("idle");
  });

  it("shows the first option for a language outside the list, in French", async () => {
    await open({ ui_language: "ru" });
    expect(text(".content-title")).toBe("Général");
    expect(root.querySelector<HTMLSelectElement>('select[name="ui_language"]')!.value).toBe("fr");
  });

  it("marks the default microphone", async () => {
    await open();
    expect(
      [...root.querySelectorAll('select[name="microphone"] option')].map((o) => o.textContent),
    ).toEqual(["Mic A ", "Mic B (défaut)"]);
  });

  it("adds words trimmed and lower-cased, once, and keeps blank input", async () => {
    const store = await open();
    await act(() => type_word("  Euh "));
    await act(() => type_word("EUH"));
    await act(() => type_word("   "));
    expect(store.state.settings.format_remove_words).toEqual(["euh"]);
    expect(store.state.new_word).toBe("   ");
    expect([...root.querySelectorAll(".chip")].map((c) => c.firstChild?.textContent)).toEqual([
      "euh",
    ]);
    await click(".chip-remove");
    expect(store.state.settings.format_remove_words).toEqual([]);
  });

  it("shows the remote message as text, whatever markup it holds", async () => {
    const { shell } = settings_shell();
    shell.on("get_remote_config", () => ({
      maintenance: false,
      min_version: "1.0.0",
      message: '<img src=x onerror="alert(1)">Hello',
      version_ok: true,
    }));
    await open({}, shell);
    await click('.tab-button[data-tab="account"]');
    expect(text(".banner-message")).toBe('<img src=x onerror="alert(1)">Hello');
    expect(root.querySelector(".banner-message img")).toBeNull();
  });

  it("the sequence editor hides its cards when off and offers no removal of a single step", async () => {
    const store = await open();
    await click('.tab-button[data-tab="sequences"]');
    expect(root.querySelectorAll(".step-panel")).toHaveLength(1);
    expect(root.querySelector(".step-remove")).toBeNull();
    await click(".button-accent.small");
    expect(root.querySelectorAll(".step-remove")).toHaveLength(2);
    expect(text(".sequence-summary")).toBe("Ctrl+V→V");
    await click(".sequence-header .toggle-switch");
    expect(root.querySelectorAll(".card")).toHaveLength(1);
    expect(store.state.settings.key_sequence.steps).toHaveLength(2);
  });

  it("the delete button counts the selection; the about tab follows the update", async () => {
    const store = await open({ ui_language: "en" });
    await click('.tab-button[data-tab="history"]');
    await click(".select-all");
    expect(text(".button-danger")).toBe("Delete (3)");
    expect(text(".select-all")).toBe("Deselect all");
    await click('.tab-button[data-tab="about"]');
    await act(() =>
      store.on_update_status({
        status: "downloading",
        progress: 42.5,
        version: "1.1.0",
        current_version: null,
        error: null,
      }),
    );
    expect(text(".status-text")).toBe("Downloading: 43%");
    expect(root.querySelector<HTMLElement>(".progress-fill")!.style.width).toBe("42.5%");
    expect(root.querySelector<HTMLButtonElement>(".wide-button.check")!.disabled).toBe(true);
    await act(() =>
      store.on_update_status({
        status: "available",
        version: "1.1.0",
        current_version: null,
        progress: null,
        error: null,
      }),
    );
    expect(text(".wide-button.install")).toBe("Install update");
  });
});

describe("settings window from the keyboard", () => {
  async function open() {
    settings_shell({ stored: { ui_language: "en" } }).shell.install();
    const store = new SettingsStore(() => {});
    await act(async () => render(<SettingsView store={store} />, root));
    await flush();
    return store;
  }

  function press(target: Element, init: KeyboardEventInit) {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    act(() => {
      target.dispatchEvent(event);
    });
    return event;
  }

  const entries = () => [...root.querySelectorAll<HTMLElement>(".history-entry")];
  const checked = () => entries().map((e) => e.getAttribute("aria-checked"));

  it("selects history entries with Space and Enter, and deletes them with the delete button", async () => {
    const store = await open();
    await click('.tab-button[data-tab="history"]');
    const [first, second] = entries();
    expect(first.tabIndex).toBe(0);
    expect(press(first, { key: " " }).defaultPrevented).toBe(true);
    press(second, { key: "Enter" });
    expect(checked()).toEqual(["true", "true", "false"]);
    press(entries()[0], { key: " " });
    expect(checked()).toEqual(["false", "true", "false"]);
    // Other keys and keys meant for the copy button leave the selection alone.
    press(entries()[2], { key: "a" });
    press(entries()[2].querySelector(".copy-button")!, { key: "Enter" });
    expect(checked()).toEqual(["false", "true", "false"]);
    expect(text(".button-danger")).toBe("Delete (1)");
    await act(() => store.delete_selected_history());
    expect(entries().map((e) => e.querySelector(".history-text")!.textContent)).toEqual([
      "entry 0",
      "entry 2",
    ]);
    store.dispose();
  });

  it.each([
    ["a new hotkey", { code: "KeyK", ctrlKey: true }],
    ["Escape", { code: "Escape" }],
  ])("gives the focus back to the change button after a capture ended by %s", async (_n, key) => {
    const store = await open();
    await click('.tab-button[data-tab="general"]');
    const button = root.querySelector<HTMLButtonElement>('.hotkey-row[data-kind="record"] button')!;
    await act(() => {
      button.click();
    });
    await flush();
    expect(store.state.capturing_hotkey).toBe(true);
    expect(button.disabled).toBe(true);
    // A browser takes the focus away from a control that becomes disabled; jsdom keeps it, and
    // lets no disabled control lose it, so the focus starts on the page.
    expect(document.activeElement).toBe(document.body);
    press(document.body, key);
    await flush();
    expect(store.state.capturing_hotkey).toBe(false);
    expect(document.activeElement).toBe(button);
    store.dispose();
  });
});

describe("overlay window", () => {
  async function open(stored: Record<string, unknown> = {}) {
    const shell = new FakeShell("overlay").on("get_settings", () => ({ hotkey: "F9", ...stored }));
    shell.install();
    const controller = new OverlayController();
    await act(async () => render(<OverlayView controller={controller} />, root));
    await flush();
    return { shell, controller };
  }

  it("before any event shows the product word and the shortcut", async () => {
    await open();
    expect(text(".overlay-brand")).toBe("Tavrik");
    expect(text(".overlay-shortcut")).toBe("Raccourci : F9");
  });

  it.each([
    ["no_speech", "Aucune parole détectée"],
    ["Failed to start: busy", "Failed to start: busy"],
  ])("an error %j reads %j", async (code, shown) => {
    const { controller } = await open();
    await act(() => controller.on_recording_error(code));
    expect(text(".overlay-error-text")).toBe(shown);
  });

  it("an empty error shows the warning sign alone", async () => {
    const { controller } = await open();
    await act(() => controller.on_recording_error(""));
    expect(text(".overlay-error")).toBe("⚠️");
  });

  it("the timer shows only when enabled, and follows the setting during a recording", async () => {
    const { controller } = await open({ show_timer: false });
    await act(() => controller.on_recording_state("recording"));
    await flush();
    expect(root.querySelector(".overlay-timer")).toBeNull();
    await act(() => controller.on_settings_updated({ show_timer: true }));
    expect(text(".overlay-timer-text")).toBe("00:00");
  });

  it.each([
    ["center", ".overlay-bar", 0],
    ["cursor", ".overlay-bar", 1],
    ["cursor", ".overlay-validate", 0],
  ])("in position %s a press on %s starts %i drag(s)", async (position, target, drags) => {
    const { shell, controller } = await open({ overlay_position: position });
    await act(() => controller.on_recording_state("recording"));
    root.querySelector(target)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(shell.calls_of("plugin:window|start_dragging")).toHaveLength(drags);
  });

  it("keeps one waveform canvas from recording to recording, hidden in between", async () => {
    const { controller } = await open();
    const canvas = () => root.querySelector<HTMLCanvasElement>("canvas.waveform");
    const first = canvas();
    expect(first?.hidden).toBe(true);
    for (const state of ["recording", "sending", "done", "recording"]) {
      await act(() => controller.on_recording_state(state));
      expect(canvas()).toBe(first);
      expect(canvas()!.hidden).toBe(state !== "recording");
    }
    await act(() => controller.on_recording_error("no_speech"));
    expect([canvas(), canvas()!.hidden]).toEqual([first, true]);
  });

  // Each paint of the waveform asks its canvas for the drawing context once.
  function count_paints_and_renders() {
    const paints = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    let renders = 0;
    const previous = options.diffed;
    options.diffed = (vnode) => {
      renders++;
      previous?.(vnode);
    };
    onTestFinished(() => {
      options.diffed = previous;
    });
    return {
      paints: () => paints.mock.calls.length,
      renders: () => renders,
      reset: () => {
        paints.mockClear();
        renders = 0;
      },
    };
  }

  it("while recording, every display frame paints the waveform and nothing renders", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const { controller } = await open();
    const counts = count_paints_and_renders();
    await act(() => controller.on_recording_state("recording"));
    await flush(); // the look refreshed at the start of a recording
    expect(root.querySelector("canvas.waveform")).not.toBeNull();
    counts.reset();
    for (let i = 0; i < 6; i++) {
      if (i % 2 === 0) controller.on_audio_level(0.5);
      await vi.advanceTimersToNextFrame();
    }
    expect([counts.paints(), counts.renders()]).toEqual([6, 0]);

    // Hidden after a cancel: the loop stops, and a level still reaching the page paints once.
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    visibility.mockRestore();
    counts.reset();
    for (let i = 0; i < 3; i++) await vi.advanceTimersToNextFrame();
    controller.on_audio_level(0.5);
    expect([counts.paints(), counts.renders()]).toEqual([1, 0]);
  });

  it("in the application, levels are read at each frame instead of listened to", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const store = new FakeValueStore();
    store.install();
    const { shell, controller } = await open();
    const listened = shell.calls_of("plugin:event|listen").map((call) => call.args?.event);
    expect(listened).not.toContain("audio-level");
    expect(listened).toContain("recording-state");
    await act(() => controller.on_recording_state("recording"));
    await flush();
    store.written.push(1, 0, 0.5, 0.5);
    await vi.advanceTimersToNextFrame();
    expect(controller.level).toBe(0.4375);
    expect(root.querySelector<HTMLCanvasElement>("canvas.waveform")!.dataset.levels).toBe("4");
  });

  it("a hidden window stops the recording timer", async () => {
    const { controller } = await open();
    await act(() => controller.on_recording_state("recording"));
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    // Inside act, so that the render it causes has run its effects before the test ends: Preact
    // would otherwise leave a timer that fires after the environment is gone.
    await act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    visibility.mockRestore();
    expect(controller.timer_running).toBe(false);
    expect(controller.frame_loop_running).toBe(false);
  });
});
