// Web Audio through the real binary, as a phone left open all day uses it: signed in and idle,
// no audio context of the page runs and Chromium's audio service has ended (what an idle hour
// leaves behind); the first ring after that still sounds, the first call's voice still plays, and
// a ring-tone preview sounds and then rests. The page's Web Audio is read through DevTools.
// Run: tests/pbx/netns-run.sh dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/idle-audio.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";
import { until, AppWindow, startStage } from "./lib/app-window.mjs";
import { CHROMIUM_ARGS } from "./harness/serve.mjs";
import { peerPage, mark, waitEvent } from "./harness/peers.mjs";
import { processTree } from "../../bench/lib.mjs";

let stage, browser, caller, main, audio;

// Each audio context of the page with its state ("running", "suspended", "closed", or
// "destroyed" once collected) and the kinds of node made in it.
function watchWebAudio(page) {
  const contexts = new Map();
  const entry = (id) => contexts.get(id) ?? contexts.set(id, { state: "?", nodes: [] }).get(id);
  page.on("WebAudio.contextCreated", ({ context }) => (entry(context.contextId).state = context.contextState));
  page.on("WebAudio.contextChanged", ({ context }) => (entry(context.contextId).state = context.contextState));
  page.on("WebAudio.contextWillBeDestroyed", ({ contextId }) => (entry(contextId).state = "destroyed"));
  page.on("WebAudio.audioNodeCreated", ({ node }) => entry(node.contextId).nodes.push(node.nodeType));
  return {
    contexts,
    running: () => [...contexts].filter(([, c]) => c.state === "running").map(([id]) => id),
    // A running context whose oscillators ring.
    ringing: () => [...contexts].find(([, c]) => c.state === "running" && c.nodes.includes("Oscillator"))?.[0],
    // The context's own clock, in seconds: it moves only while the context renders sound.
    clock: async (id) => (await page.send("WebAudio.getRealtimeData", { contextId: id })).realtimeData.currentTime,
    toString: () => JSON.stringify([...contexts.values()]),
  };
}

const explain = async () => `web audio: ${audio}\n${await main.why()}`;

const audioService = () =>
  processTree(main.app.proc.pid).some((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("audio.mojom.AudioService");
    } catch {
      return false;
    }
  });

// The context's clock moves on: it renders.
async function sounds(id, what) {
  const from = await audio.clock(id);
  await until(async () => (await audio.clock(id)) > from + 0.2, what, 10000, explain);
}

// Idle as a whole day leaves it: no context runs, and the audio service has ended.
async function atRest(what) {
  await until(async () => audio.contexts.size > 0 && audio.running().length === 0, `no running Web Audio ${what}`, 20000, explain);
  await until(async () => !audioService(), `the audio service to end ${what}`, 30000, explain);
}

// The call's voice at the page's audio element: its state, its clock and its track.
const voice = () =>
  main.eval(`(() => {
    const el = document.querySelector("audio");
    const track = el && el.srcObject ? el.srcObject.getAudioTracks()[0] : null;
    return el ? { paused: el.paused, time: el.currentTime, track: track ? track.readyState + (track.muted ? ":muted" : "") : null } : null;
  })()`);

// RTP packets the page's peer connections have received, read through DevTools.
async function inboundPackets() {
  const group = "idle-audio";
  const page = main.page;
  try {
    const { result: proto } = await page.send("Runtime.evaluate", { expression: "RTCPeerConnection.prototype", objectGroup: group });
    const { objects } = await page.send("Runtime.queryObjects", { prototypeObjectId: proto.objectId, objectGroup: group });
    const { result } = await page.send("Runtime.callFunctionOn", {
      objectId: objects.objectId,
      awaitPromise: true,
      returnByValue: true,
      functionDeclaration: `async function () {
        let n = 0;
        for (const pc of this) (await pc.getStats()).forEach((s) => { if (s.type === "inbound-rtp" && s.kind === "audio") n += s.packetsReceived || 0; });
        return n;
      }`,
    });
    return result.value;
  } finally {
    await page.send("Runtime.releaseObjectGroup", { objectGroup: group });
  }
}

before(async () => {
  stage = await startStage();
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  caller = await peerPage(browser, stage.info, "1003");
  main = await AppWindow.start({ display: stage.display, media: true });
  audio = watchWebAudio(main.page);
  await main.page.send("WebAudio.enable");
  await main.waitText("Ativação do ramal");
  await main.click("Login Contact Center");
  // The sign-in's submit unlocks the audio output.
  await main.signIn("demo", "9001", "demo123");
  await main.waitOnline();
});

after(async () => {
  await AppWindow.stopAll();
  await browser?.close();
  await stage?.stop();
});

test("signed in and idle: no Web Audio context runs and the audio service has ended", async () => {
  await atRest("once signed in");
});

test("after that idle the first ring sounds and the call's voice plays at once; then it rests again", async () => {
  await atRest("before the call");
  const since = await mark(caller);
  await caller("window.caller.call('2001').then(() => true)");
  const ring = await until(async () => audio.ringing(), "a ring on a running context", 15000, explain);
  await sounds(ring, "the ring to sound");

  await main.click("Discar");
  await main.click("Atender");
  await waitEvent(caller, "confirmed", since);
  await until(async () => audio.contexts.get(ring).state !== "running", "the ring to stop", 10000, explain);
  await until(async () => {
    const v = await voice();
    return v && !v.paused && v.track === "live";
  }, "the call's live track playing at the audio element", 15000, explain);
  const heard = (await voice()).time;
  await until(async () => (await voice()).time > heard + 0.3, "the audio element's clock to move", 10000, explain);
  const packets = await until(async () => (await inboundPackets()) || false, "RTP from the caller", 10000, explain);
  await until(async () => (await inboundPackets()) > packets, "RTP to keep coming", 10000, explain);

  const talked = await mark(caller);
  await caller("(window.caller.hangupAll(), true)");
  await waitEvent(caller, "ended", talked);
  await atRest("after the call");
});

test("a ring-tone preview sounds its cycle, then its context rests", async () => {
  await main.click("Config");
  const before = new Set(audio.contexts.keys());
  await main.eval(`(() => {
    const select = document.querySelector('select[aria-label="Tom de chamada"]');
    const value = select.value === "classic" ? "soft" : "classic";
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, value);
    select.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  })()`);
  const preview = await until(async () => {
    const id = audio.ringing();
    return id && !before.has(id) ? id : null;
  }, "the preview on a running context", 15000, explain);
  await sounds(preview, "the preview to sound");
  await until(async () => audio.contexts.get(preview).state === "suspended", "the preview's context to rest", 10000, explain);
  assert.deepEqual(audio.running(), [], `${audio}`);
});
