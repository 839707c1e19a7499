// Serves a page build folder the way the shell serves the embedded table, under the same completed
// policy, for running the browser test before a native build exists. The real test run uses the
// asset_server program instead.
import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob:; font-src 'self' data:; " +
  "connect-src 'self' ipc: ipc://localhost https://api.tavrik.app";

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".mp3": "audio/mpeg",
  ".png": "image/png",
};

function complete_policy(script_hash, nonce) {
  return POLICY.replace("script-src 'self'", `script-src 'self' ${script_hash}`).replace(
    "style-src 'self' 'unsafe-inline'",
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
  );
}

/** Starts serving `dist` on 127.0.0.1; resolves with { port, close }. */
export async function serve_dist(dist) {
  const bundle = fs.readdirSync(path.join(dist, "assets")).find((name) => name.endsWith(".js"));
  const digest = createHash("sha256").update(fs.readFileSync(path.join(dist, "assets", bundle)));
  const script_hash = `'sha256-${digest.digest("base64")}'`;

  const find = (key) =>
    [key, `${key}.html`, `${key}/index.html`, "/index.html"].find((candidate) => {
      const file = path.join(dist, candidate);
      return file.startsWith(dist) && fs.existsSync(file) && fs.statSync(file).isFile();
    });

  const server = http.createServer((request, response) => {
    let key = new URL(request.url, "http://localhost").pathname.replace(/^\//, "");
    key = `/${key === "" ? "index.html" : key}`;
    const found = find(key);
    let body = fs.readFileSync(path.join(dist, found));
    const headers = { "Content-Type": TYPES[path.extname(found)] ?? "application/octet-stream" };
    if (found.endsWith(".html")) {
      const nonce = randomBytes(8).readBigUInt64LE().toString();
      body = Buffer.from(body.toString("utf8").replaceAll("STYLE_NONCE_PLACEHOLDER", nonce));
      headers["Content-Security-Policy"] = complete_policy(script_hash, nonce);
    }
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}
