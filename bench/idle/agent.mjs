#!/usr/bin/env node
// What a signed-in contact-centre agent costs while nothing happens, beside the floor-agent: a
// bare Qt WebEngine window, in the program's rendering set-up, that registers the same extension
// with bare JsSIP on the same Kamailio and keeps "/blf" and "/cc" open. One interleaved run:
// program, floor, program, floor… Figures, median of the rounds:
//   CPU        the whole process tree, % of one core, over an idle window
//   wake-ups   voluntary context switches of every thread of the tree, per second
//   footprint  resident memory of the tree, each physical page counted once (needs root), also
//              beside the bare window alone (same set-up, tiny page, nothing registered)
// each idle window taken once signed in and settled, and again after one answered call.
// Goals printed beside them: CPU ≤ 2×, wake-ups ≤ 3× the floor-agent's, footprint ≤ 1.10×.
// With BENCH_DETAIL=1 the threads that woke most are printed for each window.
//   tests/pbx/netns-run.sh dbus-run-session -- tests/pbx/with-hosts.sh node bench/idle/agent.mjs [rounds] [window s]
// QUORVANE_BIN=path measures another build.
import { spawn } from "node:child_process";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { pbx } from "../../tests/pbx/lib/client.mjs";
import { peerPage, mark, waitEvent } from "../../tests/e2e/harness/peers.mjs";
import { sipConfig } from "../../tests/e2e/harness/scenarios.mjs";
import { connectPage } from "../../tests/e2e/lib/cdp.mjs";
import { startKeyring } from "../../tests/e2e/lib/keyring.mjs";
import { startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { freePort } from "../../tests/e2e/lib/quorvane.mjs";
import { AppWindow, MEDIA_FLAGS, trustingProfile } from "../../tests/e2e/lib/app-window.mjs";
import { launchEnv } from "../../tests/support/launch.mjs";
import { costBetween, median, startBench, treeCost, treeUniqueKiB } from "../lib.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const ROUNDS = Math.max(1, Number(process.argv[2]) || 3);
const WINDOW_MS = Math.max(10, Number(process.argv[3]) || 40) * 1000;
// Long enough for sign-in's and the call's after-effects (requests, the channels' first ping) to pass.
const SETTLE_MS = 30000;
const TALK_MS = 5000;
const AGENT = "ag-9001";
const EXTENSION = "2001";
const QUEUE_CALL = ["Call-Info: <sip:fila-vendas@pbx>;answer-after=0"];
const detail = !!process.env.BENCH_DETAIL;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function idleWindow(pid, label) {
  await sleep(SETTLE_MS);
  const a = treeCost(pid);
  await sleep(WINDOW_MS);
  const cost = costBetween(a, treeCost(pid));
  if (detail) {
    console.error(`  ${label}: cpu ${cost.cpu.toFixed(2)} %  wake-ups ${cost.wakeups.toFixed(1)}/s`);
    for (const [name, n, cpu] of cost.busiest) console.error(`    ${n.toFixed(1).padStart(7)}/s ${cpu.toFixed(2).padStart(6)} %  ${name}`);
  }
  return cost;
}

// One call from the peer, answered by the agent's side, some seconds of talk, hung up by the peer.
async function oneCall(caller, answer, ended) {
  const since = await mark(caller);
  await answer(() => caller(`window.caller.call('${EXTENSION}', { extraHeaders: ${JSON.stringify(QUEUE_CALL)} }).then(() => true)`));
  await waitEvent(caller, "confirmed", since);
  await sleep(TALK_MS);
  const talked = await mark(caller);
  await caller("(window.caller.hangupAll(), true)");
  await waitEvent(caller, "ended", talked);
  await ended();
}

async function measureProgram(display, caller) {
  const main = await AppWindow.start({ display, media: true, program: process.env.QUORVANE_BIN });
  try {
    await main.waitText("Ativação do ramal");
    await main.click("Login Contact Center");
    await main.signIn("demo", "9001", "demo123");
    await main.waitOnline();
    // Nothing of the test driver stays attached while it idles.
    main.page.close();
    const pid = main.app.proc.pid;
    const before = await idleWindow(pid, "quorvane before a call");
    const footprint = treeUniqueKiB(pid);
    await oneCall(caller, (dial) => dial(), async () => {});
    const after = await idleWindow(pid, "quorvane after a call");
    return { before, after, footprint, footprintAfter: treeUniqueKiB(pid) };
  } finally {
    await main.stop();
  }
}

async function measureFloor(display, caller, site, info) {
  const profile = trustingProfile();
  const port = await freePort();
  const env = launchEnv({ display, profile, debugPort: port, extra: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS } });
  const proc = spawn(join(root, "build/bench_minimal_webview"), ["--software-rendering", "--grant-media"], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr = (stderr + d).slice(-4000)));
  const exited = new Promise((r) => proc.on("exit", r));
  try {
    const page = await connectPage(port, "", 30000);
    await page.send("Page.navigate", { url: `${site.url}floor-agent.html` });
    await page.waitFor("!!window.floorAgent", 30000);
    const floor = async (expr) => {
      const r = await page.eval(expr);
      if (r && "error" in r) throw new Error(`floor-agent: ${expr}: ${r.error}\n${stderr}`);
      return r?.value;
    };
    await floor(`window.floor.timeRegister(${JSON.stringify(sipConfig(info, EXTENSION))})`);
    const token = await pbx.accessToken(AGENT);
    await floor(`window.floorAgent.openChannels(${JSON.stringify(info.socketOrigin)}, ${JSON.stringify({ token, tenantId: "demo", agentId: AGENT, agentExtension: EXTENSION })})`);
    await floor("(window.__ring = window.floor.nextRinging().then(() => window.floor.answer()), true)");
    page.close();
    const before = await idleWindow(proc.pid, "floor-agent before a call");
    const footprint = treeUniqueKiB(proc.pid);
    // The floor answers as the program's auto-answer does, as soon as the call rings (armed above).
    await oneCall(caller, (dial) => dial(), async () => {});
    const after = await idleWindow(proc.pid, "floor-agent after a call");
    return { before, after, footprint, footprintAfter: treeUniqueKiB(proc.pid) };
  } finally {
    if (proc.exitCode === null && !proc.signalCode) proc.kill("SIGTERM");
    await exited;
  }
}

// The bare window alone, in the program's rendering set-up, on its tiny page: its idle footprint.
async function measureBareWindow(display) {
  const profile = trustingProfile();
  const env = launchEnv({ display, profile, extra: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS } });
  const proc = spawn(join(root, "build/bench_minimal_webview"), ["--software-rendering"], { env, stdio: "ignore" });
  const exited = new Promise((r) => proc.on("exit", r));
  try {
    await sleep(SETTLE_MS);
    return { footprint: treeUniqueKiB(proc.pid) };
  } finally {
    if (proc.exitCode === null && !proc.signalCode) proc.kill("SIGTERM");
    await exited;
  }
}

const bench = await startBench();
let keyring = null;
try {
  keyring = await startKeyring();
  const caller = await peerPage(bench.browser, bench.info, "1003");
  const runs = { quorvane: [], floor: [], bare: [] };
  const measure = {
    quorvane: (display) => measureProgram(display, caller),
    floor: (display) => measureFloor(display, caller, bench.site, bench.info),
    bare: (display) => measureBareWindow(display),
  };
  for (let i = 0; i < ROUNDS; i++) {
    // A display of its own per run: nothing left by the previous one can hold the server.
    for (const kind of ["quorvane", "floor", "bare"]) {
      const x = await startXvfb();
      try {
        runs[kind].push(await measure[kind](x.display));
      } finally {
        x.stop();
      }
    }
  }

  const med = (kind, pick) => median(runs[kind].map(pick));
  const line = (what, pick, unit, digits, goal) => {
    const q = med("quorvane", pick);
    const f = med("floor", pick);
    const ratio = q / f;
    const mark = goal ? `   goal ≤ ${goal}× ${ratio <= goal ? "met" : "NOT met"}` : "";
    return `${what.padEnd(36)} quorvane ${q.toFixed(digits).padStart(7)} ${unit}   floor-agent ${f.toFixed(digits).padStart(7)} ${unit}   ratio ${ratio.toFixed(2)}×${mark}`;
  };
  const mib = (k) => k === null ? NaN : k / 1024;
  console.log(`idle signed-in agent vs floor-agent (same rendering set-up), ${ROUNDS} interleaved rounds, ${WINDOW_MS / 1000} s windows (median)`);
  console.log(line("CPU, before any call", (r) => r.before.cpu, "%", 2, 2));
  console.log(line("wake-ups, before any call", (r) => r.before.wakeups, "/s", 1, 3));
  console.log(line("CPU, after a call", (r) => r.after.cpu, "%", 2, 2));
  console.log(line("wake-ups, after a call", (r) => r.after.wakeups, "/s", 1, 3));
  console.log(line("idle footprint (pages once)", (r) => mib(r.footprint), "MiB", 1, 1.1));
  console.log(line("idle footprint after a call", (r) => mib(r.footprintAfter), "MiB", 1, 1.1));
  const bare = median(runs.bare.map((r) => mib(r.footprint)));
  const q = med("quorvane", (r) => mib(r.footprint));
  console.log(`${"idle footprint vs the bare window".padEnd(36)} quorvane ${q.toFixed(1).padStart(7)} MiB   bare window ${bare.toFixed(1).padStart(7)} MiB   ratio ${(q / bare).toFixed(2)}×   (same rendering set-up, tiny page, nothing registered)`);
} finally {
  keyring?.stop();
  await bench.close();
}
