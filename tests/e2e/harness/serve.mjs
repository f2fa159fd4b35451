// Builds the harness pages and serves them over plain HTTP on a loopback address.
import { execFileSync } from "node:child_process";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, resolve } from "node:path";

export const repo = resolve(import.meta.dirname, "../../..");
export const outDir = join(repo, "tests/.run/softphone-harness");

export const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--disable-quic", "--use-fake-device-for-media-stream",
  "--allow-loopback-in-peer-connection", "--autoplay-policy=no-user-gesture-required",
  // The caller page opens no microphone, so without this its candidates would be mDNS names.
  "--disable-features=WebRtcHideLocalIpsWithMdns",
];

export function buildHarness() {
  execFileSync(process.execPath, ["node_modules/vite/bin/vite.js", "build", "--config", "../../tests/e2e/harness/vite.config.mjs"], {
    cwd: join(repo, "apps/desktop"),
    env: { ...process.env, HARNESS_OUT_DIR: outDir },
    stdio: ["ignore", "ignore", "inherit"],
  });
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css" };

export function serveHarness(host) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const file = join(outDir, path === "/" ? "index.html" : path);
    if (!file.startsWith(outDir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, host, () => ok({ server, url: `http://${host}:${server.address().port}/` })));
}
