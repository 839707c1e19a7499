// @vitest-environment node
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { JSDOM } from "jsdom";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { build_page, page_html } from "../../build.mjs";

const html = page_html({
  script: "/assets/index-0badc0de.js",
  stylesheet: "/assets/index-12345678.css",
});

describe("index.html", () => {
  const document = new JSDOM(html).window.document;

  it("has the head the windows rely on, script before style sheet", () => {
    expect(html.startsWith("<!doctype html>")).toBe(true);
    expect(document.documentElement.lang).toBe("en");
    expect(document.characterSet).toBe("UTF-8");
    expect(document.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0",
    );
    expect(document.title).toBe("Tavrik");
    const tags = [...document.head.children].map((el) => el.tagName.toLowerCase());
    expect(tags).toEqual(["meta", "meta", "title", "style", "script", "link"]);
    const script = document.querySelector("script")!;
    expect([script.type, script.getAttribute("src"), script.hasAttribute("crossorigin")]).toEqual([
      "module",
      "/assets/index-0badc0de.js",
      true,
    ]);
    const link = document.querySelector("link")!;
    expect([link.rel, link.getAttribute("href"), link.hasAttribute("crossorigin")]).toEqual([
      "stylesheet",
      "/assets/index-12345678.css",
      true,
    ]);
  });

  it("has one style element, carrying the nonce placeholder, and no style attributes", () => {
    const styles = document.querySelectorAll("style");
    expect(styles).toHaveLength(1);
    expect(styles[0].getAttribute("nonce")).toBe("STYLE_NONCE_PLACEHOLDER");
    expect(html.split("STYLE_NONCE_PLACEHOLDER")).toHaveLength(2);
    expect(document.querySelectorAll("[style]")).toHaveLength(0);
  });

  it("holds an empty root followed by the French loader", () => {
    expect([...document.body.children].map((el) => el.id)).toEqual(["root", "initial-loader"]);
    expect(document.getElementById("root")!.childNodes).toHaveLength(0);
    const loader = document.getElementById("initial-loader")!;
    expect([...loader.children].map((el) => [el.className, el.textContent])).toEqual([
      ["spinner", ""],
      ["text", "Chargement..."],
    ]);
  });

  it("hides the loader as soon as the root has content, through the style sheet alone", () => {
    const { window } = new JSDOM(html, { pretendToBeVisual: true });
    const loader = window.document.getElementById("initial-loader")!;
    expect(window.getComputedStyle(loader).display).toBe("flex");
    window.document.getElementById("root")!.append(window.document.createElement("div"));
    expect(window.getComputedStyle(loader).display).toBe("none");
  });
});

describe("build_page", () => {
  let outdir: string;
  let built: { script: string; stylesheet: string };

  beforeAll(async () => {
    outdir = fs.mkdtempSync(path.join(os.tmpdir(), "tavrik-page-"));
    // A stale bundle from an earlier build must not survive.
    fs.mkdirSync(path.join(outdir, "assets"));
    fs.writeFileSync(path.join(outdir, "assets", "index-deadbeef.js"), "stale");
    built = await build_page(outdir);
  }, 60_000);

  afterAll(() => fs.rmSync(outdir, { recursive: true, force: true }));

  it("names the bundle and the style sheet after their content and links both", () => {
    const assets = fs.readdirSync(path.join(outdir, "assets")).sort();
    expect(assets).toEqual([built.script, built.stylesheet].sort());
    for (const name of assets) {
      const bytes = fs.readFileSync(path.join(outdir, "assets", name));
      const hash = createHash("sha256").update(bytes).digest("hex").slice(0, 8);
      expect(name).toMatch(/^index-[0-9a-f]{8}\.(js|css)$/);
      expect(name).toBe(`index-${hash}${path.extname(name)}`);
    }
    const index = fs.readFileSync(path.join(outdir, "index.html"), "utf8");
    expect(index).toBe(
      page_html({ script: `/assets/${built.script}`, stylesheet: `/assets/${built.stylesheet}` }),
    );
  });

  it("bundles one module with the translations and the style sheet's rules", () => {
    const js = fs.readFileSync(path.join(outdir, "assets", built.script), "utf8");
    const css = fs.readFileSync(path.join(outdir, "assets", built.stylesheet), "utf8");
    expect(js).toContain("Puhesanelu tehty helpoksi");
    expect(js).not.toMatch(/^\s*import\s/m);
    expect(css).toContain(".animate-spin");
    expect(css).toContain("::-webkit-scrollbar");
  });

  it("copies the media that exist beside the page", () => {
    const media = path.join(path.dirname(new URL(import.meta.url).pathname), "../../../assets");
    const expected = [
      ...["notification", "pop", "chime", "success", "lock"].map((id) => `sounds/${id}.mp3`),
      "logo.png",
      "icon.png",
      "icon-cyan.png",
    ].filter((file) => fs.existsSync(path.join(media, file)));
    for (const file of expected) {
      expect(
        fs.readFileSync(path.join(outdir, file)).equals(fs.readFileSync(path.join(media, file))),
        file,
      ).toBe(true);
    }
  });
});
