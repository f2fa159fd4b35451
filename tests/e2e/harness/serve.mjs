// Builds the harness pages and serves them over plain HTTP on a loopback address.
import { execFileSync } from "node:child_process";
import { join, resolve } from "node:path";
import { serveStatic } from "../../support/serve.mjs";

export const repo = resolve(import.meta.dirname, "../../..");
export const outDir = join(repo, "tests/.run/softphone-harness");

export const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--disable-quic", "--use-fake-device-for-media-stream",
  "--allow-loopback-in-peer-connection", "--autoplay-policy=no-user-gesture-required",
  // The caller page opens no microphone, so without this its candidates would be mDNS names.
  "--disable-features=WebRtcHideLocalIpsWithMdns",
];

export function buildHarness(dir = outDir) {
  execFileSync(process.execPath, ["node_modules/vite/bin/vite.js", "build", "--config", "../../tests/e2e/harness/vite.config.mjs"], {
    cwd: join(repo, "apps/desktop"),
    env: { ...process.env, HARNESS_OUT_DIR: dir },
    stdio: ["ignore", "ignore", "inherit"],
  });
}

export const serveHarness = (host, dir = outDir) => serveStatic(dir, { host });
