// Renders every view in Chromium under the page's real security policy, with a scripted stand-in
// for the shell's bridge: no policy violation, no console error, the texts in French and English.
// Writes a PNG of each overlay phase and each settings tab to the build folder's screenshots/.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { CHROMIUM, CHROMIUM_FLAGS } from "./chromium.mjs";
import { start_page_server } from "./page_server.mjs";
import { patient } from "../patience.mjs";
import { install_shell } from "./stand_in_shell.mjs";

const FLAGS = [...CHROMIUM_FLAGS, "--font-render-hinting=none"];
const SCREENSHOTS =
  process.env.TAVRIK_SCREENSHOT_DIR ??
  fileURLToPath(new URL("../../../build/screenshots", import.meta.url));

// The native side as the page meets it. `failing` lists commands that answer with an error.
const NATIVE = {
  // A complete record as the native side stores it (the native reader is held to it).
  settings: JSON.parse(fs.readFileSync(new URL("./native_settings.json", import.meta.url))),
  microphones: [
    { id: "alsa_input.usb-Blue_Yeti", name: "Blue Yeti USB Microphone", is_default: true },
    { id: "alsa_input.pci-analog", name: "Built-in Audio Analog Stereo", is_default: false },
  ],
  history: [
    {
      id: "0",
      timestamp: "2026-12-16T18:42:10+01:00",
      text: "Can we move the design review to Thursday afternoon? I still need the mock-ups from the team.",
      mode: "cloud",
    },
    {
      id: "1",
      timestamp: "2026-12-16T11:05:33+01:00",
      text: "Bonjour à tous, voici le compte rendu de la réunion de ce matin. Les trois points principaux sont la feuille de route, le budget du premier trimestre et le recrutement.",
      mode: "cloud",
    },
    {
      id: "2",
      timestamp: "2026-12-15T09:12:04+01:00",
      text: "Rappeler le fournisseur pour la livraison <b>urgente</b>.",
      mode: "cloud",
    },
  ],
  keys: ["V", "C", "X", "A", "Z", "Y", "S", "Enter", "Tab", "Space", "End", "Home", "Delete"],
  modifiers: ["Ctrl", "Shift", "Alt", "Win"],
  presets: [
    { name: "Coller (Ctrl+V)", steps: [{ modifiers: ["Ctrl"], key: "V" }] },
    {
      name: "Remplacer tout (Ctrl+A, Ctrl+V)",
      steps: [
        { modifiers: ["Ctrl"], key: "A" },
        { modifiers: ["Ctrl"], key: "V" },
      ],
    },
    {
      name: "Effacer et coller (Ctrl+A, Suppr, Ctrl+V)",
      steps: [
        { modifiers: ["Ctrl"], key: "A" },
        { modifiers: [], key: "Delete" },
        { modifiers: ["Ctrl"], key: "V" },
      ],
    },
    {
      name: "Ajouter en fin (End, Ctrl+V)",
      steps: [
        { modifiers: [], key: "End" },
        { modifiers: ["Ctrl"], key: "V" },
      ],
    },
    {
      name: "Nouvelle ligne + coller (End, Enter, Ctrl+V)",
      steps: [
        { modifiers: [], key: "End" },
        { modifiers: [], key: "Enter" },
        { modifiers: ["Ctrl"], key: "V" },
      ],
    },
  ],
  auth: { is_authenticated: false, user: null },
  hardware_id: "3f9a2c7be41d08a6c5f2e9b1d7a4c3e8f0b6a2d9c8e7f1a3b5c4d6e8f0a1b2c3",
  remote_config: {
    maintenance: false,
    min_version: "1.0.0",
    message: "Maintenance <b>planned</b> Sunday 02:00–03:00 UTC.",
    version_ok: true,
  },
  version: "1.0.0",
};

let server;
let browser;

before(async () => {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  server = await start_page_server();
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// One browser context per window, sized like the window, at the display's pixel ratio `scale`.
async function open_window({ label, language, native = NATIVE, failing = [], size, scale = 1 }) {
  // History dates show in the system's zone; pin one so the dates read the same everywhere.
  const context = await browser.newContext({
    viewport: size,
    deviceScaleFactor: scale,
    timezoneId: "Europe/Paris",
  });
  context.setDefaultTimeout(patient(30_000));
  const page = await context.newPage();
  page.on("close", () => context.close().catch(() => {}));
  const errors = [];
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  // The overlay's timer counts from the wall clock; a fixed start keeps the pictures stable.
  await page.clock.install({ time: new Date("2026-12-17T10:00:00Z") });
  const scripted = { ...native, settings: { ...native.settings, ui_language: language } };
  await page.addInitScript(install_shell, { label, native: scripted, failing });
  await page.goto(`http://127.0.0.1:${server.port}/index.html`);
  return { page, errors };
}

// Events reach a view only once its listeners are registered.
function listening(page, events) {
  return page.waitForFunction(
    (names) =>
      names.every((name) =>
        window.__calls.some((c) => c.cmd === "plugin:event|listen" && c.args.event === name),
      ),
    events,
  );
}

const OVERLAY_EVENTS = [
  "audio-level",
  "recording-state",
  "recording-error",
  "show-startup-message",
  "overlay-settings-updated",
];

async function state_of(page) {
  return page.evaluate(() => ({
    violations: window.__violations,
    calls: window.__calls.map((call) => call.cmd),
  }));
}

async function assert_clean(page, errors) {
  const { violations } = await state_of(page);
  assert.deepEqual(violations, [], "policy violations");
  assert.deepEqual(errors, [], "console errors");
}

async function visible_text(page) {
  return page.evaluate(() => document.body.innerText);
}

async function shot(page, name, options = {}) {
  // No pointer left hovering over what was clicked last.
  await page.mouse.move(0, 0);
  return page.screenshot({
    path: path.join(SCREENSHOTS, `${name}.png`),
    animations: "disabled",
    ...options,
  });
}

// ---- Overlay ----

const OVERLAY_TEXTS = {
  fr: {
    startup: "Raccourci : Ctrl+Shift+Space",
    sending: "Envoi...",
    done: "Copié !",
    error: "Aucune parole détectée",
    validate: "Valider et transcrire",
    cancel: "Annuler l'enregistrement",
  },
  en: {
    startup: "Shortcut: Ctrl+Shift+Space",
    sending: "Sending...",
    done: "Copied!",
    error: "No speech detected",
    validate: "Validate and transcribe",
    cancel: "Cancel recording",
  },
};

for (const language of ["fr", "en"]) {
  describe(`overlay in ${language}`, { timeout: patient(120_000) }, () => {
    it("shows every phase, clean under the policy", async () => {
      const texts = OVERLAY_TEXTS[language];
      const { page, errors } = await open_window({
        label: "overlay",
        language,
        size: { width: 220, height: 80 },
        scale: 2,
      });
      const capture = (phase) =>
        shot(page, `overlay-${phase}-${language}`, { omitBackground: true });
      await page.waitForFunction(
        (text) => document.querySelector(".overlay-shortcut")?.textContent === text,
        texts.startup,
      );
      await listening(page, OVERLAY_EVENTS);
      await page.evaluate(() => window.__emit("show-startup-message", "Ctrl+Shift+Space"));
      assert.match(await visible_text(page), /TAVRIK/);
      await capture("startup");

      // From here only runFor moves the page's clock: the timer must not see the machine's load.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await page.evaluate(() => window.__emit("recording-state", "recording"));
      await page.waitForSelector("canvas.waveform");
      // Speech for a few seconds: levels arrive on every third audio block.
      for (let i = 0; i < 20; i++) {
        await page.evaluate(
          (v) => window.__emit("audio-level", v),
          0.02 + 0.03 * Math.abs(Math.sin(i)),
        );
        await page.clock.runFor(350);
      }
      await page.clock.runFor(100);
      assert.match(await page.textContent(".overlay-timer-text"), /^00:0[7-9]$/);
      const canvas = await page.evaluate(() => {
        const c = document.querySelector("canvas.waveform");
        const rect = c.getBoundingClientRect();
        const pixels = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let painted = 0;
        for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) painted++;
        return { width: c.width, css: rect.width, painted };
      });
      assert.equal(canvas.width, canvas.css * 2, "the canvas is drawn at the pixel ratio");
      assert.ok(canvas.painted > 100, "the wave is drawn");
      assert.equal(await page.getAttribute(".overlay-validate", "title"), texts.validate);
      assert.equal(await page.getAttribute(".overlay-cancel", "title"), texts.cancel);
      await capture("recording");

      await page.evaluate(() => window.__emit("recording-state", "sending"));
      assert.equal(await page.textContent(".overlay-status"), texts.sending);
      assert.equal(await page.locator(".overlay-timer").count(), 0);
      await capture("sending");

      await page.evaluate(() => window.__emit("recording-state", "done"));
      assert.equal(await page.textContent(".overlay-status"), texts.done);
      await capture("done");

      await page.evaluate(() => window.__emit("recording-error", "no_speech"));
      assert.equal(await page.textContent(".overlay-error-text"), texts.error);
      await capture("error");

      await assert_clean(page, errors);
      await page.close();
    });
  });
}

const ERROR_CODES = [
  "network_timeout",
  "offline",
  "network_error",
  "access_denied",
  "session_expired",
  "rate_limited",
  "server_error",
  "parse_error",
  "internal_error",
  "no_speech",
  "clipboard_error",
  "hotkey_error",
  "recording_too_short",
  "mic_not_found",
  "mic_config_error",
  "audio_format_unsupported",
  "mic_access_denied",
  "mic_start_failed",
  "mic_unresponsive",
  "mic_disconnected",
];

const PAGE_LANGUAGES = fs
  .readdirSync(new URL("../../src/translations/", import.meta.url))
  .filter((name) => /^[a-z]{2}\.ts$/.test(name))
  .map((name) => name.slice(0, 2));

describe("overlay error line", { timeout: patient(240_000) }, () => {
  it("shows every error message whole inside the window, in every language", async () => {
    const cut = [];
    for (const language of PAGE_LANGUAGES) {
      const { page, errors } = await open_window({
        label: "overlay",
        language,
        size: { width: 220, height: 80 },
      });
      await listening(page, OVERLAY_EVENTS);
      for (const code of ERROR_CODES) {
        await page.evaluate((c) => window.__emit("recording-error", c), code);
        const seen = await page.evaluate(() => {
          const text = document.querySelector(".overlay-error-text");
          const bar = document.querySelector(".overlay-bar").getBoundingClientRect();
          return {
            text: text.textContent,
            clipped: text.scrollHeight > text.clientHeight || text.scrollWidth > text.clientWidth,
            outside:
              bar.left < 0 || bar.top < 0 || bar.right > innerWidth || bar.bottom > innerHeight,
          };
        });
        if (seen.text === code || seen.clipped || seen.outside)
          cut.push({ language, code, ...seen });
      }
      await assert_clean(page, errors);
      await page.close();
    }
    assert.ok(PAGE_LANGUAGES.length >= 2, PAGE_LANGUAGES.join());
    assert.deepEqual(cut, []);
  });
});

describe("overlay look", { timeout: patient(60_000) }, () => {
  it("draws each wave effect in its colours", async () => {
    const { page, errors } = await open_window({
      label: "overlay",
      language: "en",
      size: { width: 220, height: 80 },
      scale: 2,
    });
    await listening(page, OVERLAY_EVENTS);
    await page.evaluate(() => window.__emit("recording-state", "recording"));
    for (const [effect, bg, wave] of [
      ["glow", "midnight", "lime"],
      ["dots", "navy", "pink"],
      ["bars", "forest", "yellow"],
      ["mirror", "light", "purple"],
      ["pulse", "teal", "white"],
    ]) {
      await page.evaluate((look) => window.__emit("overlay-settings-updated", look), {
        overlay_bg: bg,
        wave_color: wave,
        wave_effect: effect,
        show_timer: true,
        overlay_position: "center",
        ui_language: "en",
      });
      await page.evaluate(() => window.__emit("audio-level", 0.06));
      await page.clock.runFor(1200);
      await shot(page, `overlay-effect-${effect}`, { omitBackground: true });
    }
    await assert_clean(page, errors);
    await page.close();
  });
});

// ---- Settings ----

// A few texts per tab that a user must see, by language.
const TAB_TEXTS = {
  account: {
    fr: ["Mode anonyme", "Créer un compte", "Se connecter", "Informations appareil", "3f9a2c7b..."],
    en: ["Anonymous mode", "Create an account", "Log in", "Device information", "3f9a2c7b..."],
  },
  general: {
    fr: [
      "Microphone",
      "Blue Yeti USB Microphone (défaut)",
      "Raccourcis clavier",
      "Ctrl+Shift+Space",
      "Modifier",
      "Langue de l'interface",
      "Formatage du texte",
      "euh",
    ],
    en: [
      "Microphone",
      "Blue Yeti USB Microphone (default)",
      "Keyboard shortcuts",
      "Ctrl+Shift+Space",
      "Change",
      "Interface language",
      "Text formatting",
      "euh",
    ],
  },
  sequences: {
    fr: [
      "Séquence de touches",
      "Modèles prédéfinis",
      "Coller (Ctrl+V)",
      "Séquence actuelle",
      "Ctrl+A",
      "Délai entre les étapes",
      "50ms",
      "Tester (2s)",
      "Comment ça marche",
    ],
    en: [
      "Key sequence",
      "Preset templates",
      "Coller (Ctrl+V)",
      "Current sequence",
      "Ctrl+A",
      "Delay between steps",
      "50ms",
      "Test (2s)",
      "How it works",
    ],
  },
  appearance: {
    fr: [
      "Son de notification",
      "70%",
      "Afficher le timer",
      "Position de l'overlay",
      "Centré en bas de l'écran",
      "Fond de l'overlay",
      "Couleur de l'onde",
      "Effet de l'onde",
      "Néon",
      "Aperçu",
      "00:05",
    ],
    en: [
      "Notification sound",
      "70%",
      "Show timer",
      "Overlay position",
      "Centered at the bottom of the screen",
      "Overlay background",
      "Wave color",
      "Wave effect",
      "Neon",
      "Preview",
      "00:05",
    ],
  },
  history: {
    fr: [
      "Sauvegarder l'historique",
      "Tout sélectionner",
      "Can we move the design review",
      "16/12/2026 18:42",
      "<b>urgente</b>",
    ],
    en: [
      "Save history",
      "Select all",
      "Can we move the design review",
      "12/16/2026",
      "<b>urgente</b>",
    ],
  },
  about: {
    fr: [
      "Tavrik",
      "Version 1.0.0",
      "Mises à jour",
      "Vérifier les mises à jour",
      "Liens",
      "Site web",
      "Politique de confidentialité",
    ],
    en: [
      "Tavrik",
      "Version 1.0.0",
      "Updates",
      "Check for updates",
      "Links",
      "Website",
      "Privacy policy",
    ],
  },
};

const TAB_TITLES = {
  fr: {
    account: "Compte",
    general: "Général",
    sequences: "Séquences",
    appearance: "Apparence",
    history: "Historique",
    about: "À propos",
  },
  en: {
    account: "Account",
    general: "General",
    sequences: "Sequences",
    appearance: "Appearance",
    history: "History",
    about: "About",
  },
};

for (const language of ["fr", "en"]) {
  describe(`settings window in ${language}`, { timeout: patient(120_000) }, () => {
    it("shows each tab with its texts, clean under the policy", async () => {
      const { page, errors } = await open_window({
        label: "settings",
        language,
        size: { width: 900, height: 940 },
      });
      await page.waitForSelector(".settings-frame");
      for (const tab of Object.keys(TAB_TEXTS)) {
        await page.click(`.tab-button[data-tab="${tab}"]`);
        await page.waitForFunction(
          (title) => document.querySelector(".content-title")?.textContent === title,
          TAB_TITLES[language][tab],
        );
        const text = await visible_text(page);
        for (const expected of TAB_TEXTS[tab][language]) {
          assert.ok(
            text.includes(expected),
            `${tab} (${language}) shows ${JSON.stringify(expected)}`,
          );
        }
        await shot(page, `settings-${tab}-${language}`);
      }
      // The remote message stays text: its markup is shown, never made into elements.
      await page.click('.tab-button[data-tab="account"]');
      assert.equal(await page.textContent(".banner-message"), NATIVE.remote_config.message);
      assert.equal(await page.locator(".banner-message b").count(), 0);
      await assert_clean(page, errors);
      await page.close();
    });
  });
}

// Desktops that give applications no global shortcut: the hotkeys card says how to bind the
// command instead, in that desktop's own terms.
const BINDING_TEXTS = {
  fr: {
    desktop: "sway",
    text: "Sway ne donne pas de raccourci global aux applications : ajoutez « bindsym --no-repeat F9 exec '/home/léa/Mes programmes/tavrik' --toggle » à sa configuration.",
  },
  en: {
    desktop: "gnome",
    text: "This desktop gives applications no global shortcut: in Settings → Keyboard → Custom Shortcuts, bind a key to the command '/home/léa/Mes programmes/tavrik' --toggle.",
  },
};

for (const [language, { desktop, text }] of Object.entries(BINDING_TEXTS)) {
  describe(`hotkey binding in ${language}`, { timeout: patient(120_000) }, () => {
    it("tells how to bind the toggle command on that desktop", async () => {
      const { page, errors } = await open_window({
        label: "settings",
        language,
        native: {
          ...NATIVE,
          hotkey_binding: { desktop, command: "'/home/léa/Mes programmes/tavrik' --toggle" },
        },
        size: { width: 900, height: 940 },
      });
      await page.waitForSelector(".hotkey-binding");
      assert.equal(await page.textContent(".hotkey-binding"), text);
      await shot(page, `settings-general-hotkey-binding-${language}`);
      await assert_clean(page, errors);
      await page.close();
    });
  });
}

describe("settings window states", { timeout: patient(120_000) }, () => {
  it("pictures a capture, a save, a sign-in error, a signed-in user and an update in progress", async () => {
    const { page, errors } = await open_window({
      label: "settings",
      language: "en",
      native: {
        ...NATIVE,
        auth: { is_authenticated: true, user: { id: "u1", email: "studio.user@example.com" } },
      },
      size: { width: 900, height: 940 },
    });
    await page.waitForSelector(".settings-frame");
    await listening(page, ["update-status", "history-updated", "auth-state-changed", "auth-error"]);
    await page.click('.hotkey-row[data-kind="record"] .hotkey-button');
    await page.waitForFunction(() => document.querySelector(".hotkey-field.capturing") !== null);
    await shot(page, "settings-general-capturing-en");
    await page.keyboard.press("Control+Alt+KeyD");
    await page.waitForFunction(
      () =>
        document.querySelector('.hotkey-row[data-kind="record"] .hotkey-field')?.textContent ===
        "Ctrl+Alt+D",
    );
    await page.clock.runFor(600);
    await page.waitForFunction(
      () => document.querySelector('.save-status[data-status="saved"]') !== null,
    );
    await shot(page, "settings-general-saved-en");
    const saves = await page.evaluate(() =>
      window.__calls
        .filter((call) => call.cmd === "save_settings")
        .map((call) => call.args.settings.hotkey),
    );
    assert.deepEqual(saves, ["Ctrl+Alt+D"]);

    await page.click('.tab-button[data-tab="account"]');
    await page.evaluate(() => window.__emit("auth-error", "state mismatch"));
    await page.waitForSelector(".banner-error");
    assert.match(await visible_text(page), /studio\.user/);
    await shot(page, "settings-account-signed-in-error-en");

    await page.click('.tab-button[data-tab="about"]');
    await page.evaluate(() =>
      window.__emit("update-status", {
        status: "downloading",
        version: "1.1.0",
        current_version: "1.0.0",
        progress: 42.5,
        error: null,
      }),
    );
    assert.equal(await page.textContent(".status-text"), "Downloading: 43%");
    await shot(page, "settings-about-downloading-en");

    // "Auth error:" is the one console error this scenario provokes on purpose.
    assert.deepEqual(
      errors.filter((line) => !line.startsWith("Auth error:")),
      [],
    );
    assert.deepEqual((await state_of(page)).violations, []);
    await page.close();
  });

  it("works from the keyboard alone: a hotkey capture and a history deletion", async () => {
    const { page, errors } = await open_window({
      label: "settings",
      language: "en",
      size: { width: 900, height: 940 },
    });
    await page.waitForSelector(".settings-frame");
    const focused = () =>
      page.evaluate(() => {
        const element = document.activeElement;
        return `${element.className} ${element.closest(".hotkey-row")?.dataset.kind ?? ""}`.trim();
      });

    // The capture disables its button; once a key is taken the focus is back on it.
    await page.focus('.hotkey-row[data-kind="record"] .hotkey-button');
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".hotkey-field.capturing") !== null);
    await page.keyboard.press("F8");
    await page.waitForFunction(() => document.querySelector(".hotkey-field.capturing") === null);
    assert.equal(await focused(), "hotkey-button record");

    await page.focus('.tab-button[data-tab="history"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector(".history-entry");
    // Tab through the controls before the list to its first entry.
    for (let i = 0; i < 12 && (await focused()) !== "history-entry"; i++) {
      await page.keyboard.press("Tab");
    }
    assert.equal(await focused(), "history-entry");
    await page.keyboard.press("Space");
    await page.keyboard.press("Tab"); // its copy button
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    // The page renders the selection after the key's task.
    const checked = () =>
      page.$$eval(".history-entry", (entries) =>
        entries.map((entry) => entry.getAttribute("aria-checked")).join(" "),
      );
    await page.waitForFunction(() => document.querySelector(".button-danger") !== null);
    assert.equal(await checked(), "true true false");
    await page.focus(".button-danger");
    await page.keyboard.press("Enter");
    await page.waitForFunction(
      () => window.__calls.filter((call) => call.cmd === "delete_history_entry").length === 2,
    );
    await assert_clean(page, errors);
    await page.close();
  });

  it("keeps working when every command fails", async () => {
    const failing = Object.keys({
      get_settings: 1,
      get_hotkey_binding: 1,
      list_microphones: 1,
      get_history: 1,
      get_hardware_id: 1,
      get_remote_config: 1,
      get_available_keys: 1,
      get_available_modifiers: 1,
      get_preset_sequences: 1,
      get_auth_state: 1,
      get_current_version: 1,
      save_settings: 1,
    });
    const { page, errors } = await open_window({
      label: "settings",
      language: "en",
      failing,
      size: { width: 900, height: 940 },
    });
    await page.waitForSelector(".settings-frame");
    // Start values, in French (the stored language never arrived).
    assert.equal(await page.textContent(".content-title"), "Général");
    await page.click('.tab-button[data-tab="sequences"]');
    assert.match(await visible_text(page), /Ctrl\+V/);
    await page.click('.tab-button[data-tab="account"]');
    assert.match(await visible_text(page), /Chargement\.\.\./);
    await page.click('.tab-button[data-tab="appearance"]');
    await page.click('.effect-button[data-id="bars"]');
    await page.clock.runFor(600);
    // No load ever succeeded, so nothing may be written over the stored settings.
    const saves = await page.evaluate(
      () => window.__calls.filter((c) => c.cmd === "save_settings").length,
    );
    assert.equal(saves, 0);
    for (const line of errors)
      assert.match(
        line,
        /^(Failed to load auth state:|Failed to get current version:|Failed to save settings:)/,
      );
    assert.deepEqual((await state_of(page)).violations, []);
    await page.close();
  });
});
