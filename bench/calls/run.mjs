// Call figures of the softphone engine beside a bare JsSIP pair (the floor) in the same Chromium,
// through the stand-in's Kamailio: median time from answer to two-way media (RTP counted on both
// sides) and from a hold request to the peer seeing the resume, plus the engine page's JS heap
// after the first and after 100 consecutive calls, and the dialer's React commits per second
// during a call. Figures only; nothing passes or fails on time. The same call figures through the
// real window: bench/calls/window.mjs.
//   from the repository's root: dbus-run-session -- tests/pbx/with-hosts.sh node bench/calls/run.mjs [runs] [heapCalls]
import { mark, peerPage, waitEvent } from "../../tests/e2e/harness/peers.mjs";
import { sipConfig, waitUntil } from "../../tests/e2e/harness/scenarios.mjs";
import { countLive, median, openPage, startBench, treePssKiB } from "../lib.mjs";

const RUNS = Math.max(20, Number(process.argv[2]) || 20);
const HEAP_CALLS = Math.max(2, Number(process.argv[3]) || 100);

const open = openPage;

// In a caller page: resolves with the shared-clock time its latest call first counts a received RTP packet.
const CALLER_FIRST_RTP = `(window.__rtp = new Promise((resolve) => {
  const tick = async () => {
    const s = await window.caller.stats().catch(() => ({ packetsReceived: 0 }));
    if (s.packetsReceived > 0) resolve(performance.timeOrigin + performance.now()); else setTimeout(tick, 5);
  };
  tick();
}), true)`;
const APP_FIRST_RTP = `new Promise((resolve) => {
  const tick = async () => {
    const s = await window.softphoneProbe.rtpStats();
    if (s.packetsReceived > 0) resolve(window.softphoneProbe.now()); else setTimeout(tick, 5);
  };
  tick();
})`;

const bench = await startBench();
const { info, site, browser } = bench;

try {
  const appPage = await open(browser, site.url, () => !!window.softphone);
  const app = appPage.run;
  const floor = (await open(browser, `${site.url}floor.html`, () => !!window.floor)).run;
  const [callerE, callerF] = await Promise.all([peerPage(browser, info, "2002"), peerPage(browser, info, "1003")]);
  await app(`window.softphone.register(${JSON.stringify(sipConfig(info, "2001"))}).then(() => true)`);
  await waitUntil(app, "window.softphone.registerState === 'registered'");
  await floor(`window.floor.timeRegister(${JSON.stringify(sipConfig(info, "1004"))})`);

  const engineSide = {
    target: "2001",
    caller: callerE,
    armRing: () => app("(window.__ring = window.softphoneProbe.nextRinging(), true)"),
    ringing: () => app("window.__ring"),
    answer: () => app(`(() => { const t = window.softphoneProbe.now(); window.softphone.answer(); window.__rtp = ${APP_FIRST_RTP}; return t; })()`),
    firstRtp: () => app("window.__rtp"),
    holdResume: () => app("(() => { const t = Date.now(); window.softphone.toggleHold(); window.softphone.toggleHold(); return t; })()"),
    idle: () => waitUntil(app, "window.softphone.activeCall === null"),
  };
  const floorSide = {
    target: "1004",
    caller: callerF,
    armRing: () => floor("(window.__ring = window.floor.nextRinging(), true)"),
    ringing: () => floor("window.__ring"),
    answer: () => floor(`(() => { const t = window.floor.now(); window.floor.answer(); window.__rtp = window.floor.firstRtp(); return t; })()`),
    firstRtp: () => floor("window.__rtp"),
    holdResume: () => floor("(() => { const t = Date.now(); window.floor.holdResume(); return t; })()"),
    idle: () => waitUntil(floor, "window.floor.live() === 0"),
  };

  async function oneCall(side, { hold }) {
    await side.armRing();
    const since = await mark(side.caller);
    await side.caller(`window.caller.call('${side.target}').then(() => true)`);
    await side.ringing();
    await side.caller(CALLER_FIRST_RTP);
    const t0 = await side.answer();
    const media = Math.max(await side.firstRtp(), await side.caller("window.__rtp")) - t0;
    await waitEvent(side.caller, "confirmed", since);
    let roundTrip = null;
    if (hold) {
      const sinceHold = await mark(side.caller);
      const t1 = await side.holdResume();
      roundTrip = (await waitEvent(side.caller, "unhold", sinceHold)).at - t1;
    }
    await side.caller("(window.caller.hangupAll(), true)");
    await side.idle();
    return { media, roundTrip };
  }

  const figures = { media: { engine: [], floor: [] }, hold: { engine: [], floor: [] } };
  // Warm-up (first microphone open, first peer connection) is not counted.
  await oneCall(engineSide, { hold: true });
  await oneCall(floorSide, { hold: true });
  for (let i = 0; i < RUNS; i++) {
    for (const [name, side] of [["engine", engineSide], ["floor", floorSide]]) {
      const r = await oneCall(side, { hold: true });
      figures.media[name].push(r.media);
      figures.hold[name].push(r.roundTrip);
    }
  }

  // Heap of the engine page: after its first call of a fresh registration, then after HEAP_CALLS calls.
  const cdp = await appPage.page.context().newCDPSession(appPage.page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize;
  };
  const live = (className) => countLive(cdp, className);
  // Measured once the library's SIP transactions of the last call have expired (Timer L, 32 s),
  // so what remains is what the calls left behind.
  const SETTLE_MS = 35000;
  // Raw, then without the diagnostic log (capped at 400 lines, full after some 20 calls).
  const settledHeap = async () => {
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const raw = await heap();
    await app("(window.softphoneProbe.clearLog(), true)");
    const bare = await heap();
    // The browser's whole process tree (this script's descendants).
    const pss = treePssKiB(process.pid, { includeRoot: false });
    return { raw, bare, pss, streams: await live("MediaStream"), sources: await live("MediaStreamAudioSourceNode") };
  };
  await oneCall(engineSide, { hold: false });
  const first = await settledHeap();
  for (let i = 2; i <= HEAP_CALLS; i++) await oneCall(engineSide, { hold: false });
  const last = await settledHeap();

  // The dialer screen during a call: React commits of its root and renders of the dialer body
  // per second, fed the old way (`useSoftphone` as a prop) and by the engine's quiet hook.
  await app("(window.softphone.unregister(), true)");
  const DIALER_WINDOW_MS = 5000;
  const dialer = {};
  for (const mode of ["props", "engine"]) {
    const dialerPage = await open(browser, `${site.url}?dialer=${mode}`, () => !!window.softphone);
    const d = dialerPage.run;
    await d(`window.softphone.register(${JSON.stringify(sipConfig(info, "2001"))}).then(() => true)`);
    await waitUntil(d, "window.softphone.registerState === 'registered'");
    const ringing = d("window.softphoneProbe.nextRinging()");
    await callerE("window.caller.call('2001').then(() => true)");
    await ringing;
    await d("window.softphone.answer().then(() => true)");
    await waitUntil(d, "window.softphone.activeCall?.state === 'active'");
    await new Promise((r) => setTimeout(r, 1000));
    const c0 = await d("window.softphoneProbe.dialerCounts()");
    await new Promise((r) => setTimeout(r, DIALER_WINDOW_MS));
    const c1 = await d("window.softphoneProbe.dialerCounts()");
    dialer[mode] = {
      commits: ((c1.commits - c0.commits) * 1000) / DIALER_WINDOW_MS,
      renders: ((c1.renders - c0.renders) * 1000) / DIALER_WINDOW_MS,
    };
    await callerE("(window.caller.hangupAll(), true)");
    await waitUntil(d, "window.softphone.activeCall === null");
    await d("(window.softphone.unregister(), true)");
    await dialerPage.context.close();
  }

  const row = (name, xs) => {
    const e = median(xs.engine);
    const f = median(xs.floor);
    return `${name.padEnd(34)} ${e.toFixed(1).padStart(9)} ms ${f.toFixed(1).padStart(9)} ms ${(e / f).toFixed(2).padStart(7)}×`;
  };
  const mib = (b) => `${(b / 1048576).toFixed(2)} MiB`;
  console.log(`softphone engine vs bare JsSIP (floor), Chromium ${browser.version()}, median of ${RUNS} calls each`);
  console.log(`${"".padEnd(34)} ${"engine".padStart(12)} ${"floor".padStart(12)} ${"ratio".padStart(8)}`);
  console.log(row("answer → RTP received both sides", figures.media));
  console.log(row("hold → peer sees resume", figures.hold));
  for (const [what, key] of [["as is", "raw"], ["without the diagnostic log", "bare"]]) {
    const growth = last[key] - first[key];
    console.log(`engine page JS heap, ${what} (full GC, transactions expired): after call 1 ${mib(first[key])}, `
      + `after call ${HEAP_CALLS} ${mib(last[key])}; growth ${mib(growth)} (${(growth / (HEAP_CALLS - 1) / 1024).toFixed(2)} KiB per call)`);
  }
  console.log(`browser process tree PSS: after call 1 ${(first.pss / 1024).toFixed(1)} MiB, after call ${HEAP_CALLS} `
    + `${(last.pss / 1024).toFixed(1)} MiB; growth ${((last.pss - first.pss) / 1024).toFixed(1)} MiB`);
  console.log(`engine page live MediaStream / MediaStreamAudioSourceNode: after call 1 ${first.streams} / ${first.sources}, `
    + `after call ${HEAP_CALLS} ${last.streams} / ${last.sources}`);
  for (const [mode, what] of [["props", "useSoftphone as a prop"], ["engine", "engine's quiet hook"]]) {
    console.log(`dialer during a call, ${what}: ${dialer[mode].commits.toFixed(1)} React commits/s, `
      + `${dialer[mode].renders.toFixed(1)} dialer-body renders/s`);
  }
} finally {
  await bench.close();
}
