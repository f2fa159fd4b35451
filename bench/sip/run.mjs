// Softphone engine against the floor (a bare JsSIP user agent) in the same Chromium:
// median time from register to "registered", and from an inbound INVITE to ringing.
// Figures only; nothing passes or fails on time.
//   from the repository's root: dbus-run-session -- tests/pbx/with-hosts.sh node bench/sip/run.mjs [runs]
import { CONTROL_URL } from "../../tests/pbx/lib/client.mjs";
import { sipConfig, waitUntil } from "../../tests/e2e/harness/scenarios.mjs";
import { median, openPage, startBench } from "../lib.mjs";

const RUNS = Math.max(20, Number(process.argv[2]) || 25);

const page = async (browser, url, ready) => (await openPage(browser, url, ready)).run;

const bench = await startBench();
const { info, site, browser } = bench;

try {
  const app = await page(browser, site.url, () => !!window.softphone);
  const floor = await page(browser, `${site.url}floor.html`, () => !!window.floor);
  const caller = await page(browser, `${CONTROL_URL}/caller/`, () => !!window.caller);
  const u = info.demo.sipUsers.find((x) => x.user === "1003");
  await caller(`window.caller.register(${JSON.stringify({ user: "1003", password: u.password, realm: info.sip.realm, wsServer: info.sip.wsUrl })})`);

  // The INVITE's departure from the caller, on the clock the pages of one browser share.
  await caller(`(() => {
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === "string" && data.startsWith("INVITE ")) window.__inviteAt = performance.timeOrigin + performance.now();
      return send.call(this, data);
    };
    return true;
  })()`);
  const engineCfg = JSON.stringify(sipConfig(info, "1001"));
  const floorCfg = JSON.stringify(sipConfig(info, "1002"));
  const reg = { engine: [], floor: [] };
  const ring = { engine: [], floor: [] };

  // Warm-up (first microphone open, first socket) is not counted.
  await app(`window.softphoneProbe.timeRegister(${engineCfg})`);
  await floor(`window.floor.timeRegister(${floorCfg})`);
  for (let i = 0; i < RUNS; i++) {
    reg.engine.push(await app(`window.softphoneProbe.timeRegister(${engineCfg})`));
    reg.floor.push(await floor(`window.floor.timeRegister(${floorCfg})`));
  }
  await waitUntil(app, "window.softphone.registerState === 'registered'");

  const callAndTime = async (target, side, ready, idle) => {
    const armed = side("(window.__ring = " + ready + ", true)");
    await armed;
    await caller(`window.caller.call('${target}').then(() => true)`);
    const at = await side("window.__ring");
    const t0 = await caller("window.__inviteAt");
    await caller("(window.caller.hangupAll(), true)");
    await waitUntil(side, idle);
    return at - t0;
  };
  for (let i = 0; i <= RUNS; i++) {
    const e = await callAndTime("1001", app, "window.softphoneProbe.nextRinging()", "window.softphone.activeCall === null");
    const f = await callAndTime("1002", floor, "window.floor.nextRinging()", "window.floor.live() === 0");
    if (i > 0) {
      ring.engine.push(e);
      ring.floor.push(f);
    }
  }

  const row = (name, xs) => {
    const e = median(xs.engine);
    const f = median(xs.floor);
    return `${name.padEnd(28)} ${e.toFixed(1).padStart(9)} ms ${f.toFixed(1).padStart(9)} ms ${(e / f).toFixed(2).padStart(7)}×`;
  };
  console.log(`softphone engine vs bare JsSIP (floor), Chromium ${browser.version()}, median of ${RUNS} runs`);
  console.log(`${"".padEnd(28)} ${"engine".padStart(12)} ${"floor".padStart(12)} ${"ratio".padStart(8)}`);
  console.log(row("register → registered", reg));
  console.log(row("INVITE sent → ringing", ring));
} finally {
  await bench.close();
}
