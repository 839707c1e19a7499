#!/usr/bin/env node
// Builds the page into <outdir>: index.html, assets/index-<hash>.js and .css, the sounds and the
// images. Usage: node ui/build.mjs <outdir>   (any working directory)
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import * as esbuild from "esbuild";

// The page both windows load. Its one inline style element carries the nonce placeholder that the
// shell replaces on every response. The page has no style attributes: under a nonce-bearing
// style-src the web view refuses them (and reports each one), and the rules below already make
// every ancestor of the views transparent.
export const STYLE_NONCE_PLACEHOLDER = "STYLE_NONCE_PLACEHOLDER";

const INLINE_STYLE = `
      html, body, #root { background: transparent !important; margin: 0; padding: 0; }
      #initial-loader {
        position: fixed; inset: 0; background: #0f0d1a; display: flex; flex-direction: column;
        align-items: center; justify-content: center; z-index: 9999;
      }
      #initial-loader .spinner {
        width: 32px; height: 32px; border: 2px solid #67e8f9; border-top-color: transparent;
        border-radius: 50%; animation: spin 1s linear infinite; margin-bottom: 12px;
      }
      #initial-loader .text { color: #a0a0b0; font-family: system-ui, -apple-system, sans-serif; font-size: 14px; }
      @keyframes spin { to { transform: rotate(360deg); } }
      #root:not(:empty) ~ #initial-loader { display: none; }
    `;

/** index.html for a bundle at `script` and a style sheet at `stylesheet` (absolute paths). */
export function page_html({ script, stylesheet }) {
  return `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Tavrik</title>
    <style nonce="${STYLE_NONCE_PLACEHOLDER}">${INLINE_STYLE}</style>
    <script type="module" crossorigin src="${script}"></script>
    <link rel="stylesheet" crossorigin href="${stylesheet}" />
  </head>
  <body>
    <div id="root"></div>
    <div id="initial-loader"><div class="spinner"></div><div class="text">Chargement...</div></div>
  </body>
</html>
`;
}

const UI_DIR = path.dirname(fileURLToPath(import.meta.url));
const MEDIA_DIR = path.join(UI_DIR, "..", "assets");
const SOUNDS = ["notification", "pop", "chime", "success", "lock"];
const IMAGES = ["logo.png", "icon.png", "icon-cyan.png"];

// The web site the Account and About tabs open; `open_url` accepts https only.
export function website_url(env = process.env) {
  const url = env.TAVRIK_WEBSITE_URL || "https://tavrik.app";
  if (!url.startsWith("https://") || url.endsWith("/"))
    throw new Error(`TAVRIK_WEBSITE_URL must be https without a trailing "/": ${url}`);
  return url;
}

function content_name(stem, bytes, extension) {
  const hash = createHash("sha256").update(bytes).digest("hex").slice(0, 8);
  return `${stem}-${hash}${extension}`;
}

async function bundle() {
  const result = await esbuild.build({
    absWorkingDir: UI_DIR,
    entryPoints: ["src/main.tsx"],
    bundle: true,
    format: "esm",
    minify: true,
    target: "es2022",
    jsx: "automatic",
    jsxImportSource: "preact",
    legalComments: "none",
    define: { __TAVRIK_WEBSITE_URL__: JSON.stringify(website_url()) },
    outdir: "out",
    write: false,
    logLevel: "warning",
  });
  const pick = (extension) => {
    const files = result.outputFiles.filter((file) => file.path.endsWith(extension));
    if (files.length !== 1)
      throw new Error(`expected one ${extension} output, got ${files.length}`);
    return files[0].contents;
  };
  return { js: pick(".js"), css: pick(".css") };
}

// Media comes from the repository's assets folder; a file that is not there yet is reported and
// left out rather than failing the page build.
function copy_media(outdir) {
  const copies = [
    ...SOUNDS.map((id) => [path.join("sounds", `${id}.mp3`), path.join("sounds", `${id}.mp3`)]),
    ...IMAGES.map((name) => [name, name]),
  ];
  for (const [from, to] of copies) {
    const source = path.join(MEDIA_DIR, from);
    if (!fs.existsSync(source)) {
      console.warn(`build: media file missing, not copied: assets/${from}`);
      continue;
    }
    fs.mkdirSync(path.dirname(path.join(outdir, to)), { recursive: true });
    fs.copyFileSync(source, path.join(outdir, to));
  }
}

export async function build_page(outdir) {
  const { js, css } = await bundle();
  const script = content_name("index", js, ".js");
  const stylesheet = content_name("index", css, ".css");

  // Start from an empty assets folder so stale bundles never reach the embedded table.
  fs.rmSync(path.join(outdir, "assets"), { recursive: true, force: true });
  fs.mkdirSync(path.join(outdir, "assets"), { recursive: true });
  fs.writeFileSync(path.join(outdir, "assets", script), js);
  fs.writeFileSync(path.join(outdir, "assets", stylesheet), css);
  fs.writeFileSync(
    path.join(outdir, "index.html"),
    page_html({ script: `/assets/${script}`, stylesheet: `/assets/${stylesheet}` }),
  );
  copy_media(outdir);
  return { script, stylesheet };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const outdir = process.argv[2];
  if (!outdir) {
    console.error("usage: node build.mjs <outdir>");
    process.exit(2);
  }
  build_page(path.resolve(outdir)).then(
    ({ script, stylesheet }) => console.log(`built ${outdir}: ${script}, ${stylesheet}`),
    (error) => {
      console.error(error instanceof Error ? error.message : error);
      process.exit(1);
    },
  );
}
