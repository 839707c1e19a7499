import { describe, expect, it } from "vitest";

import {
  BACKGROUND_SWATCHES,
  OVERLAY_POSITIONS,
  SOUND_IDS,
  WAVE_COLORS,
  WAVE_EFFECTS,
} from "../../src/theme/choices";
import { LANGUAGES, TRANSLATIONS } from "../../src/translations";
import { hotkey_binding_text_key } from "../../src/views/settings/settings_model";

// Depth-first leaves as [key, text]; a non-text leaf is kept so the test can name it.
function leaves(node: unknown, prefix = ""): Array<[string, unknown]> {
  if (node === null || typeof node !== "object") return [[prefix, node]];
  return Object.entries(node).flatMap(([name, child]) =>
    leaves(child, prefix ? `${prefix}.${name}` : name),
  );
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
}

const french = leaves(TRANSLATIONS.fr);
const french_keys = french.map(([key]) => key);

const ERROR_CODES = [
  "recording_too_short",
  "no_speech",
  "internal_error",
  "clipboard_error",
  "mic_not_found",
  "mic_start_failed",
  "mic_unresponsive",
  "mic_access_denied",
  "audio_format_unsupported",
  "mic_config_error",
  "mic_disconnected",
  "session_expired",
  "access_denied",
  "rate_limited",
  "server_error",
  "network_timeout",
  "offline",
  "network_error",
  "parse_error",
  "hotkey_error",
];

describe("translation tables", () => {
  it("registers the ten languages in order", () => {
    expect(LANGUAGES).toEqual(["fr", "en", "es", "de", "it", "pt", "nl", "pl", "sv", "fi"]);
    expect(Object.keys(TRANSLATIONS)).toEqual([...LANGUAGES]);
  });

  it("French holds 170 keys in its sections", () => {
    expect(french_keys).toHaveLength(170);
    const count = (section: string) =>
      french_keys.filter((k) => k.startsWith(`${section}.`)).length;
    expect([count("errors"), count("overlay"), count("settings")]).toEqual([20, 6, 144]);
  });

  it.each(LANGUAGES)("%s has exactly the French keys, in order, each a non-empty text", (code) => {
    const table = leaves(TRANSLATIONS[code]);
    expect(table.map(([key]) => key)).toEqual(french_keys);
    for (const [key, text] of table) {
      expect(typeof text === "string" && text.trim() !== "", `${code} ${key}`).toBe(true);
    }
  });

  it.each(LANGUAGES)(
    "%s keeps each key's placeholders and adds no markup or line break",
    (code) => {
      const table = new Map(leaves(TRANSLATIONS[code]) as Array<[string, string]>);
      for (const [key, fr_text] of french as Array<[string, string]>) {
        const text = table.get(key)!;
        expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(fr_text));
        expect(text.replace(/\{\{\w+\}\}/g, ""), `${code} ${key}`).not.toMatch(/[{}<>\n]/);
      }
    },
  );

  it("only the keys that carry a value have placeholders", () => {
    const with_placeholders = (french as Array<[string, string]>)
      .filter(([, text]) => placeholders(text).length > 0)
      .map(([key, text]) => [key, placeholders(text)]);
    expect(with_placeholders).toEqual([
      ["overlay.shortcut", ["hotkey"]],
      ["settings.general.hotkeyBinding.gnome", ["command"]],
      ["settings.general.hotkeyBinding.sway", ["command"]],
      ["settings.general.hotkeyBinding.hyprland", ["command"]],
      ["settings.general.hotkeyBinding.other", ["command"]],
      ["settings.history.delete", ["count"]],
      ["settings.about.updateAvailable", ["version"]],
      ["settings.about.downloading", ["progress"]],
    ]);
  });

  it("has a key for every id from which a view builds one", () => {
    const built = [
      ...ERROR_CODES.map((code) => `errors.${code}`),
      ...["account", "general", "sequences", "appearance", "history", "about"].map(
        (tab) => `settings.tabs.${tab}`,
      ),
      ...SOUND_IDS.map((id) => `settings.sounds.${id}`),
      ...Object.keys(BACKGROUND_SWATCHES).map((id) => `settings.backgrounds.${id}`),
      ...Object.keys(WAVE_COLORS).map((id) => `settings.waveColors.${id}`),
      ...WAVE_EFFECTS.map((id) => `settings.effects.${id}`),
      ...OVERLAY_POSITIONS.flatMap((id) => [
        `settings.positions.${id}`,
        `settings.positions.${id}Desc`,
      ]),
      ...["gnome", "sway", "hyprland", ""].map((desktop) =>
        hotkey_binding_text_key({ desktop, command: "tavrik --toggle" }),
      ),
    ];
    expect(built.filter((key) => !french_keys.includes(key))).toEqual([]);
    expect(french_keys.filter((k) => k.startsWith("errors.")).sort()).toEqual(
      ERROR_CODES.map((c) => `errors.${c}`).sort(),
    );
  });

  it.each([
    [
      "errors.clipboard_error",
      "Erreur clipboard — texte non collé",
      "Clipboard error — text not pasted",
    ],
    ["overlay.copied", "Copié !", "Copied!"],
    ["overlay.shortcut", "Raccourci : {{hotkey}}", "Shortcut: {{hotkey}}"],
    ["settings.tabs.about", "À propos", "About"],
    [
      "settings.general.removeRepetitionsDesc",
      '"je je veux" devient "je veux"',
      '"I I want" becomes "I want"',
    ],
    ["settings.backgrounds.purple", "Prune", "Plum"],
    [
      "settings.sequences.step3",
      "Par exemple : Ctrl+A (sélectionner) → Ctrl+V (coller)",
      "For example: Ctrl+A (select all) → Ctrl+V (paste)",
    ],
    ["settings.about.downloading", "Téléchargement : {{progress}}%", "Downloading: {{progress}}%"],
  ])("%s reads exactly in French and English", (key, fr_text, en_text) => {
    const get = (code: "fr" | "en") => new Map(leaves(TRANSLATIONS[code])).get(key);
    expect([get("fr"), get("en")]).toEqual([fr_text, en_text]);
  });

  it.each(LANGUAGES)("%s tagline is a short phrase of three or four words", (code) => {
    const words = TRANSLATIONS[code].settings.about.tagline.split(/\s+/);
    expect(words.length).toBeGreaterThanOrEqual(3);
    expect(words.length).toBeLessThanOrEqual(4);
  });
});
