#!/usr/bin/env node
// The call figures of bench/calls/run.mjs through the real window instead of the page harness: the
// program signed in as a contact-centre agent, answered and held with its own buttons, beside a
// bare Qt WebEngine window (the program's rendering set-up) running bare JsSIP, both on the stand-in's
// Kamailio, calls alternating. Median of the calls:
//   answer → RTP       from the answer (the click on "Atender") to RTP counted on both sides
//   hold → resume      from two presses of "Espera" (hold, then resume at once) to the peer seeing the resume
//   call → ring        from the peer's INVITE to the ring's audio clock moving (the program only)
//   INVITE → 180       from the caller sending its INVITE to the caller receiving 180 Ringing
//   INVITE → screen    from that INVITE to the frame that draws the "Atender" button (the program only)
// once with calls back to back, and once after IDLE_S of quiet, when Chromium's audio service has
// ended and a ring or a call starts it again. Figures only; nothing passes or fails on time.
//   tests/pbx/netns-run.sh dbus-run-session -- tests/pbx/with-hosts.sh node bench/calls/window.mjs [calls] [idle calls]
// QUORVANE_BIN=path measures another build.
import { spawn } from "node:child_process";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { mark, peerPage, waitEvent } from "../../tests/e2e/harness/peers.mjs";
import { sipConfig } from "../../tests/e2e/harness/scenarios.mjs";
import { connectPage } from "../../tests/e2e/lib/cdp.mjs";
import { startKeyring } from "../../tests/e2e/lib/keyring.mjs";
import { holdDisplay, startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { freePort } from "../../tests/e2e/lib/quorvane.mjs";
import { AppWindow, MEDIA_FLAGS, trustingProfile, until } from "../../tests/e2e/lib/app-window.mjs";
import { launchEnv } from "../../tests/support/launch.mjs";
import { median, startBench } from "../lib.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const CALLS = Math.max(5, Number(process.argv[2]) || 20);
const IDLE_CALLS = Math.max(0, Number(process.argv[3] ?? 5));
// Longer than the program's audio-service quit time-out (10 s).
const IDLE_S = 15;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A figure that does not come in time is left out (NaN) rather than holding the run.
const bounded = (promise, ms = 5000) => Promise.race([promise, sleep(ms).then(() => NaN)]);

// In a caller page: resolves with the shared-clock time its latest call first counts a received RTP packet.
const CALLER_FIRST_RTP = `(window.__rtp = new Promise((resolve) => {
  const tick = async () => {
    const s = await window.caller.stats().catch(() => ({ packetsReceived: 0 }));
    if (s.packetsReceived > 0) resolve(performance.timeOrigin + performance.now()); else setTimeout(tick, 5);
  };
  tick();
}), true)`;

// In the program's page: notes every peer connection that receives a remote description (the
// library's own object, whatever global it was built from), and resolves with the time the
// newest one first counts a received RTP packet.
const WATCH_CONNECTIONS = `(() => {
  if (window.__benchPcs) return true;
  window.__benchPcs = [];
  const set = RTCPeerConnection.prototype.setRemoteDescription;
  RTCPeerConnection.prototype.setRemoteDescription = function (...args) {
    if (!window.__benchPcs.includes(this)) window.__benchPcs.push(this);
    return set.apply(this, args);
  };
  return true;
})()`;
// In a caller page: the wall-clock time its latest INVITE went out on the socket.
const NOTE_INVITES = `(() => {
  if (window.__inviteAt !== undefined) return true;
  window.__inviteAt = 0;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === "string" && data.startsWith("INVITE ")) window.__inviteAt = Date.now();
    return send.call(this, data);
  };
  return true;
})()`;

// In the program's page: resolves with the wall-clock time of the first frame that draws the
// incoming call's "Atender" button.
const SCREEN_SHOWN = `(window.__screen = new Promise((resolve) => {
  const shown = () => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Atender");
  const seen = new MutationObserver(() => {
    if (!shown()) return;
    seen.disconnect();
    requestAnimationFrame(() => resolve(Date.now()));
  });
  seen.observe(document.body, { childList: true, subtree: true, characterData: true });
}), true)`;

const APP_FIRST_RTP = `new Promise((resolve) => {
  const seen = window.__benchPcs.length;
  const tick = async () => {
    const pc = window.__benchPcs.length > seen ? window.__benchPcs[window.__benchPcs.length - 1] : null;
    let n = 0;
    if (pc && pc.connectionState !== "closed") (await pc.getStats()).forEach((s) => { if (s.type === "inbound-rtp" && s.kind === "audio") n += s.packetsReceived || 0; });
    if (n > 0) resolve(performance.timeOrigin + performance.now()); else setTimeout(tick, 5);
  };
  tick();
})`;

const bench = await startBench();
const { info, site, browser } = bench;
let keyring = null;
let x = null;
let xHolder = null;
let main = null;
let floorProc = null;

try {
  keyring = await startKeyring();
  x = await startXvfb();
  xHolder = await holdDisplay(x.display);
  const [callerP, callerF] = await Promise.all([peerPage(browser, info, "2002"), peerPage(browser, info, "1003")]);

  main = await AppWindow.start({ display: x.display, media: true, program: process.env.QUORVANE_BIN });
  await main.waitText("Ativação do ramal");
  await main.click("Login Contact Center");
  await main.signIn("demo", "9001", "demo123");
  await main.waitOnline();
  await main.click("Discar");
  await main.eval(WATCH_CONNECTIONS);
  const contexts = new Map();
  main.page.on("WebAudio.contextCreated", ({ context }) => contexts.set(context.contextId, { nodes: [] }));
  main.page.on("WebAudio.audioNodeCreated", ({ node }) => contexts.get(node.contextId)?.nodes.push(node.nodeType));
  await main.page.send("WebAudio.enable");
  const app = (expr) => main.eval(expr);

  // The floor: a bare window in the program's rendering set-up, registered as 1004.
  const port = await freePort();
  const env = launchEnv({ display: x.display, profile: trustingProfile(), debugPort: port, extra: { QTWEBENGINE_CHROMIUM_FLAGS: MEDIA_FLAGS } });
  floorProc = spawn(join(root, "build/bench_minimal_webview"), ["--software-rendering", "--grant-media"], { env, stdio: "ignore" });
  const floorPage = await connectPage(port, "", 30000);
  await floorPage.send("Page.navigate", { url: `${site.url}floor.html` });
  await floorPage.waitFor("!!window.floor", 30000);
  const floor = async (expr) => {
    const r = await floorPage.eval(expr);
    if (r && "error" in r) throw new Error(`floor: ${expr}: ${r.error}`);
    return r?.value;
  };
  await floor(`window.floor.timeRegister(${JSON.stringify(sipConfig(info, "1004"))})`);

  // The ring: from the moment the peer places the call to the first ring context's clock moving.
  const ringSounds = async (t0) => {
    const known = new Set(contexts.keys());
    while (Date.now() - t0 < 15000) {
      for (const [id, c] of contexts) {
        if (known.has(id) || !c.nodes.includes("Oscillator")) continue;
        const { realtimeData } = await main.page.send("WebAudio.getRealtimeData", { contextId: id }).catch(() => ({ realtimeData: { currentTime: 0 } }));
        if (realtimeData.currentTime > 0) return Date.now() - t0;
      }
      await sleep(5);
    }
    return NaN;
  };

  await Promise.all([callerP, callerF].map((c) => c(NOTE_INVITES)));

  const program = {
    target: "2001",
    caller: callerP,
    arm: () => app(SCREEN_SHOWN),
    screen: () => app("window.__screen"),
    ringing: async (t0) => {
      const ring = ringSounds(t0);
      await until(() => app(`!![...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Atender")`), "the program to ring", 15000, main.why);
      return ring;
    },
    answer: () => app(`(() => {
      const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === "Atender");
      const t = performance.timeOrigin + performance.now();
      b.click();
      window.__rtp = ${APP_FIRST_RTP};
      return t;
    })()`),
    firstRtp: () => app("window.__rtp"),
    holdResume: async () => {
      await until(() => app(`[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Espera")`), "the hold button", 15000, main.why);
      return app(`(() => {
      const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === "Espera");
      const t = Date.now();
      b.click();
      b.click();
      return t;
    })()`);
    },
    idle: () => until(() => app(`![...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Espera")`), "the program's call to end", 15000, main.why),
  };
  const floorSide = {
    target: "1004",
    caller: callerF,
    ringing: async () => {
      await floor("window.__ring");
      return null;
    },
    arm: () => floor("(window.__ring = window.floor.nextRinging(), true)"),
    answer: () => floor("(() => { const t = window.floor.now(); window.floor.answer(); window.__rtp = window.floor.firstRtp(); return t; })()"),
    firstRtp: () => floor("window.__rtp"),
    holdResume: () => floor("(() => { const t = Date.now(); window.floor.holdResume(); return t; })()"),
    idle: () => until(async () => (await floor("window.floor.live()")) === 0, "the floor's call to end", 15000),
  };

  async function oneCall(side) {
    await side.arm?.();
    const since = await mark(side.caller);
    const t0 = Date.now();
    await side.caller(`window.caller.call('${side.target}').then(() => true)`);
    const ring = await side.ringing(t0);
    const invited = await side.caller("window.__inviteAt");
    const ringing = (await waitEvent(side.caller, "progress", since)).at - invited;
    const screen = side.screen ? (await side.screen()) - invited : NaN;
    await side.caller(CALLER_FIRST_RTP);
    const t1 = await side.answer();
    const media = Math.max(await bounded(side.firstRtp()), await bounded(side.caller("window.__rtp"))) - t1;
    await waitEvent(side.caller, "confirmed", since);
    const sinceHold = await mark(side.caller);
    const t2 = await side.holdResume();
    const hold = (await waitEvent(side.caller, "unhold", sinceHold)).at - t2;
    await side.caller("(window.caller.hangupAll(), true)");
    await side.idle();
    return { media, hold, ring, ringing, screen };
  }

  const figures = { warm: { program: [], floor: [] }, idle: { program: [], floor: [] } };
  // Warm-up (first microphone open, first peer connection) is not counted.
  await oneCall(program);
  await oneCall(floorSide);
  for (let i = 0; i < CALLS; i++) {
    figures.warm.program.push(await oneCall(program));
    figures.warm.floor.push(await oneCall(floorSide));
  }
  for (let i = 0; i < IDLE_CALLS; i++) {
    for (const [name, side] of [["program", program], ["floor", floorSide]]) {
      await sleep(IDLE_S * 1000);
      figures.idle[name].push(await oneCall(side));
    }
  }

  const cell = (xs, k) => {
    const values = xs.map((r) => r[k]).filter(Number.isFinite);
    return values.length ? median(values) : NaN;
  };
  const row = (name, set, k) => {
    const q = cell(set.program, k);
    const f = cell(set.floor, k);
    const ratio = Number.isFinite(f) ? `${(q / f).toFixed(2).padStart(7)}×` : "".padStart(8);
    const fs = Number.isFinite(f) ? `${f.toFixed(1).padStart(9)} ms` : "".padStart(12);
    return `${name.padEnd(40)} ${q.toFixed(1).padStart(9)} ms ${fs} ${ratio}`;
  };
  console.log(`real window (agent signed in) vs bare JsSIP in a bare Qt WebEngine window (floor), median; ${CALLS} calls back to back, ${IDLE_CALLS} after ${IDLE_S} s idle`);
  console.log(`${"".padEnd(40)} ${"program".padStart(12)} ${"floor".padStart(12)} ${"ratio".padStart(8)}`);
  console.log(row("answer → RTP received both sides", figures.warm, "media"));
  console.log(row("hold → peer sees resume", figures.warm, "hold"));
  console.log(row("call → ring sounds", figures.warm, "ring"));
  console.log(row("INVITE → 180 Ringing received", figures.warm, "ringing"));
  console.log(row("INVITE → screen drawn", figures.warm, "screen"));
  if (IDLE_CALLS) {
    console.log(row(`answer → RTP, after ${IDLE_S} s idle`, figures.idle, "media"));
    console.log(row(`hold → peer sees resume, after ${IDLE_S} s idle`, figures.idle, "hold"));
    console.log(row(`call → ring sounds, after ${IDLE_S} s idle`, figures.idle, "ring"));
    console.log(row(`INVITE → 180, after ${IDLE_S} s idle`, figures.idle, "ringing"));
    console.log(row(`INVITE → screen drawn, after ${IDLE_S} s idle`, figures.idle, "screen"));
  }
} finally {
  await main?.stop();
  if (floorProc && floorProc.exitCode === null) {
    floorProc.kill("SIGTERM");
    await new Promise((r) => floorProc.on("exit", r));
  }
  xHolder?.stop();
  x?.stop();
  keyring?.stop();
  await bench.close();
}
