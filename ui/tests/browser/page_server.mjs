// Gives the browser test a server for the page: the asset_server program named by
// TAVRIK_ASSET_SERVER (the embedded table under the real policy), or, when that variable is unset,
// a fresh page build served by static_server.mjs.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

import { build_page } from "../../build.mjs";
import { patient } from "../patience.mjs";
import { serve_dist } from "./static_server.mjs";

function start_asset_server(program) {
  if (!fs.existsSync(program)) throw new Error(`asset server not built: ${program}`);
  const child = spawn(program, [], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const limit = patient(30_000);
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`asset server did not report its port within ${limit / 1000} s`));
    }, limit);
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`asset server exited with ${code}`)));
    readline.createInterface({ input: child.stdout }).on("line", (line) => {
      const match = /^listening on (\d+)$/.exec(line.trim());
      if (!match) return;
      clearTimeout(timer);
      resolve({
        port: Number(match[1]),
        source: program,
        close: () =>
          new Promise((done) => {
            child.removeAllListeners("exit");
            child.once("exit", done);
            child.kill();
          }),
      });
    });
  });
}

export async function start_page_server() {
  const program = process.env.TAVRIK_ASSET_SERVER;
  if (program) return start_asset_server(program);
  const dist = fs.mkdtempSync(path.join(os.tmpdir(), "tavrik-page-dist-"));
  await build_page(dist);
  const server = await serve_dist(dist);
  return {
    port: server.port,
    source: `${fileURLToPath(new URL("./static_server.mjs", import.meta.url))} (${dist})`,
    close: async () => {
      await server.close();
      fs.rmSync(dist, { recursive: true, force: true });
    },
  };
}
