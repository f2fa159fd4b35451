// Call control, call waiting and transfers of the softphone engine, in real Chromium against the
// stand-in PBX's Kamailio, with the stand-in's caller pages as the other phones.
// One browser, one softphone page (registered as 2001) and three peers for the whole file:
//   A = 2002 (calls in, is called, receives REFERs), T = 1004 (transfer target), W = 1003 (second caller).
// Run, from the repository's root: dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/calls.test.mjs
import assert from "node:assert/strict";
import { after, before, beforeEach, test } from "node:test";
import { chromium } from "playwright-core";
import { pbx, startPbx, stopPbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import { buildHarness, CHROMIUM_ARGS, serveHarness } from "./harness/serve.mjs";
import { mark, peerPage, stats, waitEvent } from "./harness/peers.mjs";
import { fromPlaywright, sipConfig, waitUntil } from "./harness/scenarios.mjs";

let info, browser, site, startedHere, app, A, T, W, realm;

const sip = (member) => app(`window.softphone.${member}`);
const act = (expr) => app(`(window.softphone.${expr}, true)`);
const until = (expr, what) => waitUntil(app, expr, { what: what ?? expr });
const probe = (expr) => app(`window.softphoneProbe.${expr}`);
const history = () => probe("history()");
const callEnded = async () =>
  (await probe("bridgeCalls()")).filter(([c, a]) => c === "event.emit" && a.event === "attendance:call_ended").map(([, a]) => a.payload.reason);
const sent = async (prefix) => (await probe("wire()")).filter((m) => m.dir === "out" && m.text.startsWith(prefix)).map((m) => m.text);
const header = (text, name) => new RegExp(`^${name}:\\s*(.*)$`, "mi").exec(text)?.[1];
const logLines = () => probe("log()");

// What a test adds to the history and to the "attendance:call_ended" broadcasts.
async function record() {
  const h = (await history()).length;
  const e = (await callEnded()).length;
  return {
    entries: async () => (await history()).slice(0, (await history()).length - h).map((x) => ({ direction: x.direction, number: x.number, duration: x.duration })),
    ended: async () => (await callEnded()).slice(e),
  };
}

async function ringsIn(peer, extra = "") {
  const since = await mark(peer);
  await peer(`window.caller.call('2001'${extra}).then(() => true)`);
  return since;
}

// A calls the softphone and the softphone answers: an established inbound call.
async function talkingWithA() {
  const since = await ringsIn(A);
  await until("window.softphone.activeCall?.state === 'ringing_in'", "ringing");
  await app("window.softphone.answer().then(() => true)");
  await until("window.softphone.activeCall?.state === 'active'", "active");
  const confirmed = await waitEvent(A, "confirmed", since);
  return confirmed.id;
}

before(async () => {
  startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  info = await startPbx();
  await pbx.reset();
  realm = info.sip.realm;
  buildHarness();
  site = await serveHarness(info.ip);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  const context = await browser.newContext();
  await context.grantPermissions(["microphone", "notifications"], { origin: new URL(site.url).origin });
  const page = await context.newPage();
  await page.goto(`${site.url}?bridge=1&wire=1`);
  await page.waitForFunction(() => !!window.softphone);
  app = fromPlaywright(page);
  [A, T, W] = await Promise.all([peerPage(browser, info, "2002"), peerPage(browser, info, "1004"), peerPage(browser, info, "1003")]);
  await app(`window.softphone.register(${JSON.stringify(sipConfig(info, "2001"))}).then(() => true)`);
  await until("window.softphone.registerState === 'registered'");
});

after(async () => {
  await browser?.close();
  site?.server.close();
  if (startedHere) await stopPbx();
});

// Every test starts from a quiet phone with the default settings.
beforeEach(async () => {
  for (const p of [A, T, W]) await p("(window.caller.hangupAll(), window.caller.configure({ autoAnswer: false }), true)");
  await act("setAutoAnswerEnabled(false)");
  await act("setCallWaitingEnabled(true)");
  await waitUntil(app, `(() => {
    const s = window.softphone;
    if (s.consultCall) s.cancelAttendedTransfer();
    else if (s.pendingIncomingCall) s.rejectWaitingCall();
    else if (s.activeCall) s.hangup();
    return !s.activeCall && !s.pendingIncomingCall && !s.consultCall;
  })()`, { what: "a quiet phone" });
});

test("inbound: rings with ring tone and notification, answers, counts, and records who hung up", async () => {
  const rec = await record();
  const oscillators = await probe("oscillators()");
  const bridgeBefore = (await probe("bridgeCalls()")).length;
  await ringsIn(A);
  await until("window.softphone.activeCall?.state === 'ringing_in'");
  assert.deepEqual(await app("(({ direction, remoteNumber, remoteName }) => ({ direction, remoteNumber, remoteName }))(window.softphone.activeCall)"),
    { direction: "inbound", remoteNumber: "2002", remoteName: "2002" });
  await until(`window.softphoneProbe.oscillators() > ${oscillators}`, "the ring tone");
  await until(`window.softphoneProbe.bridgeCalls().slice(${bridgeBefore}).some(([c]) => c === "notify_incoming_call")`, "the notification");
  assert.deepEqual((await probe("bridgeCalls()")).slice(bridgeBefore).find(([c]) => c === "notify_incoming_call")[1],
    { callerName: "2002", callerNumber: "2002" });

  await app("window.softphone.answer().then(() => true)");
  await until("window.softphone.activeCall?.state === 'active'");
  await until("window.softphone.formattedDuration === '00:02'", "the timer to reach 00:02");
  const since = await mark(A);
  await A("(window.caller.hangup(), true)");
  await until("window.softphone.activeCall === null");
  const [entry] = await rec.entries();
  assert.equal(entry.direction, "inbound");
  assert.equal(entry.number, "2002");
  assert.ok(entry.duration >= 2, `counted seconds: ${entry.duration}`);
  assert.deepEqual(await rec.ended(), ["caller"]);
  await waitEvent(A, "ended", since, { originator: "local" });

  const rec2 = await record();
  const since2 = await mark(A);
  await talkingWithA();
  await act("hangup()");
  await waitEvent(A, "ended", since2, { originator: "remote" });
  assert.deepEqual((await rec2.entries()).map((e) => e.direction), ["inbound"]);
  assert.deepEqual(await rec2.ended(), ["agent"]);
});

test("auto-answer: by setting or by Call-Info answer-after=0, not by answer-after=5, never a waiting call", async (t) => {
  const cases = [
    ["the setting", true, null, "setting"],
    ["Call-Info answer-after=0", false, "<sip:q@pbx>;answer-after=0", "call-info"],
    ["Call-Info in another case with spaces", false, "<sip:q@pbx>; Answer-After = 0", "call-info"],
    ["Call-Info answer-after=5", false, "<sip:q@pbx>;answer-after=5", null],
  ];
  for (const [name, setting, callInfo, by] of cases) {
    await t.test(name, async () => {
      await act(`setAutoAnswerEnabled(${setting})`);
      const oscillators = await probe("oscillators()");
      const logBefore = (await logLines()).length;
      const since = await ringsIn(A, callInfo ? `, { extraHeaders: ['Call-Info: ${callInfo}'] }` : "");
      if (by) {
        await waitEvent(A, "confirmed", since);
        await until("window.softphone.activeCall?.state === 'active'");
        assert.equal(await probe("oscillators()"), oscillators, "no ring tone");
        assert.ok((await logLines()).slice(logBefore).includes(`[sip] auto-answer (${by}): atendendo chamada recebida`));
      } else {
        await until("window.softphone.activeCall?.state === 'ringing_in'");
        await until(`window.softphoneProbe.oscillators() > ${oscillators}`, "the ring tone");
      }
      await act("hangup()");
      await until("window.softphone.activeCall === null");
      await act("setAutoAnswerEnabled(false)");
    });
  }

  await t.test("a waiting call", async () => {
    await act("setAutoAnswerEnabled(true)");
    const sinceA = await ringsIn(A);
    await waitEvent(A, "confirmed", sinceA);
    const sinceW = await ringsIn(W, ", { extraHeaders: ['Call-Info: <sip:q@pbx>;answer-after=0'] }");
    await until("window.softphone.pendingIncomingCall !== null");
    await waitEvent(W, "progress", sinceW);
    assert.deepEqual((await W("window.caller.state()")).calls.at(-1).status, "progress");
    assert.equal(await app("window.softphone.activeCall.remoteNumber"), "2002");
  });
});

test("unanswered ends: caller cancel, user reject, outbound cancel, busy, rejected, not found", async (t) => {
  await t.test("the caller gives up: one missed entry and the Canceled hint", async () => {
    const rec = await record();
    await ringsIn(A);
    await until("window.softphone.activeCall?.state === 'ringing_in'");
    await A("(window.caller.hangup(), true)");
    await until("window.softphone.activeCall === null");
    assert.equal(await sip("sipError"), "Chamada falhou: Canceled — chamador desligou antes do atendimento");
    assert.deepEqual(await rec.entries(), [{ direction: "missed", number: "2002", duration: 0 }]);
    assert.deepEqual(await rec.ended(), []);
  });

  await t.test("the user rejects: 480 at the caller, one missed entry, the Rejected text", async () => {
    const rec = await record();
    const since = await ringsIn(A);
    await until("window.softphone.activeCall?.state === 'ringing_in'");
    await act("hangup()");
    assert.equal((await waitEvent(A, "failed", since)).status, 480);
    assert.equal(await sip("sipError"),
      "Chamada falhou: Rejected — atendimento interrompido antes de estabelecer mídia (tente Atender novamente sem encerrar)");
    assert.deepEqual(await rec.entries(), [{ direction: "missed", number: "2002", duration: 0 }]);
  });

  await t.test("the user cancels an outbound call: CANCEL, no entry, the Canceled text", async () => {
    const rec = await record();
    const since = await mark(A);
    await act("call('2002')");
    await waitEvent(A, "incoming", since);
    await act("hangup()");
    assert.equal((await waitEvent(A, "failed", since)).cause, "Canceled");
    assert.ok((await sent("CANCEL ")).some((m) => m.startsWith("CANCEL sip:2002@")));
    assert.equal(await sip("sipError"), "Chamada falhou: Canceled");
    assert.deepEqual(await rec.entries(), []);
  });

  for (const [code, text] of [[486, "Chamada falhou: Busy"], [603, "Chamada falhou: Rejected"]]) {
    await t.test(`the callee answers ${code}`, async () => {
      const rec = await record();
      const since = await mark(A);
      await act("call('2002')");
      await waitEvent(A, "incoming", since);
      await A(`(window.caller.reject(${code}), true)`);
      await until("window.softphone.activeCall === null");
      assert.equal(await sip("sipError"), text);
      assert.deepEqual(await rec.entries(), []);
    });
  }

  await t.test("nobody registered at the number", async () => {
    await act("call('1999')");
    await until("window.softphone.activeCall === null");
    assert.equal(await sip("sipError"), "Chamada falhou: Not Found — número ou rota indisponível no PBX");
  });
});

test("hold and resume re-INVITE, mute, DTMF over INFO; the record counts from the resume", async () => {
  const rec = await record();
  await talkingWithA();
  // Talk that the record must not count once the call has been held.
  await until("window.softphone.formattedDuration >= '00:03'", "the timer to reach 00:03");
  const invitesBefore = (await sent("INVITE ")).length;
  let since = await mark(A);
  await act("toggleHold()");
  assert.deepEqual([await sip("isOnHold"), await app("window.softphone.activeCall.state")], [true, "on_hold"]);
  await waitEvent(A, "hold", since, { originator: "remote" });
  const holdOffer = (await sent("INVITE "))[invitesBefore];
  assert.match(holdOffer, /a=sendonly/);
  // The peer's 200 OK may still be on its way when it reports the hold.
  await until("window.softphoneProbe.wire().some((m) => m.dir === 'in' && /^SIP\\/2\\.0 200/.test(m.text) && /CSeq: \\d+ INVITE/.test(m.text) && /a=recvonly/.test(m.text))",
    "the peer's recvonly answer");

  since = await mark(A);
  await act("toggleHold()");
  await waitEvent(A, "unhold", since, { originator: "remote" });
  assert.match((await sent("INVITE "))[invitesBefore + 1], /a=sendrecv/);
  assert.deepEqual([await sip("isOnHold"), await app("window.softphone.activeCall.state")], [false, "active"]);
  const here = await probe("rtpStats()");
  const there = await stats(A);
  await until(`window.softphoneProbe.rtpStats().then((s) => s.packetsReceived > ${here.packetsReceived + 10})`, "RTP from A after resume");
  await waitUntil(A, `window.caller.stats().then((s) => s.packetsReceived > ${there.packetsReceived + 10})`, { what: "RTP at A after resume" });

  await act("toggleMute()");
  assert.deepEqual([await sip("isMuted"), await probe("senderEnabled()")], [true, false]);
  await act("toggleMute()");
  assert.deepEqual([await sip("isMuted"), await probe("senderEnabled()")], [false, true]);

  since = await mark(A);
  await act("sendDtmf('5')");
  await waitEvent(A, "dtmf", since, { tone: "5" });
  await act("sendDtmf('#')");
  await waitEvent(A, "dtmf", since, { tone: "#" });
  const infos = await sent("INFO ");
  assert.deepEqual(infos.slice(-2).map((m) => [header(m, "Content-Type"), m.split("\r\n\r\n")[1]]), [
    ["application/dtmf-relay", "Signal=5\r\nDuration=100"],
    ["application/dtmf-relay", "Signal=#\r\nDuration=100"],
  ]);

  const [minutes, seconds] = (await sip("formattedDuration")).split(":").map(Number);
  const shown = minutes * 60 + seconds;
  await act("hangup()");
  await until("window.softphone.activeCall === null");
  const [entry] = await rec.entries();
  assert.ok(entry.duration >= shown && entry.duration <= shown + 1, `recorded ${entry.duration} s, the timer showed ${shown} s`);
});

test("call waiting: banner, reject with 480, accept holding the first call, which stays controllable", async () => {
  const rec = await record();
  const bridgeBefore = (await probe("bridgeCalls()")).length;
  await talkingWithA();
  let sinceW = await ringsIn(W);
  await until("window.softphone.pendingIncomingCall !== null");
  assert.deepEqual(await app("(({ direction, remoteNumber, remoteName, state }) => ({ direction, remoteNumber, remoteName, state }))(window.softphone.pendingIncomingCall)"),
    { direction: "inbound", remoteNumber: "1003", remoteName: "1003", state: "ringing_in" });
  await until(`window.softphoneProbe.bridgeCalls().slice(${bridgeBefore}).some(([c, a]) => c === "notify_incoming_call" && a.callerNumber === "1003")`, "the notification");
  assert.equal(await app("window.softphone.activeCall.state"), "active");
  await act("rejectWaitingCall()");
  assert.equal((await waitEvent(W, "failed", sinceW)).status, 480);
  await until("window.softphone.pendingIncomingCall === null");
  assert.deepEqual(await rec.entries(), [{ direction: "missed", number: "1003", duration: 0 }]);

  sinceW = await ringsIn(W);
  await until("window.softphone.pendingIncomingCall !== null");
  let sinceA = await mark(A);
  await act("acceptWaitingCall()");
  await waitEvent(A, "hold", sinceA, { originator: "remote" });
  await waitEvent(W, "confirmed", sinceW);
  await until("window.softphone.activeCall?.remoteNumber === '1003' && window.softphone.activeCall.state === 'active'");
  assert.equal(await sip("isOnHold"), false, "the flag describes the call shown");

  // Ending the second call brings the first back, held; it resumes and ends like any call.
  await act("hangup()");
  await waitEvent(W, "ended", sinceW);
  await until("window.softphone.activeCall?.remoteNumber === '2002'");
  assert.deepEqual([await app("window.softphone.activeCall.state"), await sip("isOnHold")], ["on_hold", true]);
  sinceA = await mark(A);
  await act("toggleHold()");
  await waitEvent(A, "unhold", sinceA, { originator: "remote" });
  await act("hangup()");
  await waitEvent(A, "ended", sinceA, { originator: "remote" });
  await until("window.softphone.activeCall === null");
  assert.deepEqual((await rec.entries()).map((e) => [e.direction, e.number]), [["inbound", "2002"], ["inbound", "1003"], ["missed", "1003"]]);
});

test("call waiting off: a call ringing on screen leaves the first caller on the speaker until it is answered", async () => {
  await act("setCallWaitingEnabled(false)");
  const original = await talkingWithA();
  const speaker = () => probe("speaker()");
  await until("(() => { const s = window.softphoneProbe.speaker(); return s.shown.length > 0 && s.playing.join() === s.shown.join(); })()",
    "A on the speaker");
  const heardA = (await speaker()).playing;

  // W rings on screen; A stays on the speaker and its RTP keeps coming.
  let sinceW = await ringsIn(W);
  await until("window.softphone.activeCall?.remoteNumber === '1003' && window.softphone.activeCall.state === 'ringing_in'");
  assert.deepEqual((await speaker()).playing, heardA, "A still on the speaker while W rings");
  const here = await probe("rtpStats()");
  await until(`window.softphoneProbe.rtpStats().then((s) => s.packetsReceived > ${here.packetsReceived + 10})`, "RTP from A while W rings");

  // Declined: A is back on screen, never having left the speaker.
  await act("hangup()");
  assert.equal((await waitEvent(W, "failed", sinceW)).status, 480);
  await until("window.softphone.activeCall?.remoteNumber === '2002' && window.softphone.activeCall.state === 'active'");
  assert.deepEqual((await speaker()).playing, heardA, "A on the speaker after the decline");

  // Answered: A is held and W takes the speaker.
  sinceW = await ringsIn(W);
  await until("window.softphone.activeCall?.remoteNumber === '1003' && window.softphone.activeCall.state === 'ringing_in'");
  assert.deepEqual((await speaker()).playing, heardA, "A on the speaker while W rings again");
  const sinceA = await mark(A);
  await app("window.softphone.answer().then(() => true)");
  await waitEvent(A, "hold", sinceA, { originator: "remote" });
  await waitEvent(W, "confirmed", sinceW);
  await until("(() => { const s = window.softphoneProbe.speaker(); return s.shown.length > 0 && s.playing.join() === s.shown.join(); })()",
    "W on the speaker");
  assert.ok((await speaker()).playing.every((id) => !heardA.includes(id)), "A no longer heard");
  await W("(window.caller.hangupAll(), true)");
  await until("window.softphone.activeCall?.remoteNumber === '2002'");
  await A(`(window.caller.hangup(${original}), true)`);
  await until("window.softphone.activeCall === null");
});

test("blind transfer: REFER to the target, the parties talk; a refused REFER shows its text", async (t) => {
  await t.test("accepted", async () => {
    await T("(window.caller.configure({ autoAnswer: true }), true)");
    const rec = await record();
    const original = await talkingWithA();
    const sinceA = await mark(A);
    const sinceT = await mark(T);
    await act("transfer('1004')");
    assert.equal((await waitEvent(A, "refer", sinceA)).target, `sip:1004@${realm}`);
    const refer = (await sent("REFER ")).at(-1);
    assert.equal(header(refer, "Refer-To"), `<sip:1004@${realm}>`);
    const { newId } = await waitEvent(A, "refer-call", sinceA);
    const incoming = await waitEvent(T, "incoming", sinceT);
    assert.equal(incoming.from, "2002");
    await waitEvent(T, "confirmed", sinceT);
    await waitUntil(A, `window.caller.stats(${newId}).then((s) => s.packetsReceived > 10 && s.packetsSent > 10)`, { what: "RTP at the transferred caller" });
    await waitUntil(T, `window.caller.stats(${incoming.id}).then((s) => s.packetsReceived > 10 && s.packetsSent > 10)`, { what: "RTP at the target" });
    assert.equal(await sip("sipError"), null);
    // The PBX ends the agent's leg.
    await A(`(window.caller.hangup(${original}), true)`);
    await until("window.softphone.activeCall === null");
    assert.deepEqual((await rec.entries()).map((e) => e.direction), ["inbound"]);
    assert.deepEqual(await rec.ended(), ["caller"]);
  });

  await t.test("refused", async () => {
    await talkingWithA();
    await A("(window.__refuseRefer = 1, true)");
    await act("transfer('1004')");
    await until("window.softphone.sipError === 'Transferência cega recusada pelo PBX.'");
    assert.equal(await app("window.softphone.activeCall.state"), "active");
  });
});

test("attended transfer: consult, complete with Replaces; busy target; hang-up during the consultation", async (t) => {
  await t.test("completed", async () => {
    const rec = await record();
    const original = await talkingWithA();
    await until("window.softphone.formattedDuration >= '00:01'");
    let sinceA = await mark(A);
    const sinceT = await mark(T);
    const invitesBefore = (await sent("INVITE ")).length;
    await act("startAttendedTransfer('1004')");
    await waitEvent(A, "hold", sinceA, { originator: "remote" });
    const consultIn = await waitEvent(T, "incoming", sinceT);
    assert.deepEqual(await sip("consultCall"), { remoteNumber: "1004", state: "ringing_out" });
    const refersBefore = (await sent("REFER ")).length;
    await act("completeAttendedTransfer()");
    assert.equal(await sip("sipError"), "Aguarde o destino atender antes de completar.");
    assert.equal((await sent("REFER ")).length, refersBefore, "no REFER before the answer");

    await T(`window.caller.answer(${consultIn.id}).then(() => true)`);
    await until("window.softphone.consultCall?.state === 'active'");
    sinceA = await mark(A);
    await act("completeAttendedTransfer()");
    // The consultation's dialog as it went over the wire: our INVITE's Call-ID and From tag, the target's To tag.
    const consultInvite = (await sent("INVITE sip:1004@")).find((m, i, all) => i === all.length - 1);
    assert.ok((await sent("INVITE ")).length > invitesBefore);
    const callId = header(consultInvite, "Call-ID");
    const fromTag = /;tag=([^;>\s]+)/.exec(header(consultInvite, "From"))[1];
    const ok = (await probe("wire()")).find((m) => m.dir === "in" && /^SIP\/2\.0 200/.test(m.text) && header(m.text, "Call-ID") === callId && /CSeq: \d+ INVITE/.test(m.text));
    const toTag = /;tag=([^;>\s]+)/.exec(header(ok.text, "To"))[1];
    await until("window.softphoneProbe.wire().some((m) => m.dir === 'out' && m.text.startsWith('REFER '))");
    const refer = (await sent("REFER ")).at(-1);
    assert.equal(header(refer, "Refer-To"),
      `<sip:1004@${realm}?Replaces=${encodeURIComponent(`${callId};to-tag=${toTag};from-tag=${fromTag}`)}>`);
    assert.equal(header(refer, "Referred-By"), `<sip:2001@${realm}>`);

    const replacing = await waitEvent(T, "incoming", sinceT, { replaces: true });
    assert.equal(replacing.from, "2002");
    assert.match(replacing.headers.Replaces[0], new RegExp(`^${callId.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")};`));
    await until("window.softphone.consultCall === null", "the consultation to end");
    const { newId } = await waitEvent(A, "refer-call", sinceA);
    await waitUntil(A, `window.caller.stats(${newId}).then((s) => s.packetsReceived > 10 && s.packetsSent > 10)`, { what: "RTP between caller and target" });
    await waitUntil(T, `window.caller.stats(${replacing.id}).then((s) => s.packetsReceived > 10 && s.packetsSent > 10)`, { what: "RTP at the target" });
    assert.equal(await sip("sipError"), "Aguarde o destino atender antes de completar.", "nothing refused since");

    // The PBX ends the held leg.
    await A(`(window.caller.hangup(${original}), true)`);
    await until("window.softphone.activeCall === null");
    const entries = await rec.entries();
    assert.equal(entries.length, 1);
    assert.equal(entries[0].duration, 0, "it ends on hold, where its timer does not run");
    assert.deepEqual(await rec.ended(), ["caller"]);
  });

  await t.test("busy target", async () => {
    await talkingWithA();
    let sinceA = await mark(A);
    const sinceT = await mark(T);
    await act("startAttendedTransfer('1004')");
    await waitEvent(T, "incoming", sinceT);
    await waitEvent(A, "hold", sinceA, { originator: "remote" });
    sinceA = await mark(A);
    await T("(window.caller.reject(486), true)");
    await until("window.softphone.consultCall === null");
    assert.equal(await sip("sipError"), "Consulta ao 1004 falhou: Busy");
    await waitEvent(A, "unhold", sinceA, { originator: "remote" });
    assert.deepEqual([await app("window.softphone.activeCall.state"), await sip("isOnHold")], ["active", false]);
  });

  await t.test("hang-up during the consultation ends only the consultation", async () => {
    const rec = await record();
    await talkingWithA();
    const sinceA = await mark(A);
    const sinceT = await mark(T);
    await act("startAttendedTransfer('1004')");
    const consultIn = await waitEvent(T, "incoming", sinceT);
    await T(`window.caller.answer(${consultIn.id}).then(() => true)`);
    await until("window.softphone.consultCall?.state === 'active'");
    await act("hangup()");
    await waitEvent(T, "ended", sinceT, { originator: "remote" });
    await waitEvent(A, "unhold", sinceA, { originator: "remote" });
    assert.deepEqual([await sip("consultCall"), await app("window.softphone.activeCall.state"), await sip("isOnHold"), await sip("sipError")],
      [null, "active", false, null]);
    assert.deepEqual(await rec.entries(), []);
    assert.equal((await A("window.caller.state()")).calls.filter((c) => c.status === "confirmed").length, 1);
  });
});

test("a second call taken during a consultation holds the consulted party; the transfer then completes between the right parties", async () => {
  const original = await talkingWithA();
  let sinceA = await mark(A);
  let sinceT = await mark(T);
  await act("startAttendedTransfer('1004')");
  await waitEvent(A, "hold", sinceA, { originator: "remote" });
  const consultIn = await waitEvent(T, "incoming", sinceT);
  await T(`window.caller.answer(${consultIn.id}).then(() => true)`);
  await until("window.softphone.consultCall?.state === 'active'");

  // W calls in and is taken: the consulted party is put on hold as well, and the new call's
  // card has no transfer of its own.
  sinceT = await mark(T);
  const sinceW = await ringsIn(W);
  await until("window.softphone.pendingIncomingCall !== null");
  await act("acceptWaitingCall()");
  await waitEvent(T, "hold", sinceT, { originator: "remote" });
  await waitEvent(W, "confirmed", sinceW);
  await until("window.softphone.activeCall?.remoteNumber === '1003' && window.softphone.activeCall.state === 'active'");
  assert.equal(await sip("consultCall"), null);

  // Hanging up ends W only; the held call returns with its consultation back on the line.
  sinceT = await mark(T);
  await act("hangup()");
  await waitEvent(W, "ended", sinceW);
  await until("window.softphone.activeCall?.remoteNumber === '2002' && window.softphone.consultCall?.state === 'active'");
  await waitEvent(T, "unhold", sinceT, { originator: "remote" });
  assert.equal((await T("window.caller.state()")).calls.find((c) => c.id === consultIn.id).status, "confirmed");

  // Completing joins A with T, replacing the consultation.
  sinceA = await mark(A);
  sinceT = await mark(T);
  const refersBefore = (await sent("REFER ")).length;
  await act("completeAttendedTransfer()");
  assert.equal((await waitEvent(A, "refer", sinceA)).target.startsWith("sip:1004@"), true);
  const replacing = await waitEvent(T, "incoming", sinceT, { replaces: true });
  assert.equal(replacing.from, "2002");
  assert.equal((await sent("REFER ")).length, refersBefore + 1);
  await waitEvent(T, "confirmed", sinceT, { id: replacing.id });
  await until("window.softphone.consultCall === null", "the consultation to end");
  await A(`(window.caller.hangup(${original}), true)`);
  await until("window.softphone.activeCall === null");
});

test("a background call's peer renegotiating does not take the speaker from the call on screen", async () => {
  await T("(window.caller.configure({ autoAnswer: true }), true)");
  // A's peer connections, so that A can restart ICE with its next re-INVITE.
  await A(`(() => {
    if (window.__pcs) return true;
    window.__pcs = [];
    const Native = window.RTCPeerConnection;
    window.RTCPeerConnection = class extends Native {
      constructor(config) { super(config); window.__pcs.push(this); }
    };
    return true;
  })()`);
  const original = await talkingWithA();
  const sinceA = await mark(A);
  const sinceT = await mark(T);
  await act("call('1004')");
  await waitEvent(T, "confirmed", sinceT);
  await waitEvent(A, "hold", sinceA, { originator: "remote" });
  await until("window.softphone.activeCall?.remoteNumber === '1004' && window.softphone.activeCall.state === 'active'");
  const speaks = "(() => { const s = window.softphoneProbe.speaker(); return s.shown.length > 0 && s.playing.join() === s.shown.join(); })()";
  await until(speaks, "the shown call on the speaker");

  // A renegotiates the held call with an ICE restart. Chromium keeps the connection "connected"
  // through it, so the state reports a network change would bring are raised on the background
  // call's connection as well; each would have the output replay that connection's tracks.
  await probe("clearLog()");
  await A("(window.__pcs.at(-1).restartIce(), true)");
  await A(`window.caller.hold(${original}).then(() => true)`);
  await A(`window.caller.unhold(${original}).then(() => true)`);
  await probe(`nudgeBackground(["iceconnectionstatechange", "connectionstatechange"])`);
  await until("window.softphoneProbe.log().some((l) => l.includes('iceconnectionstatechange: conn=connected'))", "the state report");
  const speaker = await probe("speaker()");
  assert.deepEqual(speaker.playing, speaker.shown, `the speaker plays the call on screen: ${JSON.stringify(speaker)}`);
  assert.ok(speaker.others.every((id) => !speaker.playing.includes(id)));
  assert.equal(speaker.outputPath, "html");
  await T("(window.caller.hangupAll(), true)");
  await until("window.softphone.activeCall?.remoteNumber === '2002'");
});
