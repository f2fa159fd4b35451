// The softphone engine in real Chromium against the stand-in PBX's Kamailio.
// Run, from the repository's root: dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/softphone.test.mjs
import { test, before, after } from "node:test";
import { chromium } from "playwright-core";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import * as s from "./harness/scenarios.mjs";
import { buildHarness, CHROMIUM_ARGS, serveHarness } from "./harness/serve.mjs";

let info, browser, site, startedHere;
const locations = async () => JSON.stringify(await pbx.sipLocations()).match(/sip:(\d+)@/g)?.map((m) => m.slice(4, -1)) ?? [];
const refuseRegister = (on) => pbx.refuseRegister(on);

async function appPage({ microphone = true } = {}) {
  const context = await browser.newContext();
  if (microphone) await context.grantPermissions(["microphone"], { origin: new URL(site.url).origin });
  const page = await context.newPage();
  await page.goto(site.url);
  await page.waitForFunction(() => !!window.softphone);
  return { page, context, app: s.fromPlaywright(page) };
}

async function callerPage() {
  const context = await browser.newContext();
  await context.grantPermissions(["microphone"], { origin: new URL(CONTROL_URL).origin });
  const page = await context.newPage();
  await page.goto(`${CONTROL_URL}/caller/`);
  await page.waitForFunction(() => !!window.caller);
  const caller = s.fromPlaywright(page);
  const u = info.demo.sipUsers.find((x) => x.user === "1003");
  await caller(`window.caller.register(${JSON.stringify({ user: "1003", password: u.password, realm: info.sip.realm, wsServer: info.sip.wsUrl })}).then(() => true)`);
  return { page, context, caller };
}

before(async () => {
  startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  info = await startPbx();
  await pbx.reset();
  buildHarness();
  site = await serveHarness(info.ip);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
});

after(async () => {
  await browser?.close();
  site?.server.close();
  if (startedHere) await stopPbx();
});

test("remote audio waits for the unlock, then plays", async (t) => {
  const { app, context } = await appPage();
  t.after(() => context.close());
  await s.remoteAudioQueuesUntilUnlock({ app });
});

test("registration, fallback and failures", async (t) => {
  const { app, context } = await appPage();
  t.after(() => context.close());
  const env = { app, info, refuseRegister, locations };
  for (const scenario of [s.registers, s.fallbackOnce, s.fallbackAlsoRefuses, s.fallbackEqualToPrimary, s.wrongPasswordFails, s.overlappingRegisters]) {
    await t.test(scenario.name, () => scenario(env));
  }
  await s.unregisterAndWait(app);
});

test("a refused microphone fails the registration before any WebSocket", async (t) => {
  const { app, context } = await appPage({ microphone: false });
  t.after(() => context.close());
  await s.microphoneRefused({ app, info });
});

test("incoming calls: answered with audio both ways, and missed", async (t) => {
  const a = await appPage();
  const c = await callerPage();
  t.after(async () => {
    await a.context.close();
    await c.context.close();
  });
  const env = { app: a.app, caller: c.caller, info };
  await t.test("answered", () => s.incomingCallWithAudio(env));
  await t.test("missed", () => s.missedCall(env));
});
