#!/usr/bin/env node
// Cold start and idle memory of quorvane beside a bare Qt WebEngine window.
// Prints figures only; nothing here passes or fails on time.
//   usage: dbus-run-session -- node bench/startup/startup.mjs [runs]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { makeProfile, freePort } from "../../tests/e2e/lib/quorvane.mjs";
import { connectPage } from "../../tests/e2e/lib/cdp.mjs";
import { median, treePssKiB } from "../lib.mjs";
import { launchEnv } from "../../tests/support/launch.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const runs = Number(process.argv[2] ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const pssKiB = (pid) => treePssKiB(pid);

async function measure(kind, display) {
  const profile = makeProfile();
  const port = await freePort();
  const env = launchEnv({ display, profile, debugPort: port });
  const bin = kind === "quorvane" ? join(root, "build/quorvane") : join(root, "build/bench_minimal_webview");
  const t0 = performance.timeOrigin + performance.now();
  const proc = spawn(bin, [], { env, stdio: "ignore" });
  const page = await connectPage(port, kind === "quorvane" ? "index.html" : "", 30000);
  const paint = await page.waitFor(
    "(() => { const e = performance.getEntriesByType('paint').find(p => p.name === 'first-paint'); return e ? performance.timeOrigin + e.startTime : 0; })()",
    30000,
  );
  page.close();
  let shown = null;
  if (kind === "quorvane") {
    const log = join(profile.localAppData, "Quorvane", "startup.log");
    // The log has no time stamps: watch it for the line and take the moment it appears.
    for (;;) {
      try { if (readFileSync(log, "utf8").includes("Janela principal mostrada.")) break; } catch {}
      await sleep(5);
    }
    shown = performance.timeOrigin + performance.now() - t0;
  }
  await sleep(5000);  // idle
  const pss = pssKiB(proc.pid);
  proc.kill("SIGTERM");
  await new Promise((r) => proc.on("exit", r));
  return { paint: paint - t0, shown, pss };
}

const x = await startXvfb();
const results = { quorvane: [], floor: [] };
for (let i = 0; i < runs; i++) {
  results.quorvane.push(await measure("quorvane", x.display));
  results.floor.push(await measure("floor", x.display));
}
x.stop();

const q = (k) => median(results.quorvane.map((r) => r[k]));
const f = (k) => median(results.floor.map((r) => r[k]));
console.log(`runs: ${runs} each (median)`);
console.log(`first paint of the main page:  quorvane ${q("paint").toFixed(0)} ms   floor ${f("paint").toFixed(0)} ms   ratio ${(q("paint") / f("paint")).toFixed(2)}`);
console.log(`"Janela principal mostrada.":  quorvane ${q("shown").toFixed(0)} ms (upper bound: polled log)`);
console.log(`idle PSS of the process tree:  quorvane ${(q("pss") / 1024).toFixed(1)} MiB   floor ${(f("pss") / 1024).toFixed(1)} MiB   ratio ${(q("pss") / f("pss")).toFixed(2)}`);
