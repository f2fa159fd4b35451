#!/usr/bin/env node
// From exec to "registered" with a stored enrolment against the stand-in PBX, beside two floors
// measured in the same run: the bare web engine window's first paint plus a bare JsSIP register
// in that same engine, once untouched and once in the program's rendering set-up. Also the idle
// memory of the whole process tree once registered, beside the idle figure of a first start (the
// activation screen). Prints figures only.
//   unshare -n bash -c 'ip link set lo up && dbus-run-session -- tests/pbx/with-hosts.sh node bench/startup/registered.mjs [runs]'
// QUORVANE_BIN=path measures another build.
import { spawn } from "node:child_process";
import { cpSync, existsSync, readFileSync } from "node:fs";
import { homedir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { makeProfile, freePort } from "../../tests/e2e/lib/quorvane.mjs";
import { connectPage } from "../../tests/e2e/lib/cdp.mjs";
import { startKeyring } from "../../tests/e2e/lib/keyring.mjs";
import { sipConfig } from "../../tests/e2e/harness/scenarios.mjs";
import { median, startBench, treePssKiB } from "../lib.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const RUNS = Math.max(10, Number(process.argv[2]) || 10);
const IDLE_MS = 5000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// An X server on a display number of this run's own, away from the low numbers other jobs take.
async function startXvfb() {
  for (let attempt = 0; attempt < 20; attempt++) {
    const display = `:${300 + Math.floor(Math.random() * 600)}`;
    if (existsSync(`/tmp/.X${display.slice(1)}-lock`)) continue;
    const proc = spawn("Xvfb", [display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"], { stdio: "ignore" });
    const deadline = Date.now() + 5000;
    while (Date.now() < deadline && proc.exitCode === null && !existsSync(`/tmp/.X11-unix/X${display.slice(1)}`)) await sleep(50);
    if (proc.exitCode === null) return { display, stop: () => proc.kill("SIGTERM") };
  }
  throw new Error("no free X display");
}
const now = () => performance.timeOrigin + performance.now();
const FLAGS = "--disable-gpu --use-fake-device-for-media-stream --allow-loopback-in-peer-connection";

function profileWithCa() {
  const profile = makeProfile();
  const nss = join(homedir(), ".pki/nssdb");
  if (existsSync(nss)) cpSync(nss, join(profile.home, ".pki/nssdb"), { recursive: true });
  return profile;
}

function launch(bin, profile, display, debugPort, args = []) {
  const env = {
    ...process.env, DISPLAY: display, HOME: profile.home, LOCALAPPDATA: profile.localAppData,
    XDG_RUNTIME_DIR: profile.runtime, QTWEBENGINE_DISABLE_SANDBOX: "1", QTWEBENGINE_CHROMIUM_FLAGS: FLAGS,
    ...(debugPort ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` } : {}),
  };
  const proc = spawn(bin, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr = (stderr + d).slice(-4000)));
  const exited = new Promise((r) => proc.on("exit", r));
  return {
    proc,
    stderr: () => stderr,
    stop: async () => {
      if (proc.exitCode === null && !proc.signalCode) proc.kill("SIGTERM");
      await exited;
    },
  };
}

const registeredLines = (profile) => {
  const p = join(profile.localAppData, "Quorvane", "call-debug.log");
  return existsSync(p) ? (readFileSync(p, "utf8").match(/\[sip\] registered$/gm) ?? []).length : 0;
};

const quorvaneBin = process.env.QUORVANE_BIN ?? join(root, "build/quorvane");
const floorBin = join(root, "build/bench_minimal_webview");
const bench = await startBench();
let keyring = null;
let x = null;

try {
  keyring = await startKeyring();
  x = await startXvfb();
  // Enrol once, through the activation screen, as a user does.
  const profile = profileWithCa();
  {
    const port = await freePort();
    const app = launch(quorvaneBin, profile, x.display, port);
    const page = await connectPage(port, "index.html", 90000).catch((err) => {
      throw new Error(`${err.message}\n${app.stderr()}`);
    });
    await page.waitFor("document.body.innerText.includes('Ativação do ramal')", 30000);
    await page.eval(`(() => {
      const set = (sel, v) => { const el = document.querySelector(sel);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
        el.dispatchEvent(new Event("input", { bubbles: true })); };
      set("input[placeholder='nome-da-empresa']", "demo");
      set("input[placeholder='XXX-XXXX']", "DEM-1001");
      return true; })()`);
    await page.waitFor(`(() => { const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === "Ativar Quorvane"); if (!b || b.disabled) return false; b.click(); return true; })()`);
    await page.waitFor("document.querySelector('.qv-agent-header__status-label')?.textContent === 'Online'", 30000);
    // The idle figure of a first start is taken on a second, never-enrolled profile below.
    page.close();
    await app.stop();
  }

  const firstStartIdle = [];
  for (let i = 0; i < 3; i++) {
    const fresh = profileWithCa();
    const port = await freePort();
    const app = launch(quorvaneBin, fresh, x.display, port);
    const page = await connectPage(port, "index.html", 90000).catch((err) => {
      const log = join(fresh.localAppData, "Quorvane", "startup.log");
      throw new Error(`${err.message}\n${app.stderr()}\n${existsSync(log) ? readFileSync(log, "utf8") : "(no log)"}\n${JSON.stringify(fresh)}`);
    });
    await page.waitFor("document.body.innerText.includes('Ativação do ramal')", 30000);
    page.close();
    await sleep(IDLE_MS);
    firstStartIdle.push(treePssKiB(app.proc.pid));
    await app.stop();
  }

  const app = [];
  const idle = [];
  // The untouched bare window, and the same in the program's rendering set-up.
  const floors = [
    { name: "floor (bare window)", args: [], total: [], paint: [], register: [], idle: [] },
    { name: "same-set-up floor", args: ["--software-rendering"], total: [], paint: [], register: [], idle: [] },
  ];
  const floorCfg = sipConfig(bench.info, "1002");
  for (let i = 0; i < RUNS; i++) {
    // A fresh display per pair: a long series on one shared-machine display has been seen to wedge.
    x.stop();
    x = await startXvfb();
    // quorvane: exec → the engine's "registered", read from the diagnostic log as it is written.
    const before = registeredLines(profile);
    const t0 = now();
    const q = launch(quorvaneBin, profile, x.display, null);
    while (registeredLines(profile) === before) await sleep(5);
    app.push(now() - t0);
    await sleep(IDLE_MS);
    idle.push(treePssKiB(q.proc.pid));
    await q.stop();

    // floors: exec → first paint of the bare window, then a bare JsSIP register in that engine.
    for (const fl of floors) {
      const port = await freePort();
      const f0 = now();
      const f = launch(floorBin, profileWithCa(), x.display, port, fl.args);
      const page = await connectPage(port, "", 30000);
      const paint = await page.waitFor(
        "(() => { const e = performance.getEntriesByType('paint').find(p => p.name === 'first-paint'); return e ? performance.timeOrigin + e.startTime : 0; })()",
        30000,
      );
      await page.send("Page.navigate", { url: `${bench.site.url}floor.html` });
      await page.waitFor("!!window.floor", 30000);
      const reg = (await page.eval(`window.floor.timeRegister(${JSON.stringify(floorCfg)})`)).value;
      page.close();
      fl.paint.push(paint - f0);
      fl.register.push(reg);
      fl.total.push(paint - f0 + reg);
      await sleep(IDLE_MS);
      fl.idle.push(treePssKiB(f.proc.pid));
      await f.stop();
    }
  }

  const ms = (v) => `${v.toFixed(0)} ms`;
  const mib = (v) => `${(v / 1024).toFixed(1)} MiB`;
  console.log(`runs: ${RUNS} each (median)`);
  for (const fl of floors) {
    console.log(`exec → registered, stored enrolment:  quorvane ${ms(median(app))}   ${fl.name} ${ms(median(fl.total))} (first paint ${ms(median(fl.paint))} + JsSIP register ${ms(median(fl.register))})   ratio ${(median(app) / median(fl.total)).toFixed(2)}`);
  }
  console.log(`idle PSS of the process tree:         registered ${mib(median(idle))}   first start (activation screen) ${mib(median(firstStartIdle))}   `
    + floors.map((fl) => `${fl.name}, registered ${mib(median(fl.idle))} (ratio ${(median(idle) / median(fl.idle)).toFixed(2)})`).join("   "));
} finally {
  x?.stop();
  keyring?.stop();
  await bench.close();
}
