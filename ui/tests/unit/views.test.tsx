import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { change_language, current_language } from "../../src/i18n/i18n";
import { UiRoot, view_for_label } from "../../src/ui_root";
import {
  INITIAL_OVERLAY_LOOK,
  look_from_settings,
  type OverlayLook,
} from "../../src/views/overlay_view";
import { FakeShell, remove_shell } from "./fake_shell";

let root: HTMLElement;

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  remove_shell();
  change_language("fr");
});

// Renders the page root and lets effects and pending command results settle.
async function mount(): Promise<void> {
  await act(async () => {
    render(<UiRoot />, root);
  });
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe("view_for_label", () => {
  it.each([
    ["settings", "settings"],
    ["overlay", "overlay"],
    ["history", "overlay"],
    ["Settings", "overlay"],
    ["settings ", "overlay"],
    ["", null],
    [null, null],
  ])("label %j selects %j", (label, view) => {
    expect(view_for_label(label)).toBe(view);
  });
});

describe("ui_root", () => {
  it("renders the transparent placeholder before the label is read", () => {
    new FakeShell("settings").install();
    render(<UiRoot />, root);
    const placeholder = root.firstElementChild as HTMLElement;
    expect(placeholder.className).toBe("w-full h-full bg-transparent");
    expect(root.querySelector(".settings-view")).toBeNull();
  });

  it.each([
    ["settings", ".settings-view", ".overlay-view"],
    ["overlay", ".overlay-view", ".settings-view"],
    ["history", ".overlay-view", ".settings-view"],
  ])("in the window %j mounts %s and asks for the settings once", async (label, shown, absent) => {
    const shell = new FakeShell(label).on("get_settings", () => ({ ui_language: "" }));
    shell.install();
    await mount();
    expect(root.querySelector(shown)).not.toBeNull();
    expect(root.querySelector(absent)).toBeNull();
    expect(shell.calls_of("get_settings")).toHaveLength(1);
  });

  it.each([
    ["an empty label", ""],
    ["no label", undefined],
  ])("with %s keeps only the placeholder and calls nothing", async (_name, label) => {
    const shell = new FakeShell();
    shell.label = label;
    shell.install();
    await mount();
    expect(root.innerHTML).toBe('<div class="w-full h-full bg-transparent"></div>');
    expect(shell.calls).toEqual([]);
  });

  it("keeps the placeholder when the page runs without the shell", async () => {
    remove_shell();
    await mount();
    expect(root.innerHTML).toBe('<div class="w-full h-full bg-transparent"></div>');
  });
});

describe("settings view at mount", () => {
  it.each([
    ["en", "Loading...", "en"],
    ["de", "Wird geladen...", "de"],
    ["", "Chargement...", "fr"],
    ["ru", "Chargement...", "ru"],
    [undefined, "Chargement...", "fr"],
  ])("with ui_language %j shows %j while loading", async (ui_language, text, language) => {
    // The device list never answers, so the loading screen stays.
    new FakeShell("settings")
      .on("get_settings", () => ({ ui_language }))
      .on("list_microphones", () => new Promise(() => {}))
      .install();
    await mount();
    expect(root.querySelector(".settings-view h1")?.textContent).toBe(text);
    expect(current_language()).toBe(language);
  });

  it("a failing get_settings is logged with its prefix and the view stays in French", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    new FakeShell("settings")
      .on("get_settings", () => {
        throw "config unreadable";
      })
      .install();
    await mount();
    expect(warn).toHaveBeenCalledWith("Settings not loaded yet:", "config unreadable");
    expect(root.querySelector(".settings-view .content-title")?.textContent).toBe("Général");
  });

  it("sets its styles through the style object, never through a style attribute", async () => {
    // The page policy refuses style attributes but allows the CSSOM.
    const set_attribute = vi.spyOn(Element.prototype, "setAttribute");
    new FakeShell("settings").on("get_settings", () => ({})).install();
    await mount();
    await act(async () => {
      root.querySelector<HTMLElement>('.tab-button[data-tab="appearance"]')!.click();
    });
    const swatch = root.querySelector<HTMLElement>('.swatch[data-id="navy"]')!;
    expect(swatch.style.backgroundColor).toBe("rgb(13, 40, 71)");
    expect(set_attribute.mock.calls.filter(([name]) => name === "style")).toEqual([]);
  });
});

describe("overlay view at mount", () => {
  it("switches the language and takes the look from the stored settings", async () => {
    new FakeShell("overlay")
      .on("get_settings", () => ({ ui_language: "nl", overlay_position: "cursor" }))
      .install();
    await mount();
    expect(current_language()).toBe("nl");
    expect(root.querySelector<HTMLElement>(".overlay-view")?.dataset.position).toBe("cursor");
  });

  it.each([
    [
      "a failure",
      () => {
        throw "no config";
      },
    ],
    ["a null result", () => null],
  ])("after %s keeps working with the start values", async (name, answer) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    new FakeShell("overlay").on("get_settings", answer).install();
    await mount();
    expect(root.querySelector<HTMLElement>(".overlay-view")?.dataset.position).toBe("center");
    expect(current_language()).toBe("fr");
    if (name === "a failure")
      expect(warn).toHaveBeenCalledWith("Could not load settings:", "no config");
    else expect(warn).not.toHaveBeenCalled();
  });
});

describe("look_from_settings", () => {
  const start: OverlayLook = INITIAL_OVERLAY_LOOK;
  it.each<[string, Record<string, unknown>, Partial<OverlayLook>]>([
    [
      "all given",
      {
        overlay_bg: "navy",
        wave_color: "lime",
        wave_effect: "bars",
        show_timer: false,
        overlay_position: "left",
        hotkey: "Ctrl+Shift+D",
      },
      {
        overlay_bg: "navy",
        wave_color: "lime",
        wave_effect: "bars",
        show_timer: false,
        overlay_position: "left",
        hotkey: "Ctrl+Shift+D",
      },
    ],
    [
      "empty texts keep the start values",
      {
        overlay_bg: "",
        wave_color: "",
        wave_effect: "",
        overlay_position: "",
        hotkey: "",
      },
      {},
    ],
    ["non-text values are ignored", { overlay_bg: 7, hotkey: ["F9"], wave_color: null }, {}],
    ["show_timer absent means shown", {}, { show_timer: true }],
    ["show_timer null means shown", { show_timer: null }, { show_timer: true }],
    ["show_timer false hides it", { show_timer: false }, { show_timer: false }],
  ])("%s", (_name, settings, changes) => {
    expect(look_from_settings(start, settings)).toEqual({ ...start, ...changes });
  });
});
