// Softphone scenarios, written against two `evaluate(expression) → Promise<value>` functions:
// `app` (a page exposing `window.softphone`, `window.softphoneStates`, `window.softphoneProbe`)
// and `caller` (the stand-in's caller page). Playwright pages and the shell's CDP pages both fit.
import assert from "node:assert/strict";
import { until } from "../lib/wait.mjs";

export const MIC_BLOCKED =
  "Microfone bloqueado. Em Windows: Definições → Privacidade → Microfone → permitir Quorvane. Se negou antes, feche a app e apague %LOCALAPPDATA%\\com.ombrisel.quorvane\\EBWebView\\Default\\Preferences";

// Adapters: a Playwright page, or the CDP Page of tests/e2e/lib/cdp.mjs.
export const fromPlaywright = (page) => (expression) => page.evaluate(expression);
export const fromCdpPage = (page) => async (expression) => {
  const r = await page.eval(expression);
  if (r && "error" in r) throw new Error(r.error);
  return r?.value;
};

export function waitUntil(evaluate, expression, { timeoutMs = 15000, what = expression } = {}) {
  return until(() => evaluate(expression), what, timeoutMs, undefined, 50);
}

export function sipConfig(info, user, extra = {}) {
  const u = info.demo.sipUsers.find((x) => x.user === user);
  return {
    sipUser: user,
    sipPassword: u ? u.password : "wrong",
    sipRealm: info.sip.realm,
    wsServer: info.sip.wsUrl,
    stunServer: "",
    extensionNumber: user,
    extensionName: `Ramal ${user}`,
    ...extra,
  };
}

const state = (app) => app("({ registerState: window.softphone.registerState, sipError: window.softphone.sipError })");
const log = (app) => app("window.softphoneProbe.log()");

// Starts a register and records every published registration state until it settles.
export async function registerAndSettle(app, config, settled = ["registered", "failed"]) {
  await app("(window.softphoneStates.length = 0, true)");
  const logBefore = (await log(app)).length;
  await app(`(window.softphone.register(${JSON.stringify(config)}), true)`);
  await waitUntil(app, `${JSON.stringify(settled)}.includes(window.softphone.registerState)`, { what: "a settled registration" });
  return { ...(await state(app)), states: await app("window.softphoneStates.slice()"), log: (await log(app)).slice(logBefore) };
}

export async function unregisterAndWait(app) {
  await app("(window.softphone.unregister(), true)");
  await waitUntil(app, "window.softphone.registerState === 'unregistered'");
}

// ---------------------------------------------------------------------------

export async function remoteAudioQueuesUntilUnlock({ app }) {
  const before = await app("window.softphoneProbe.snapshot()");
  assert.equal(before.unlocked, "false", "run on a fresh page");
  const played = await app("window.softphoneProbe.playRemote(window.softphoneProbe.toneStream(), 0.5)");
  assert.equal(played, false);
  assert.equal((await app("window.softphoneProbe.snapshot()")).pendingStream, "true");
  await app("(window.softphoneProbe.unlockAudioOutput(), true)");
  await waitUntil(app, "window.softphoneProbe.snapshot().outputPath !== 'none'", { what: "the queued stream to play" });
  const after = await app("window.softphoneProbe.snapshot()");
  assert.equal(after.pendingStream, "false");
  assert.equal(after.unlocked, "true");
  assert.equal(after.outputPath, "html");
  assert.equal(after.htmlAudio_paused, "false");
}

export async function registers({ app, info }) {
  const r = await registerAndSettle(app, sipConfig(info, "1001"));
  assert.deepEqual(r.states, ["registering", "registered"]);
  assert.equal(r.sipError, null);
  assert.ok(r.log.includes(`[sip] register ws=${info.sip.wsUrl} user=1001 realm=${info.sip.realm}`), r.log.join("\n"));
  assert.ok(r.log.includes("[mic] getUserMedia OK (teste no login)"));
}

export async function fallbackOnce({ app, info }) {
  const cfg = sipConfig(info, "1001", { wsServer: info.sip.refusingWsUrl, wsServerFallback: info.sip.wsUrl });
  const r = await registerAndSettle(app, cfg);
  assert.deepEqual(r.states, ["registering", "registered"], "the switch leaves the state at registering");
  const sip = r.log.filter((l) => l.startsWith("[sip] register ws=") || l.startsWith("[sip] registrationFailed"));
  assert.deepEqual(sip, [
    `[sip] register ws=${info.sip.refusingWsUrl} user=1001 realm=${info.sip.realm}`,
    "[sip] registrationFailed: Not Found",
    `[sip] register ws=${info.sip.wsUrl} (fallback) user=1001 realm=${info.sip.realm}`,
  ]);
}

export async function fallbackAlsoRefuses({ app, info, refuseRegister }) {
  await refuseRegister(true);
  try {
    const cfg = sipConfig(info, "1001", { wsServer: info.sip.refusingWsUrl, wsServerFallback: info.sip.wsUrl });
    const r = await registerAndSettle(app, cfg);
    assert.deepEqual(r.states, ["registering", "failed"]);
    assert.equal(r.sipError, "Falha no registro SIP: Not Found (verifique ramal e servidor SIP)");
    assert.equal(r.log.filter((l) => l === "[sip] registrationFailed: Not Found").length, 2);
    assert.equal(r.log.filter((l) => l.startsWith("[sip] register ws=")).length, 2);
  } finally {
    await refuseRegister(false);
  }
}

export async function fallbackEqualToPrimary({ app, info }) {
  const cfg = sipConfig(info, "1001", { wsServer: info.sip.refusingWsUrl, wsServerFallback: info.sip.refusingWsUrl });
  const r = await registerAndSettle(app, cfg);
  assert.deepEqual(r.states, ["registering", "failed"]);
  assert.equal(r.sipError, "Falha no registro SIP: Not Found (verifique ramal e servidor SIP)");
  assert.equal(r.log.filter((l) => l.startsWith("[sip] register ws=")).length, 1);
}

export async function wrongPasswordFails({ app, info }) {
  const r = await registerAndSettle(app, { ...sipConfig(info, "1001"), sipPassword: "not-the-password" });
  assert.deepEqual(r.states, ["registering", "failed"]);
  assert.match(r.sipError, /^Falha no registro SIP: .+/);
  assert.doesNotMatch(r.sipError, /verifique ramal/);
}

export async function microphoneRefused({ app, info }) {
  const opened = await app("window.softphoneProbe.webSocketsOpened");
  const r = await registerAndSettle(app, sipConfig(info, "1001"));
  assert.deepEqual(r.states, ["registering", "failed"]);
  assert.equal(r.sipError, MIC_BLOCKED);
  assert.ok(r.log.includes("[mic] getUserMedia falhou: NotAllowedError"), r.log.join("\n"));
  assert.equal(await app("window.softphoneProbe.webSocketsOpened"), opened, "no WebSocket is opened");
}

// Two registers in a row: the second wins, and the first agent neither registers nor changes the state.
export async function overlappingRegisters({ app, info, locations }) {
  await app("(window.softphoneStates.length = 0, window.softphoneProbe.clearLog(), true)");
  await app(`(window.softphone.register(${JSON.stringify(sipConfig(info, "1002"))}), window.softphone.register(${JSON.stringify(sipConfig(info, "1001"))}), true)`);
  await waitUntil(app, "window.softphone.registerState === 'registered'");
  assert.deepEqual(await app("window.softphoneStates.slice()"), ["registering", "registered"]);
  // Register again over a registered agent: its un-REGISTER must not show as "unregistered".
  const r = await registerAndSettle(app, sipConfig(info, "1001"));
  assert.deepEqual(r.states, ["registering", "registered"]);
  // No user agent was ever made for the superseded one, so no REGISTER of it can still come.
  const made = (await log(app)).filter((l) => /register ws=.* user=\d+/.test(l));
  assert.ok(made.length > 0 && made.every((l) => / user=1001 /.test(l)), made.join("\n"));
  const users = await until(async () => {
    const u = await locations();
    return u.includes("1001") ? u : null;
  }, "1001 in the location table", 15000);
  assert.ok(!users.includes("1002"), `the superseded agent never registered: ${JSON.stringify(users)}`);
}

// An incoming call from the caller page rings, is answered, and carries RTP both ways.
export async function incomingCallWithAudio({ app, caller, info }) {
  const r = await registerAndSettle(app, sipConfig(info, "1001"));
  assert.equal(r.registerState, "registered");
  const historyBefore = (await app("window.softphoneProbe.history()")).length;
  const since = await caller("window.caller.events.length");
  await caller("window.caller.call('1001').then(() => true)");
  await waitUntil(app, "window.softphone.activeCall && window.softphone.activeCall.state === 'ringing_in'", { what: "ringing" });
  const ringing = await app("window.softphone.activeCall");
  assert.equal(ringing.direction, "inbound");
  assert.equal(ringing.remoteNumber, "1003");

  await app("window.softphone.answer().then(() => true)");
  await waitUntil(app, "window.softphone.activeCall && window.softphone.activeCall.state === 'active'", { what: "active call" });
  await caller(`window.caller.waitFor('confirmed', { since: ${since} }).then(() => true)`);
  await waitUntil(app, "window.softphoneProbe.rtpStats().then((s) => s.packetsReceived > 0 && s.packetsSent > 0)", { what: "RTP both ways at the softphone" });
  await waitUntil(caller, "window.caller.stats().then((s) => s.packetsReceived > 0 && s.packetsSent > 0)", { what: "RTP both ways at the caller" });
  const snap = await app("window.softphoneProbe.snapshot()");
  assert.ok(["html", "webaudio"].includes(snap.outputPath), JSON.stringify(snap));
  assert.equal(snap.htmlAudio_paused, "false");
  assert.equal(await app("window.softphone.audioNeedsUnlock"), false);

  await caller("(window.caller.hangup(), true)");
  await waitUntil(app, "window.softphone.activeCall === null", { what: "call end" });
  const history = await app("window.softphoneProbe.history()");
  assert.equal(history.length, historyBefore + 1);
  assert.equal(history[0].direction, "inbound");
  assert.equal(history[0].number, "1003");
  assert.equal((await app("window.softphoneProbe.snapshot()")).outputPath, "none");
}

// The caller gives up while it rings: one missed entry and the Canceled hint.
export async function missedCall({ app, caller, info }) {
  if ((await app("window.softphone.registerState")) !== "registered") await registerAndSettle(app, sipConfig(info, "1001"));
  const historyBefore = (await app("window.softphoneProbe.history()")).length;
  await caller("window.caller.call('1001').then(() => true)");
  await waitUntil(app, "window.softphone.activeCall && window.softphone.activeCall.state === 'ringing_in'", { what: "ringing" });
  await caller("(window.caller.hangup(), true)");
  await waitUntil(app, "window.softphone.activeCall === null", { what: "call end" });
  assert.equal(await app("window.softphone.sipError"), "Chamada falhou: Canceled — chamador desligou antes do atendimento");
  const history = await app("window.softphoneProbe.history()");
  assert.equal(history.length, historyBefore + 1);
  assert.deepEqual([history[0].direction, history[0].duration, history[0].number], ["missed", 0, "1003"]);
}
