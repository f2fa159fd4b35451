// What calls that hold, resume and are hung up by the peer as soon as it sees the resume leave
// behind in the engine page: live MediaStream / MediaStreamAudioSourceNode / RTCPeerConnection after
// a full GC once the library's transaction timers (32 s) have run out. Figures only.
//   from the repository's root: dbus-run-session -- tests/pbx/with-hosts.sh node bench/calls/hold-loop.mjs [calls]
// BENCH_HARNESS_DIR builds the page into its own folder, away from other runs.
import { join, resolve } from "node:path";
import { mark, peerPage, waitEvent } from "../../tests/e2e/harness/peers.mjs";
import { countLive, startBench } from "../lib.mjs";
import { sipConfig, waitUntil } from "../../tests/e2e/harness/scenarios.mjs";
import { buildHarness, serveHarness } from "../../tests/e2e/harness/serve.mjs";

const repo = resolve(import.meta.dirname, "../..");
const CALLS = Math.max(1, Number(process.argv[2]) || 5);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS) || 35000;
const outDir = resolve(process.env.BENCH_HARNESS_DIR ?? join(repo, "tests/.run/bench-hold-harness"));

buildHarness(outDir);

const bench = await startBench({ serve: (info) => serveHarness(info.ip, outDir) });
const { info, site, browser } = bench;

try {
  const context = await browser.newContext();
  await context.grantPermissions(["microphone"], { origin: new URL(site.url).origin });
  const page = await context.newPage();
  await page.goto(`${site.url}?wire=1`);
  await page.waitForFunction(() => !!window.softphone);
  const app = (expr) => page.evaluate(expr);
  const caller = await peerPage(browser, info, "2002");
  await app(`window.softphone.register(${JSON.stringify(sipConfig(info, "2001"))}).then(() => true)`);
  await waitUntil(app, "window.softphone.registerState === 'registered'");

  const cdp = await context.newCDPSession(page);
  const live = (className) => countLive(cdp, className);
  const count = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const out = {};
    for (const c of ["MediaStream", "MediaStreamAudioSourceNode", "RTCPeerConnection"]) out[c] = await live(c);
    return out;
  };

  const before = await count();
  for (let i = 0; i < CALLS; i++) {
    await app("(window.__ring = window.softphoneProbe.nextRinging(), true)");
    const since = await mark(caller);
    await caller("window.caller.call('2001').then(() => true)");
    await app("window.__ring");
    await app("(window.softphone.answer(), true)");
    await waitEvent(caller, "confirmed", since);
    const sinceHold = await mark(caller);
    await app("(window.softphone.toggleHold(), window.softphone.toggleHold(), true)");
    await waitEvent(caller, "unhold", sinceHold);
    await caller("(window.caller.hangupAll(), true)");
    await waitUntil(app, "window.softphone.activeCall === null");
  }
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const after = await count();
  // Re-INVITEs of the page that never saw a final response.
  const open = await app(`(() => {
    const w = window.softphoneProbe.wire();
    const branch = (t) => /branch=([^;\\s]+)/i.exec(t)?.[1];
    const sent = w.filter((m) => m.dir === "out" && /^INVITE /.test(m.text) && /^To:.*tag=/im.test(m.text)).map((m) => branch(m.text));
    const final = new Set(w.filter((m) => m.dir === "in" && /^SIP\\/2.0 [2-6]\\d\\d/.test(m.text) && /^CSeq: \\d+ INVITE/im.test(m.text)).map((m) => branch(m.text)));
    return { reinvites: sent.length, withoutFinal: sent.filter((b) => !final.has(b)).length };
  })()`);
  console.log(`${CALLS} hold → resume → peer hang-up calls, ${SETTLE_MS / 1000} s settled`);
  console.log(`live before: ${JSON.stringify(before)}`);
  console.log(`live after:  ${JSON.stringify(after)}`);
  console.log(`per call: ${((after.MediaStream - before.MediaStream) / CALLS).toFixed(2)} MediaStream`);
  console.log(`re-INVITEs sent: ${open.reinvites}, without a final response: ${open.withoutFinal}`);
} finally {
  await bench.close();
}
