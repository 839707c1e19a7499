// Loads the page in Chromium from a server that answers with the real completed policy, with a
// stand-in for the shell's injected bridge, and checks what a window shows at start.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { CHROMIUM, CHROMIUM_FLAGS } from "./chromium.mjs";
import { start_page_server } from "./page_server.mjs";
import { patient } from "../patience.mjs";
import { install_shell } from "./stand_in_shell.mjs";

let server;
let profile;
let context;

before(async () => {
  server = await start_page_server();
  console.log(`# page served by ${server.source} on port ${server.port}`);
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "tavrik-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  context.setDefaultTimeout(patient(30_000));
});

after(async () => {
  await context?.close();
  await server?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

// Opens the page as a window labelled `label` would and waits for `ready` (a page function).
async function open_window(label, settings, ready) {
  const page = await context.newPage();
  const console_errors = [];
  page.on("console", (message) => {
    if (message.type() === "error") console_errors.push(message.text());
  });
  page.on("pageerror", (error) => console_errors.push(String(error)));
  await page.addInitScript(install_shell, { label, native: { settings } });
  const response = await page.goto(`http://127.0.0.1:${server.port}/index.html`);
  await page.waitForFunction(ready, null, { timeout: patient(15_000) });
  const state = await page.evaluate(() => ({
    violations: window.__violations,
    calls: window.__calls.map((call) => call.cmd),
    loader: getComputedStyle(document.getElementById("initial-loader")).display,
    root: document.getElementById("root").innerHTML,
  }));
  return { page, response, console_errors, ...state };
}

function assert_clean(window_state) {
  assert.deepEqual(window_state.violations, [], "policy violations");
  assert.deepEqual(window_state.console_errors, [], "console errors");
  assert.equal(window_state.loader, "none", "the loader is hidden");
}

describe("the page under its security policy", { timeout: patient(120_000) }, () => {
  it("is served with a policy that carries a style nonce and the bundle hash", async () => {
    const { page, response } = await open_window(
      "overlay",
      {},
      () => document.readyState === "complete",
    );
    const policy = response.headers()["content-security-policy"];
    assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);
    assert.match(policy, /style-src 'self' 'unsafe-inline' 'nonce-\d+'/);
    const nonce = /'nonce-(\d+)'/.exec(policy)[1];
    assert.equal(await page.evaluate(() => document.querySelector("style").nonce), nonce);
    await page.close();
  });

  it("in the settings window mounts the settings view in the stored language", async () => {
    const shown = await open_window(
      "settings",
      { ui_language: "en", hotkey: "F9" },
      () => document.querySelector(".settings-view .content-title")?.textContent === "General",
    );
    assert_clean(shown);
    assert.equal(shown.calls[0], "get_settings");
    assert.equal(await shown.page.locator(".overlay-view").count(), 0);
    await shown.page.close();
  });

  it("in the overlay window mounts the overlay view, transparent, and asks for the settings", async () => {
    const shown = await open_window(
      "overlay",
      { ui_language: "de", overlay_position: "cursor" },
      () => document.querySelector(".overlay-view")?.dataset.position === "cursor",
    );
    assert_clean(shown);
    assert.deepEqual(
      shown.calls.filter((cmd) => !cmd.startsWith("plugin:")),
      ["get_settings"],
    );
    assert.equal(await shown.page.locator(".settings-view").count(), 0);
    const backgrounds = await shown.page.evaluate(() =>
      [
        document.documentElement,
        document.body,
        document.getElementById("root"),
        document.querySelector(".overlay-view"),
      ].map((el) => getComputedStyle(el).backgroundColor),
    );
    assert.deepEqual(backgrounds, Array(4).fill("rgba(0, 0, 0, 0)"));
    await shown.page.close();
  });

  it("in a window labelled history shows the overlay view", async () => {
    const shown = await open_window(
      "history",
      {},
      () => document.querySelector(".overlay-view") !== null,
    );
    assert_clean(shown);
    await shown.page.close();
  });

  it("without the shell's bridge keeps only the transparent placeholder", async () => {
    const shown = await open_window(
      null,
      null,
      () => document.getElementById("root").children.length > 0,
    );
    // The page chooses its view right after it looks for the bridge; a wrong choice would be
    // rendered by the next task.
    await shown.page.waitForFunction(() => window.__bridge_lookups > 0);
    await shown.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert_clean(shown);
    assert.equal(
      await shown.page.evaluate(() => document.getElementById("root").innerHTML),
      '<div class="w-full h-full bg-transparent"></div>',
    );
    await shown.page.close();
  });

  it("reaches its own media under the policy", async () => {
    const shown = await open_window(
      "overlay",
      {},
      () => document.querySelector(".overlay-view") !== null,
    );
    const answers = await shown.page.evaluate(async () => {
      const fetched = await Promise.all(
        ["/sounds/pop.mp3", "/logo.png"].map(async (url) => {
          const response = await fetch(url);
          return [
            url,
            response.headers.get("content-type"),
            (await response.arrayBuffer()).byteLength > 0,
          ];
        }),
      );
      return fetched;
    });
    assert.deepEqual(answers, [
      ["/sounds/pop.mp3", "audio/mpeg", true],
      ["/logo.png", "image/png", true],
    ]);
    await shown.page.close();
  });

  it("the policy is in force: a style attribute is refused and reported", async () => {
    // Guards the checks above: were the policy not applied, "no violation" would prove nothing.
    const shown = await open_window(
      "overlay",
      {},
      () => document.querySelector(".overlay-view") !== null,
    );
    await shown.page.evaluate(() => document.body.setAttribute("style", "color: red"));
    await shown.page.waitForFunction(() => window.__violations.length > 0, null, {
      timeout: patient(5_000),
    });
    const violations = await shown.page.evaluate(() => window.__violations);
    assert.match(violations[0], /^style-src-attr /);
    await shown.page.close();
  });
});
