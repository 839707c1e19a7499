import { afterEach, describe, expect, it, vi } from "vitest";

import {
  apply_ui_language,
  change_language,
  current_language,
  on_language_changed,
  t,
  type TranslateOptions,
} from "../../src/i18n/i18n";
import { LANGUAGES } from "../../src/translations";

afterEach(() => change_language("fr"));

describe("t", () => {
  it("starts in French", () => {
    expect(current_language()).toBe("fr");
    expect(t("settings.tabs.general")).toBe("Général");
  });

  it.each<[string, string, TranslateOptions | undefined, string]>([
    ["en", "settings.tabs.general", undefined, "General"],
    ["fr", "settings.tabs.general", undefined, "Général"],
    ["de", "settings.tabs.general", undefined, "Allgemein"],
    // A code outside the ten resolves through French.
    ["ru", "settings.tabs.general", undefined, "Général"],
    ["", "overlay.copied", undefined, "Copié !"],
    // Placeholders: French keeps its space before the colon; the percent sign follows directly.
    ["fr", "overlay.shortcut", { hotkey: "F9" }, "Raccourci : F9"],
    ["en", "overlay.shortcut", { hotkey: "F9" }, "Shortcut: F9"],
    ["fr", "settings.about.downloading", { progress: 42 }, "Téléchargement : 42%"],
    ["en", "settings.about.updateAvailable", { version: "1.2.0" }, "Update 1.2.0 available"],
    // No plural forms: the count only fills the brackets.
    ["en", "settings.history.delete", { count: 1 }, "Delete (1)"],
    ["en", "settings.history.delete", { count: 3 }, "Delete (3)"],
    // Values go in unescaped and are not expanded again.
    ["en", "overlay.shortcut", { hotkey: "<b>&amp;</b>" }, "Shortcut: <b>&amp;</b>"],
    ["en", "overlay.shortcut", { hotkey: "{{hotkey}}" }, "Shortcut: {{hotkey}}"],
    ["en", "overlay.shortcut", { hotkey: "$&" }, "Shortcut: $&"],
    // A placeholder without a value stays visible rather than vanishing.
    ["en", "overlay.shortcut", undefined, "Shortcut: {{hotkey}}"],
    ["en", "overlay.shortcut", { hotkey: "" }, "Shortcut: "],
    // Unknown keys: the default when given, else the key itself.
    ["en", "errors.Device busy", { defaultValue: "Device busy" }, "Device busy"],
    ["fi", "errors.no_speech", { defaultValue: "no_speech" }, "Puhetta ei havaittu"],
    ["en", "settings.nothing.here", undefined, "settings.nothing.here"],
    // A section is not a text, and inherited names never resolve.
    ["en", "settings.tabs", undefined, "settings.tabs"],
    ["en", "constructor", undefined, "constructor"],
    ["en", "settings.__proto__", undefined, "settings.__proto__"],
    ["en", "settings.tabs.general.length", undefined, "settings.tabs.general.length"],
  ])("in %j, %s with %j gives %j", (code, key, options, expected) => {
    change_language(code);
    expect(t(key, options)).toBe(expected);
  });

  it.each(LANGUAGES)("in %s an error text without a key shows as given", (code) => {
    change_language(code);
    const message = "Failed to open stream: device busy";
    expect(t(`errors.${message}`, { defaultValue: message })).toBe(message);
  });
});

describe("language changes", () => {
  it("notifies listeners once per real change, until unsubscribed", () => {
    const listener = vi.fn();
    const unsubscribe = on_language_changed(listener);
    change_language("en");
    change_language("en");
    change_language("de");
    unsubscribe();
    change_language("fr");
    expect(listener.mock.calls).toEqual([["en"], ["de"]]);
  });

  it.each<[unknown, string]>([
    ["en", "en"],
    ["ru", "ru"],
    ["", "fr"],
    [null, "fr"],
    [undefined, "fr"],
    [3, "fr"],
  ])("a stored ui_language of %j leaves the page in %j", (value, expected) => {
    apply_ui_language(value);
    expect(current_language()).toBe(expected);
  });

  it("an empty ui_language does not switch back from another language", () => {
    change_language("sv");
    apply_ui_language("");
    expect(t("settings.save.saved")).toBe("Sparat");
  });
});
