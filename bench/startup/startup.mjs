#!/usr/bin/env node
// Cold start and idle memory of quorvane beside two floors, both a bare Qt WebEngine window on
// a tiny page: one started untouched (no switches, no rendering choice of ours; on a machine
// without GPU it loads the hardware GL path), and one in the rendering set-up the program picks
// on such a machine (Qt Quick's software backend, no X GL, Chromium's low-end switches). Any Qt
// WebEngine window may take that set-up, so only the second ratio is the program's own.
// Prints figures only; nothing here passes or fails on time.
//   usage: dbus-run-session -- node bench/startup/startup.mjs [runs]
// Figures, median of the runs, from the moment of the spawn:
//   map         the X server maps the window (MapNotify on the root window)
//   first paint the page's own "first-paint" entry
//   footprint   resident memory of the process tree after 5 s idle, each
//               physical page counted once (needs root for the page frames)
//   PSS         the same tree's proportional memory (moves with other processes)
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { makeProfile, freePort } from "../../tests/e2e/lib/quorvane.mjs";
import { connectPage } from "../../tests/e2e/lib/cdp.mjs";
import { median, processTree, treePssKiB, treeUniqueKiB } from "../lib.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const runs = Number(process.argv[2] ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.timeOrigin + performance.now();

// Resolves with the wall-clock time of the next window map on the display.
async function watchMap(display) {
  const watcher = spawn(join(root, "build/bench_map_watch"), [], { env: { ...process.env, DISPLAY: display } });
  const lines = createInterface({ input: watcher.stdout });
  const it = lines[Symbol.asyncIterator]();
  let timer;
  const first = await Promise.race([
    it.next(),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error("map watcher did not start")), 10000); }),
  ]).finally(() => clearTimeout(timer));
  if (first.value !== "ready") throw new Error("map watcher did not start");
  return {
    mapped: it.next().then((r) => Number(r.value)),
    stop: () => watcher.kill(),
  };
}

async function measure(kind) {
  // A display of its own: nothing left by the previous run can hold the server.
  const x = await startXvfb();
  try {
    return await measureOn(kind, x.display);
  } finally {
    x.stop();
  }
}

async function measureOn(kind, display) {
  const profile = makeProfile();
  const port = await freePort();
  const env = {
    ...process.env, DISPLAY: display, HOME: profile.home, LOCALAPPDATA: profile.localAppData,
    XDG_RUNTIME_DIR: profile.runtime, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  };
  delete env.QTWEBENGINE_CHROMIUM_FLAGS;
  delete env.QT_QUICK_BACKEND;
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";  // the engine refuses root otherwise
  const bin = kind === "quorvane" ? (process.env.QUORVANE_BIN ?? join(root, "build/quorvane")) : join(root, "build/bench_minimal_webview");
  const args = kind === "floor-same" ? ["--software-rendering"] : [];
  const watch = await watchMap(display);
  const t0 = now();
  const proc = spawn(bin, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  // Any step fails at once when the program ends early.
  const ended = once(proc, "exit").then(([code, signal]) => {
    throw new Error(`${kind} ended early (${code ?? signal})\n${stderr.slice(-2000)}`);
  });
  ended.catch(() => {});
  const step = (p, ms, what) => {
    let timer;
    const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${kind}: no ${what} in ${ms} ms`)), ms); });
    return Promise.race([p, ended, late]).finally(() => clearTimeout(timer));
  };
  const trace = (what) => process.env.BENCH_TRACE && console.error(kind, what, (now() - t0).toFixed(0));
  trace("spawned");
  const page = await step(connectPage(port, kind === "quorvane" ? "index.html" : "", 30000), 35000, "page");
  const paint = await step(page.waitFor(
    "(() => { const e = performance.getEntriesByType('paint').find(p => p.name === 'first-paint'); return e ? performance.timeOrigin + e.startTime : 0; })()",
    30000,
  ), 35000, "first paint");
  page.close();
  trace("painted");
  const map = await step(watch.mapped, 30000, "window map");
  watch.stop();
  trace("mapped");
  await sleep(5000);  // idle
  const unique = treeUniqueKiB(proc.pid);
  const pss = treePssKiB(proc.pid);
  const processes = processTree(proc.pid).length;
  proc.removeAllListeners("exit");
  const exited = once(proc, "exit");
  proc.kill("SIGTERM");
  await exited;
  return { map: map - t0, paint: paint - t0, unique, pss, processes };
}

const kinds = ["quorvane", "floor", "floor-same"];
const results = Object.fromEntries(kinds.map((k) => [k, []]));
for (let i = 0; i < runs; i++) for (const kind of kinds) results[kind].push(await measure(kind));

const m = (kind, k) => median(results[kind].map((r) => r[k]));
const row = (k, unit, show) => {
  const q = m("quorvane", k);
  const [f, s] = [m("floor", k), m("floor-same", k)];
  if (q === null || f === null || s === null) return "n/a (page frames need root)";
  return `quorvane ${show(q)} ${unit}   floor ${show(f)} ${unit} (ratio ${(q / f).toFixed(2)})   `
    + `same-set-up floor ${show(s)} ${unit} (ratio ${(q / s).toFixed(2)})`;
};
const ms = (k) => row(k, "ms", (v) => v.toFixed(0));
const mib = (k) => row(k, "MiB", (v) => (v / 1024).toFixed(1));
console.log(`runs: ${runs} each, alternating (median); floor = untouched bare window, same-set-up floor = bare window in the program's rendering set-up`);
console.log(`window mapped:                   ${ms("map")}`);
console.log(`first paint of the page:         ${ms("paint")}`);
console.log(`idle footprint (pages once):     ${mib("unique")}`);
console.log(`idle PSS of the process tree:    ${mib("pss")}`);
console.log(`processes:                       quorvane ${m("quorvane", "processes")}   floor ${m("floor", "processes")}   same-set-up floor ${m("floor-same", "processes")}`);
