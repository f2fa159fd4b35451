#!/usr/bin/env node
// How long a second start takes to hand over to the running instance and end.
// Prints figures only.
//   usage: dbus-run-session -- node bench/startup/second-start.mjs [runs]
//   QUORVANE_BIN=path measures another build.
import { spawn } from "node:child_process";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { Quorvane, makeProfile } from "../../tests/e2e/lib/quorvane.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const bin = process.env.QUORVANE_BIN ?? join(root, "build/quorvane");
const runs = Number(process.argv[2] ?? 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const x = await startXvfb();
const profile = makeProfile();
const first = await Quorvane.start({ display: x.display, profile, debug: false });
await first.waitForLog("setup() concluído.", 60000);
const env = {
  ...process.env, DISPLAY: x.display, HOME: profile.home, LOCALAPPDATA: profile.localAppData,
  XDG_RUNTIME_DIR: profile.runtime, QTWEBENGINE_DISABLE_SANDBOX: "1", QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
};
const times = [];
for (let i = 0; i < runs; i++) {
  const t0 = performance.now();
  const proc = spawn(bin, [], { env, stdio: "ignore" });
  const code = await new Promise((r) => proc.on("exit", r));
  times.push(performance.now() - t0);
  if (code !== 0) console.log(`run ${i}: exit code ${code}`);
}
await first.stop();
x.stop();
console.log(`second start, spawn to exit (${runs} runs): median ${median(times).toFixed(0)} ms, min ${Math.min(...times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms`);
