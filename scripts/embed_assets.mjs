#!/usr/bin/env node
// Turns the page's build output into a C++ source: every file Brotli-compressed under the key
// "/relative/path" with its MIME type, the SHA-256 hash token of the script bundle, and the pixels of
// the default window icon.
//
// Usage: node scripts/embed_assets.mjs <dist dir> <out.cpp> [--window-icon <32x32 RGBA png>]
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const STYLE_NONCE = 'STYLE_NONCE_PLACEHOLDER';

// The content types the shell answers with; keep in step with the files the page build writes.
const MIME_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.mp3': 'audio/mpeg',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
};

function fail(message) {
  console.error(`embed_assets: ${message}`);
  process.exit(1);
}

function parseArgs(argv) {
  const positional = [];
  let windowIcon = path.join(here, '..', 'assets', 'icons', 'icon-32.png');
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--window-icon') windowIcon = argv[++i];
    else positional.push(argv[i]);
  }
  if (positional.length !== 2) fail('usage: embed_assets.mjs <dist> <out.cpp> [--window-icon <png>]');
  return { dist: positional[0], out: positional[1], windowIcon };
}

function listFiles(root) {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) files.push(full);
    }
  };
  walk(root);
  return files;
}

// Gives every inline <style> element the nonce placeholder that each page response replaces.
export function addStyleNonce(html) {
  return html.replace(/<style\b([^>]*)>/gi, (tag, attrs) =>
    /\snonce\s*=/i.test(attrs) ? tag : `<style nonce="${STYLE_NONCE}"${attrs}>`,
  );
}

// Decodes an 8-bit RGBA, non-interlaced PNG (what rsvg-convert writes) into raw pixels.
export function decodeRgbaPng(bytes) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!bytes.subarray(0, 8).equals(signature)) throw new Error('not a PNG file');
  let width = 0;
  let height = 0;
  const idat = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      if (depth !== 8 || colour !== 6 || interlace !== 0) {
        throw new Error('only 8-bit RGBA non-interlaced PNG is supported');
      }
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = out.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? out.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? row[x - 4] : 0;
      const b = prev[x];
      const c = x >= 4 ? prev[x - 4] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`bad PNG filter ${filter}`);
      row[x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, pixels: out };
}

function cppString(text) {
  if (!/^[\x20-\x7e]*$/.test(text) || /["\\?]/.test(text)) fail(`unsupported character in ${text}`);
  return `"${text}"`;
}

function cppBytes(name, bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 24) {
    lines.push('    ' + Array.from(bytes.subarray(i, i + 24), (b) => `${b},`).join(''));
  }
  return `alignas(16) const unsigned char ${name}[] = {\n${lines.join('\n')}\n};\n`;
}

function main() {
  const { dist, out, windowIcon } = parseArgs(process.argv.slice(2));
  if (!fs.existsSync(path.join(dist, 'index.html'))) fail(`${dist} has no index.html`);

  const assets = listFiles(dist)
    .map((file) => {
      const key = '/' + path.relative(dist, file).split(path.sep).join('/');
      let bytes = fs.readFileSync(file);
      if (key.endsWith('.html')) bytes = Buffer.from(addStyleNonce(bytes.toString('utf8')));
      const mime = MIME_TYPES[path.extname(key).toLowerCase()] ?? 'application/octet-stream';
      return { key, bytes, mime };
    })
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));

  const bundles = assets.filter((a) => /^\/assets\/[^/]+\.js$/.test(a.key));
  if (bundles.length !== 1) fail(`expected one script bundle under assets/, found ${bundles.length}`);
  const scriptHash = `'sha256-${createHash('sha256').update(bundles[0].bytes).digest('base64')}'`;

  const icon = decodeRgbaPng(fs.readFileSync(windowIcon));
  if (icon.width !== 32 || icon.height !== 32) fail(`${windowIcon} is not 32 x 32`);

  let data = '';
  const entries = [];
  assets.forEach((asset, i) => {
    const compressed = zlib.brotliCompressSync(asset.bytes, {
      params: {
        [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
        [zlib.constants.BROTLI_PARAM_SIZE_HINT]: asset.bytes.length,
      },
    });
    data += cppBytes(`kData${i}`, compressed);
    entries.push(
      `    {${cppString(asset.key)}, ${cppString(asset.mime)}, kData${i}, ${asset.bytes.length}},`,
    );
  });

  const source = `// Generated by scripts/embed_assets.mjs from the page build; do not edit.
#include "context/asset_table.h"

namespace tavrik {
namespace {

${data}
constexpr AssetEntry kEntries[] = {
${entries.join('\n')}
};

constexpr PolicyHash kGlobalHashes[] = {
    {PolicyHash::Kind::kScript, ${cppString(scriptHash)}},
};

constexpr PageHashes kPageHashes[] = {
    {"/index.html", {}},
};

${cppBytes('kWindowIcon', icon.pixels)}
}  // namespace

const AssetTable& embedded_assets() {
  static const AssetTable table(kEntries, kGlobalHashes, kPageHashes);
  return table;
}

std::span<const unsigned char, kWindowIconBytes> embedded_window_icon() {
  return std::span<const unsigned char, kWindowIconBytes>(kWindowIcon, kWindowIconBytes);
}

}  // namespace tavrik
`;
  fs.mkdirSync(path.dirname(out), { recursive: true });
  // Write through a temporary file so an interrupted build never leaves half a source behind.
  fs.writeFileSync(out + '.tmp', source);
  fs.renameSync(out + '.tmp', out);
  const raw = assets.reduce((n, a) => n + a.bytes.length, 0);
  console.log(`embed_assets: ${assets.length} files, ${raw} bytes, script hash ${scriptHash}`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
