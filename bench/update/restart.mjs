#!/usr/bin/env node
// What an update costs the user, through the real binary and the stand-in's update host:
// check + download + verification + install of the next version, then the time from the
// restart request to the new version's main window shown. Prints figures only.
//   usage: dbus-run-session -- tests/pbx/with-hosts.sh node bench/update/restart.mjs [runs]
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startXvfb, findWindow } from "../../tests/e2e/lib/x11.mjs";
import { Quorvane, makeProfile, binary, repoRoot } from "../../tests/e2e/lib/quorvane.mjs";
import { makeKey, signBytes, patchedCopy, versionReplacements } from "../../tests/e2e/lib/minisign.mjs";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../../tests/pbx/lib/client.mjs";
import { UPDATE_HOST } from "../../tests/pbx/lib/config.mjs";
import { median } from "../lib.mjs";
import { projectVersion } from "../../scripts/project-version.mjs";

// This build's version and the next one, which the package claims.
const CUR = projectVersion();
const NEXT = CUR.replace(/\d+$/, (n) => String(Number(n) + 1));

const runs = Number(process.argv[2] ?? 3);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.now();
const PLATFORM = `linux-${{ x64: "x86_64", arm64: "aarch64" }[process.arch]}`;

const startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
await startPbx();
await pbx.reset();
const x = await startXvfb();
// Keeps the bare X server from resetting when the old program, its last client, leaves.
const keeper = spawn("xprop", ["-root", "-spy", "WM_NAME"], { env: { ...process.env, DISPLAY: x.display }, stdio: ["ignore", "pipe", "pipe"] });
await new Promise((r) => { keeper.stdout.once("data", r); keeper.stderr.once("data", r); });

const key = makeKey();
const builtInKey = readFileSync(join(repoRoot, "config/update-pubkey.txt"), "utf8").trim();
const work = mkdtempSync(join(tmpdir(), "quorvane-bench-update-"));
const newFile = join(work, `quorvane-${NEXT}`);
const newBytes = patchedCopy(binary, newFile, [[builtInKey, key.publicText], ...versionReplacements(CUR, NEXT)]);
await pbx.putUpdateFile("/quorvane/linux/quorvane", { file: newFile });
await pbx.putUpdateFile("/quorvane/ombrisel.json", {
  body: { version: NEXT, platforms: { [PLATFORM]: { url: `https://${UPDATE_HOST}/quorvane/linux/quorvane`, signature: signBytes(key, newBytes) } } },
});

const running = (path) => readdirSync("/proc").filter((d) => /^\d+$/.test(d)).filter((d) => {
  try { return readlinkSync(`/proc/${d}/exe`) === path; } catch { return false; }
});

const installs = [], restarts = [];
for (let i = 0; i < runs; i++) {
  const dir = join(work, `install-${i}`);
  mkdirSync(dir);
  const installed = join(dir, "quorvane");
  patchedCopy(binary, installed, [[builtInKey, key.publicText]]);
  const app = await Quorvane.start({ display: x.display, profile: makeProfile(), program: installed });
  const page = await app.page("index.html");
  await page.waitFor("!!window.__quorvaneBridge && document.readyState === 'complete'", 30000);
  const invoke = (cmd, args = {}) => page.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  const t0 = now();
  const checked = await invoke("updater.check", { timeout: 60000 });
  const done = await invoke("updater.download_and_install", { rid: checked.value.rid });
  if (done.error) throw new Error(done.error);
  installs.push(now() - t0);
  const t1 = now();
  invoke("process.restart").catch(() => {});
  while (findWindow(x.display, "^Quorvane v1\\.0\\.96$").length === 0) await sleep(10);
  restarts.push(now() - t1);
  page.close();
  await app.waitExit(20000);
  for (const pid of running(installed)) process.kill(Number(pid), "SIGTERM");
  while (running(installed).length) await sleep(50);
}

keeper.kill();
x.stop();
if (startedHere) await stopPbx();
const mib = newBytes.length / (1 << 20);
console.log(`update of a ${mib.toFixed(1)} MiB program over the stand-in's HTTPS, ${runs} runs (median):`);
console.log(`  check + download + verify + install   ${median(installs).toFixed(0)} ms  (${(median(installs) / mib).toFixed(1)} ms/MiB)`);
console.log(`  restart request -> new main window    ${median(restarts).toFixed(0)} ms`);
