// TEMP diagnostic: MediaStream count and retainers in the engine page after N calls.
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { writeFileSync } from "node:fs";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../../tests/pbx/lib/client.mjs";
import { buildHarness, CHROMIUM_ARGS, serveHarness } from "../../tests/e2e/harness/serve.mjs";
import { mark, peerPage, waitEvent } from "../../tests/e2e/harness/peers.mjs";
import { sipConfig, waitUntil } from "../../tests/e2e/harness/scenarios.mjs";

const repo = resolve(import.meta.dirname, "../..");
const { chromium } = createRequire(join(repo, "tests/e2e/package.json"))("playwright-core");
const N = Number(process.argv[2]) || 5;
const SETTLE = Number(process.argv[3] ?? 35000);
const startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
const info = await startPbx();
await pbx.reset();
if (!process.env.NOBUILD) buildHarness();
const site = await serveHarness(info.ip);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
try {
  const context = await browser.newContext();
  await context.grantPermissions(["microphone"], { origin: new URL(site.url).origin });
  if (process.env.FORCE_WEBAUDIO) await context.addInitScript(() => { HTMLMediaElement.prototype.play = function () { return Promise.reject(new Error("refused (probe)")); }; });
  const page = await context.newPage();
  await page.goto(site.url);
  await page.waitForFunction(() => !!window.softphone);
  const app = (e) => page.evaluate(e);
  const caller = await peerPage(browser, info, "2002");
  await app(`window.softphone.register(${JSON.stringify(sipConfig(info, "2001"))}).then(() => true)`);
  await waitUntil(app, "window.softphone.registerState === 'registered'");
  const cdp = await context.newCDPSession(page);
  const count = async (ctor) => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { result: proto } = await cdp.send("Runtime.evaluate", { expression: `${ctor}.prototype`, objectGroup: "probe" });
    const { objects } = await cdp.send("Runtime.queryObjects", { prototypeObjectId: proto.objectId, objectGroup: "probe" });
    const { result } = await cdp.send("Runtime.callFunctionOn", { objectId: objects.objectId, functionDeclaration: "function(){return this.length}", returnByValue: true });
    await cdp.send("Runtime.releaseObjectGroup", { objectGroup: "probe" }).catch(() => {});
    return result.value;
  };
  const heap = async () => { await cdp.send("HeapProfiler.collectGarbage"); return (await cdp.send("Runtime.getHeapUsage")).usedSize; };
  async function oneCall() {
    await app("(window.__ring = window.softphoneProbe.nextRinging(), true)");
    const since = await mark(caller);
    await caller(`window.caller.call('2001').then(() => true)`);
    await app("window.__ring");
    await app("(window.softphone.answer(), true)");
    await waitEvent(caller, "confirmed", since);
    await waitUntil(app, "window.softphoneProbe.rtpStats().then(s => s.packetsReceived > 0)");
    await caller("(window.caller.hangupAll(), true)");
    await waitUntil(app, "window.softphone.activeCall === null");
  }
  const report = async (label) => {
    await new Promise((r) => setTimeout(r, SETTLE));
    await app("(window.softphoneProbe.clearLog(), true)");
    console.log(label, "heap", await heap(), "MediaStream", await count("MediaStream"), "Track", await count("MediaStreamTrack"), "PC", await count("RTCPeerConnection"), "SrcNode", await count("MediaStreamAudioSourceNode"), await app("JSON.stringify(window.softphoneProbe.snapshot())"));
  };
  await report("after 0");
  if (process.env.LOG) { await oneCall(); console.log((await app("window.softphoneProbe.log()")).join("\n")); }
  await oneCall();
  await report("after 1");
  for (let i = 2; i <= N; i++) await oneCall();
  await report(`after ${N}`);
  if (process.env.SNAP) {
    const chunks = [];
    cdp.on("HeapProfiler.addHeapSnapshotChunk", (e) => chunks.push(e.chunk));
    await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
    writeFileSync(process.env.SNAP, chunks.join(""));
    console.log("snapshot", process.env.SNAP);
  }
} finally {
  await browser.close();
  site.server.close();
  if (startedHere) await stopPbx();
}
