// One contact-centre call after another through the real binary: a caller page calls the
// signed-in agent through Kamailio as a queue does (Call-Info answer-after=0), the phone answers
// by itself, the stand-in PBX pops the client's record, and the agent works the record window
// until the attendance is finalised. The stand-in announces on "/cc" what a live PBX would after
// the agent's own requests (pause, set-available, finalisation).
// Run: unshare -n bash -c 'ip link set lo up && dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/contact-centre.test.mjs'
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { pbx } from "../pbx/lib/client.mjs";
import { listTargets, Page } from "./lib/cdp.mjs";
import { findWindow } from "./lib/x11.mjs";
import { until, AppWindow, PageView, startStage } from "./lib/app-window.mjs";
import { sleep } from "./lib/wait.mjs";
import { CHROMIUM_ARGS } from "./harness/serve.mjs";
import { peerPage, mark, waitEvent } from "./harness/peers.mjs";

const AGENT = "ag-9001";
const RECORD_TITLE = "^Ficha do cliente — Quorvane$";
const QUEUE_CALL = ["Call-Info: <sip:fila-vendas@pbx>;answer-after=0"];
const FINALIZE_KEYS = ["agentId", "outcomeId", "outcomeNote", "protocol", "talkDuration", "initiatedHangup"];
// Far from UTC, so a date-only field read as midnight UTC and shown locally would land a day early.
const TIME_ZONE = "America/Sao_Paulo";
const CAMPAIGN = {
  wrapUpTimeoutSeconds: 60, protocolEnabled: true, protocolRequired: false, protocolAutoGen: true,
  generatedProtocol: "VND-000123", outcomesRequired: true,
};

let stage, info, xvfb, browser, main, caller, second, agentToken;
let calls = 0;
let sentinels = 0;
// The first case sees the agent as the sign-in leaves it.
let signInSeen = false;

// The main window's attendance badge, as "● {label}".
const badge = () => main.eval("document.querySelector('.qv-attendance__badge')?.textContent.trim() ?? null");
const waitBadge = (label, timeoutMs = 20000) =>
  until(async () => (await badge()) === `● ${label}`, `the badge "● ${label}"`, timeoutMs, async () => `badge: ${await badge()}\n${await main.why()}`);

const recordWindows = () => findWindow(xvfb.display, RECORD_TITLE);
// What a record window's time-out reports besides its text.
const callDebug = async () => `\n--- call-debug.log:\n${main.callDebugLog().slice(-3000)}`;
const waitRecordClosed = () => until(async () => recordWindows().length === 0, "the record window to close", 20000, () => main.why());

// The record window's page, once it shows `clientName`'s record (a window on its way out may
// still be listed beside it).
async function recordPage(clientName) {
  return until(async () => {
    for (const t of await listTargets(main.app.debugPort)) {
      if (t.type !== "page" || !t.url.includes("attendance.html")) continue;
      const view = new PageView(await Page.open(t.webSocketDebuggerUrl), "record window", callDebug);
      if ((await view.text().catch(() => "")).includes(clientName)) return view;
      view.page.close();
    }
    return null;
  }, `a record window showing ${clientName}`, 20000, () => main.why());
}

// Section title → [label, value] pairs of the record page.
const sections = (view) => view.eval(`Object.fromEntries([...document.querySelectorAll(".aw-section")].map((s) => [
  s.querySelector(".aw-section__title")?.textContent.trim() ?? "",
  [...s.querySelectorAll(".aw-field")].map((f) => [f.querySelector(".aw-field__label").textContent.trim(),
    f.querySelector(".aw-field__value").textContent.trim().replace(/\\u00a0|\\u202f/g, " ")]),
]))`);

const finalizations = async (callId) =>
  pbx.requests({ method: "POST", path: `/api/cc/calls/${encodeURIComponent(callId)}/finalize` });

// A body with exactly the keys of a finalisation, in their order, absent ones left out.
function assertBody(body, want) {
  assert.deepEqual(Object.keys(body), FINALIZE_KEYS.filter((k) => k in want || k === "talkDuration"), "keys and their order");
  const { talkDuration, ...rest } = body;
  const { talk, ...wanted } = want;
  assert.deepEqual(rest, wanted);
  assert.ok(Number.isInteger(talkDuration) && talkDuration >= talk[0] && talkDuration <= talk[1],
    `talk time ${talkDuration} s, expected ${talk[0]}..${talk[1]}`);
}

function assertAgentHeaders(request) {
  assert.equal(request.headers.authorization, `Bearer ${agentToken}`);
  assert.equal(request.headers["x-tenant-slug"], "demo");
}

const seconds = (from, to) => Math.floor((to - from) / 1000);

// Returns once the main window has handled every "/cc" event sent before: a screen pop for another
// extension, sent after them on the same socket, is logged as ignored; then a rendering pass.
async function mainCaughtUp() {
  const ext = `PJSIP/29${String(++sentinels).padStart(2, "0")}`;
  await pbx.emit("/cc", "cc:screen_pop", { callId: `sentinel-${sentinels}`, agentExtension: ext }, agentToken);
  await until(async () => main.callDebugLog().includes(`ignorado (ws) ramal ${ext}`), `the main window to log ${ext}`, 15000);
  await main.eval("new Promise((r) => requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(() => r(true)), 0)))");
}

// A queue call from `peer` that the phone answers by itself, then the PBX's screen pop for it.
async function queueCall(peer, client) {
  const since = await mark(peer);
  const logBefore = main.callDebugLog().length;
  await peer(`window.caller.call('2001', { extraHeaders: ${JSON.stringify(QUEUE_CALL)} }).then(() => true)`);
  await waitEvent(peer, "confirmed", since);
  const callId = `cc-${++calls}-${Date.now()}`;
  const bridgedAt = new Date().toISOString();
  await pbx.screenPop(AGENT, {
    callId, linkedCallId: `${callId}-b`, agentExtension: "PJSIP/2001", queueName: "Vendas", campaignId: "camp-vendas",
    campaignName: "Vendas Ativas", bridgedAt, clientData: { id: `cli-${calls}`, campaignId: "camp-vendas", fields: client },
  });
  return { callId, bridged: Date.parse(bridgedAt), since, log: () => main.callDebugLog().slice(logBefore) };
}

const MARIA = [
  { key: "nome", label: "Nome", value: "Maria Souza", fieldType: "text" },
  { key: "saldo", label: "Saldo devedor", value: "1234.5", fieldType: "currency" },
  { key: "nascimento", label: "Nascimento", value: "1990-05-17", fieldType: "date" },
  { key: "vip", label: "Cliente VIP", value: "1", fieldType: "boolean" },
  { key: "limite", label: "Limite", value: "25000.125", fieldType: "number" },
  { key: "obs", label: "Observação", value: "", fieldType: "text" },
];
const JOAO = [{ key: "nome", label: "Nome", value: "João Pires", fieldType: "text" }];

before(async () => {
  stage = await startStage();
  ({ info, xvfb } = stage);
  await pbx.merge({ announceFinalization: true });
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  [caller, second] = await Promise.all([peerPage(browser, info, "1003"), peerPage(browser, info, "1004")]);

  // A fake microphone and plain host candidates, so the caller pages reach this side's media.
  main = await AppWindow.start({ display: xvfb.display, env: { TZ: TIME_ZONE }, media: true });
  assert.equal(await main.eval("new Date(2020, 0, 1).getTimezoneOffset()"), 180, "the page runs in São Paulo time");

  await main.waitText("Ativação do ramal");
  await main.click("Login Contact Center");
  await main.signIn("demo", "9001", "demo123");
  await main.waitText("Carla Mendes");
  await main.waitOnline();
  const tokens = Object.entries((await pbx.state("tokens")).access).filter(([, t]) => t.agentId === AGENT && !t.revoked);
  assert.equal(tokens.length, 1, "one access token of this sign-in");
  agentToken = tokens[0][0];
});

after(async () => {
  await AppWindow.stopAll();
  await browser?.close();
  await stage?.stop();
});

// Each case starts with quiet phones, no record window, the campaign as the stand-in has it and
// an available agent.
beforeEach(async () => {
  for (const peer of [caller, second]) {
    await peer("(window.caller.hangupAll(), true)");
    await until(() => peer("window.caller.state().calls.every((c) => c.status === 'ended' || c.status === 'failed')"), `no call at ${peer.user}`);
  }
  await pbx.patch("campaigns", "camp-vendas", CAMPAIGN);
  // A record left open by a failed case goes the way the PBX ends an attendance.
  if (recordWindows().length) await pbx.emit("/cc", "cc:session_finalized", null, agentToken);
  await waitRecordClosed();
  if (!signInSeen) return;
  if ((await badge()) !== "● Disponível") {
    await main.click("Ficar disponível");
    await waitBadge("Disponível");
  }
});

test("signed in, the agent starts paused on the attendance tab and makes itself available", async () => {
  signInSeen = true;
  await waitBadge("Em pausa");
  await main.waitText("Clique em «Ficar disponível» para começar a receber chamadas");
  assert.equal(await main.enabled("Fazer pausa"), false);
  await main.click("Ficar disponível");
  await waitBadge("Disponível");
  const requests = await pbx.requests({ method: "POST", path: "/api/cc/agents/me/set-available" });
  assert.equal(requests.length, 1, "one set-available request");
  const [request] = requests;
  assertAgentHeaders(request);
  assert.equal((await pbx.state(`agents/${AGENT}`)).status, "available");
  // The badge turns before the queue list is reloaded; the button reads "Aguarde…" until then.
  await until(async () => (await main.enabled("Ficar disponível")) === false, "«Ficar disponível» back and disabled", 10000, () => main.why());
  assert.equal(await main.enabled("Fazer pausa"), true);
  await main.waitText("Aguardando chamada…");
});

test("the whole road: auto-answer, the record, hang-up from the record, the finalisation, the agent free again", async () => {
  await pbx.patch("campaigns", "camp-vendas", { protocolAutoGen: false, protocolRequired: true, generatedProtocol: null });
  const call = await queueCall(caller, MARIA);

  // The phone answered by itself, because of the header.
  assert.match(call.log(), /auto-answer \(call-info\): atendendo chamada recebida/);

  const record = await recordPage("Maria Souza");
  await until(async () => (await record.look(".aw-header__status"))?.text === "● Em chamada", "the live call on the record", 15000, () => record.why());
  assert.deepEqual(await record.look(".aw-header__status"), { text: "● Em chamada", classes: ["aw-header__status", "aw-header__status--live"] });
  assert.equal((await record.look(".aw-header__campaign"))?.text, "Vendas Ativas");
  assert.equal(await record.look(".aw-alert"), null);
  assert.equal(await record.look(".aw-wrapup"), null);
  const fields = await sections(record);
  assert.deepEqual(fields["Dados do Operador"], [["Ramal", "2001"], ["Operador", "Carla Mendes"], ["Fila de atendimento", "Vendas"]]);
  assert.deepEqual(fields["Dados do Cliente"], [
    ["Nome", "Maria Souza"], ["Saldo devedor", "R$ 1.234,50"], ["Nascimento", "17/05/1990"],
    ["Cliente VIP", "Sim"], ["Limite", "25.000,125"], ["Observação", "—"],
  ]);

  // The main window follows: in attendance, with the client's name.
  await waitBadge("Em atendimento");
  await main.waitText("Maria Souza");

  // A protocol is required here: ending without one is refused and sends nothing.
  assert.equal(await record.eval("document.querySelector('.aw-input').placeholder"), "Digite o protocolo");
  await record.click("Encerrar atendimento");
  await until(async () => (await record.look(".aw-error"))?.text === "Protocolo é obrigatório para encerrar.", "the protocol error", 10000, () => record.why());
  assert.deepEqual(await finalizations(call.callId), []);

  await record.type(".aw-input", "abc-12");
  assert.equal(await record.eval("document.querySelector('.aw-input').value"), "ABC-12");
  await record.type(".aw-textarea", "  Quer a proposta por e-mail  ");
  await record.click("Encerrar atendimento");
  await record.waitText("Motivo do encerramento");
  await record.waitText("Selecione o motivo para concluir o atendimento");
  const outcomes = await record.eval("[...document.querySelectorAll('.aw-outcome-btn')].map((b) => [b.textContent.trim(), [...b.classList].sort()])");
  assert.deepEqual(outcomes, [
    ["Venda realizada", ["aw-outcome-btn", "outcome-success"]],
    ["Retornar depois", ["aw-outcome-btn", "outcome-callback"]],
    ["Recusou", ["aw-outcome-btn", "outcome-reject"]],
  ]);
  assert.equal(await record.enabled("Confirmar encerramento"), false, "nothing chosen yet");
  await record.click("Venda realizada", { selector: ".aw-outcome-btn" });
  const pressed = Date.now();
  await record.click("Confirmar encerramento");
  const pressedBy = Date.now();

  // The SIP call ends from the agent's side: the caller gets the BYE.
  await waitEvent(caller, "ended", call.since, { originator: "remote" });
  const [request] = await until(async () => {
    const r = await finalizations(call.callId);
    return r.length ? r : null;
  }, "the finalisation");
  assertAgentHeaders(request);
  assert.match(request.headers["content-type"], /^application\/json/);
  assertBody(request.body, {
    agentId: AGENT, outcomeId: "out-venda", outcomeNote: "Quer a proposta por e-mail", protocol: "ABC-12",
    talk: [seconds(call.bridged, pressed), seconds(call.bridged, pressedBy)], initiatedHangup: true,
  });

  await waitRecordClosed();
  // The PBX announced the finalisation; the agent is free again.
  await waitBadge("Disponível");
  await main.waitText("Aguardando chamada…");
  assert.equal((await finalizations(call.callId)).length, 1, "finalised once");
  assert.deepEqual((await pbx.state("finalizations")).map((f) => f.callId), [call.callId]);
});

test("the caller hangs up first: the warning, an outcome, and no hang-up claimed by the agent", async () => {
  const call = await queueCall(caller, MARIA);
  const record = await recordPage("Maria Souza");
  await record.waitText("● Em chamada");
  await waitBadge("Em atendimento");

  const hungUp = Date.now();
  await caller("(window.caller.hangupAll(), true)");
  await until(async () => (await record.look(".aw-header__status"))?.text === "● Chamada encerrada pelo cliente", "the caller's end on the record", 15000, () => record.why());
  const seen = Date.now();
  assert.deepEqual(await record.look(".aw-header__status"), { text: "● Chamada encerrada pelo cliente", classes: ["aw-header__status", "aw-header__status--ended"] });
  assert.deepEqual(await record.look(".aw-alert"), { text: "Cliente encerrou a chamada — classifique e confirme.", classes: ["aw-alert", "aw-alert--warning"] });
  const line = await record.look(".aw-wrapup");
  assert.match(line.text, /^Wrap-up — auto-encerramento em (01:00|00:5\d)$/);
  assert.deepEqual(line.classes, ["aw-wrapup", "aw-wrapup--normal"]);
  await waitBadge("Wrap-up");
  await main.waitText("Encerre o atendimento pela janela da ficha");

  // Reopening the record from the main window sends it again, newer: the page keeps the call's
  // end, the wrap-up count and what the agent typed.
  await record.type(".aw-textarea", "Ligar de volta amanhã");
  await until(async () => (await record.look(".aw-wrapup"))?.text !== "Wrap-up — auto-encerramento em 01:00", "the wrap-up count to start", 10000, () => record.why());
  const left = async () => {
    const [, m, sec] = /(\d\d):(\d\d)$/.exec((await record.look(".aw-wrapup"))?.text ?? "") ?? [];
    return m === undefined ? null : Number(m) * 60 + Number(sec);
  };
  const before = await left();
  await record.eval(`(async () => {
    window.__updates = 0;
    await window.__quorvaneBridge.invoke("event.listen", { event: "attendance:session_updated" });
    window.__quorvaneBridge.onEvent((name) => { if (name === "attendance:session_updated") window.__updates++; });
    return true;
  })()`);
  await main.click("Abrir ficha do cliente");
  await until(() => record.eval("window.__updates === 1"), "the record sent again", 10000, () => record.why());
  await record.eval("new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(true), 0)))");
  assert.equal((await record.look(".aw-header__status"))?.text, "● Chamada encerrada pelo cliente");
  assert.equal((await record.look(".aw-alert"))?.text, "Cliente encerrou a chamada — classifique e confirme.");
  assert.equal(await record.eval("document.querySelector('.aw-textarea').value"), "Ligar de volta amanhã");
  const after = await left();
  assert.ok(after !== null && after <= before, `the count goes on: ${before} s left, then ${after} s`);

  // The generated protocol is already in the read-only field.
  assert.deepEqual(await record.eval("(({ value, readOnly }) => ({ value, readOnly }))(document.querySelector('.aw-input'))"), { value: "VND-000123", readOnly: true });
  await record.click("Encerrar atendimento");
  await record.click("Retornar depois", { selector: ".aw-outcome-btn" });
  await record.click("Confirmar encerramento");
  const [request] = await until(async () => {
    const r = await finalizations(call.callId);
    return r.length ? r : null;
  }, "the finalisation");
  assertBody(request.body, {
    agentId: AGENT, outcomeId: "out-retorno", outcomeNote: "Ligar de volta amanhã", protocol: "VND-000123",
    talk: [seconds(call.bridged, hungUp), seconds(call.bridged, seen)], initiatedHangup: false,
  });
  await waitRecordClosed();
  await waitBadge("Disponível");
});

test("wrap-up runs out: the warning line past 70 %, then the automatic finalisation with the generated protocol only", async () => {
  const wrapUp = 10;
  await pbx.patch("campaigns", "camp-vendas", { wrapUpTimeoutSeconds: wrapUp, protocolAutoGen: false, generatedProtocol: "VND-000777" });
  const call = await queueCall(caller, MARIA);
  const record = await recordPage("Maria Souza");
  await record.waitText("● Em chamada");
  // What the agent types is not what an automatic finalisation sends.
  await record.type(".aw-input", "xyz-9");
  await record.type(".aw-textarea", "nota que não vai");

  const hungUp = Date.now();
  await caller("(window.caller.hangupAll(), true)");
  await until(async () => (await record.look(".aw-wrapup")) !== null, "the wrap-up line", 15000, () => record.why());

  // Every look at the line until the window goes: the warning exactly while more than 70 % is used.
  const looks = [];
  const lookUntil = Date.now() + 60_000;
  for (;;) {
    const l = await record.look(".aw-wrapup").catch(() => null);
    if (!l) break;
    looks.push(l);
    assert.ok(Date.now() < lookUntil, `the wrap-up line still shown after 60 s: ${l.text}`);
    await sleep(100);
  }
  const settled = Date.now();
  const parsed = looks.map(({ text, classes }) => {
    const m = /^(Encerramento automático em|Wrap-up — auto-encerramento em) 00:(\d\d)$/.exec(text);
    assert.ok(m, `line text: ${text}`);
    const warning = m[1] === "Encerramento automático em";
    assert.deepEqual(classes, ["aw-wrapup", warning ? "aw-wrapup--warning" : "aw-wrapup--normal"], text);
    return { warning, left: Number(m[2]) };
  });
  for (const { warning, left } of parsed) {
    // Used seconds = wrapUp - left; the warning holds when used > 0.7 × wrapUp.
    assert.equal(warning, wrapUp - left > 0.7 * wrapUp, `warning ${warning} with ${left} s left`);
  }
  assert.ok(parsed.some((p) => p.warning) && parsed.some((p) => !p.warning), `both lines seen: ${JSON.stringify(parsed)}`);

  await waitRecordClosed();
  const requests = await finalizations(call.callId);
  // Both windows count the wrap-up and may each finalise; the PBX takes the first and refuses the second.
  assert.ok(requests.length >= 1 && requests.length <= 2, `${requests.length} finalisations`);
  assertAgentHeaders(requests[0]);
  // Talk time at least up to the caller's hang-up, and never past the end of the wrap-up.
  assertBody(requests[0].body, {
    agentId: AGENT, outcomeId: null, protocol: "VND-000777",
    talk: [seconds(call.bridged, hungUp), seconds(call.bridged, settled) + 1], initiatedHangup: false,
  });
  assert.deepEqual((await pbx.state("finalizations")).filter((f) => f.callId === call.callId).length, 1);
  await waitBadge("Disponível");
});

test("a pause chosen from the record: the PBX is told, the main window learns it, and the finalisation makes the agent available", async () => {
  const call = await queueCall(caller, MARIA);
  const record = await recordPage("Maria Souza");
  await record.waitText("● Em chamada");
  await caller("(window.caller.hangupAll(), true)");
  await record.waitText("● Chamada encerrada pelo cliente");
  await waitBadge("Wrap-up");

  await record.click("Pausa", { selector: ".aw-btn-pause" });
  const reasons = await until(async () => {
    const r = await record.eval(`[...document.querySelectorAll(".aw-dropdown__item")].map((i) => {
      const paid = i.querySelector(".aw-badge-paid");
      return [i.textContent.replace(paid?.textContent ?? "", "").trim(), paid ? paid.textContent.trim() : null];
    })`);
    return r.length ? r : null;
  }, "the pause reasons", 10000, () => record.why());
  assert.deepEqual(reasons, [["Café", "Remunerada"], ["Almoço", null], ["Treinamento", "Remunerada"]]);
  const since = (await pbx.requests({})).at(-1)?.seq ?? 0;
  await until(() => record.eval(`(() => {
    const i = [...document.querySelectorAll(".aw-dropdown__item")].find((x) => x.textContent.trim() === "Almoço");
    if (!i) return false;
    i.click();
    return true;
  })()`), "the reason Almoço");
  const [pause] = await until(async () => {
    const r = await pbx.requests({ method: "POST", path: "/api/cc/agents/me/pause", since });
    return r.length ? r : null;
  }, "the pause request");
  assertAgentHeaders(pause);
  assert.deepEqual(pause.body, { pauseReasonId: "pr-almoco" });
  // The page itself shows nothing new; the main window has it from the page and from the PBX.
  await waitBadge("Em pausa");
  assert.equal(await record.look(".aw-error"), null);
  assert.equal(await record.eval("!!document.querySelector('.aw-dropdown')"), false, "the menu closed");
  assert.equal((await record.look(".aw-header__status"))?.text, "● Chamada encerrada pelo cliente");

  await record.click("Encerrar atendimento");
  await record.click("Recusou", { selector: ".aw-outcome-btn" });
  await record.click("Confirmar encerramento");
  await until(async () => (await finalizations(call.callId)).length === 1, "the finalisation");
  await waitRecordClosed();
  // The finalisation ends the pause in the main window, though the stand-in still holds it.
  await waitBadge("Disponível");
  assert.equal((await pbx.state(`agents/${AGENT}`)).status, "paused");
  assert.equal(await main.enabled("Fazer pausa"), true);
});

test("the stand-in refuses every finalisation: the main window tries again for a bounded time, then closes the record and frees the agent, with the failure shown", async () => {
  const wrapUp = 3;
  await pbx.patch("campaigns", "camp-vendas", { wrapUpTimeoutSeconds: wrapUp });
  const call = await queueCall(caller, MARIA);
  await pbx.override({ method: "POST", path: `re:^/api/cc/calls/${call.callId}/finalize$`, status: 500, body: { message: "Erro interno do PBX" } });
  const record = await recordPage("Maria Souza");
  await record.waitText("● Em chamada");
  const hungUp = Date.now();
  await caller("(window.caller.hangupAll(), true)");
  await waitBadge("Wrap-up");
  // The record page's own attempt fails and says so; "Ficar disponível" and "Fazer pausa" are out of reach meanwhile.
  await until(async () => (await record.look(".aw-error"))?.text === "Erro interno do PBX (HTTP 500)", "the record's failure", 20000, () => record.why());
  assert.equal(await main.enabled("Ficar disponível"), false);
  // The main window gives up within its bound: the record closes and the agent is free again.
  await until(async () => recordWindows().length === 0, "the record window to close", 90_000, callDebug);
  const out = Date.now();
  await waitBadge("Disponível");
  assert.equal(await main.eval("document.querySelector('.qv-attendance__error')?.textContent ?? null"),
    "Atendimento não finalizado no PBX: Erro interno do PBX (HTTP 500)");
  // Bound: the wrap-up, the main window's retries (30 s), one request's time bound (20 s), a margin.
  assert.ok(out - hungUp < (wrapUp + 30 + 20 + 5) * 1000, `the agent got out after ${out - hungUp} ms`);
  const tries = await finalizations(call.callId);
  assert.ok(tries.length >= 3, `${tries.length} finalisation attempts`);
  assert.deepEqual((await pbx.state("finalizations")).filter((f) => f.callId === call.callId), []);
  assert.match(main.callDebugLog(), /auto-finalize: desistiu — ficha fechada sem finalização/);
  // Nothing goes on trying: the PBX may still list the call as pending, yet two of the main
  // window's polls since then neither bring the record back nor start a finalisation.
  const givenUp = (await pbx.requests({})).at(-1)?.seq ?? 0;
  await until(async () => (await pbx.requests({ path: "/api/cc/agents/me/pending-screen-pop", since: givenUp })).length >= 2,
    "two polls after giving up", 20000);
  await mainCaughtUp();
  assert.equal(recordWindows().length, 0);
  assert.equal(await badge(), "● Disponível");
  assert.equal((await finalizations(call.callId)).length, tries.length);
});

test("a record reopened after its call ended shows the call over, and ending it leaves the agent's next call alone", async () => {
  const call = await queueCall(caller, MARIA);
  let record = await recordPage("Maria Souza");
  await record.waitText("● Em chamada");
  await caller("(window.caller.hangupAll(), true)");
  await record.waitText("● Chamada encerrada pelo cliente");
  await waitBadge("Wrap-up");
  // The agent closes the record without finalising it.
  await record.click("Fechar", { byTitle: true });
  await waitRecordClosed();
  record.page.close();

  // Another call comes in and is taken; it has nothing to do with the record.
  const since = await mark(second);
  await second(`window.caller.call('2001', { extraHeaders: ${JSON.stringify(QUEUE_CALL)} }).then(() => true)`);
  await waitEvent(second, "confirmed", since);
  await waitBadge("Em atendimento");

  // The record comes back in a new window: its call is over, whatever call is up now.
  await main.click("Abrir ficha do cliente");
  record = await recordPage("Maria Souza");
  await until(async () => (await record.look(".aw-header__status"))?.text === "● Chamada encerrada pelo cliente", "the record's call shown as over", 15000, () => record.why());
  assert.equal((await record.look(".aw-alert"))?.text, "Cliente encerrou a chamada — classifique e confirme.");
  await record.click("Encerrar atendimento");
  await record.click("Recusou", { selector: ".aw-outcome-btn" });
  await record.click("Confirmar encerramento");
  const [request] = await until(async () => {
    const r = await finalizations(call.callId);
    return r.length ? r : null;
  }, "the finalisation");
  assert.equal(request.body.initiatedHangup, false, "no hang-up claimed");
  await waitRecordClosed();
  await mainCaughtUp();
  const other = (await second("window.caller.state()")).calls.at(-1);
  assert.equal(other.status, "confirmed", "the agent's other call is still up");
  assert.ok((await main.eval("document.querySelector('.qv-attendance__badge')?.textContent")) !== "● Wrap-up");
  await second("(window.caller.hangupAll(), true)");
});

test("a second call while the record is open: a waiting call is left alone, a new call starts the record afresh", async (t) => {
  await t.test("during the call: the queue's second call waits, and ending the attendance ends only the first", async () => {
    const call = await queueCall(caller, MARIA);
    const record = await recordPage("Maria Souza");
    await record.waitText("● Em chamada");
    const since2 = await mark(second);
    await second(`window.caller.call('2001', { extraHeaders: ${JSON.stringify(QUEUE_CALL)} }).then(() => true)`);
    await waitEvent(second, "progress", since2);
    // A waiting call is never answered by the header.
    assert.equal((await second("window.caller.state()")).calls.at(-1).status, "progress");

    await record.click("Encerrar atendimento");
    await record.click("Venda realizada", { selector: ".aw-outcome-btn" });
    await record.click("Confirmar encerramento");
    await waitEvent(caller, "ended", call.since, { originator: "remote" });
    await until(async () => (await finalizations(call.callId)).length === 1, "the finalisation");
    assert.equal((await finalizations(call.callId))[0].body.initiatedHangup, true);
    await waitRecordClosed();
    const other = (await second("window.caller.state()")).calls.at(-1);
    assert.ok(!["ended", "failed"].includes(other.status), `the waiting call is still up: ${other.status}`);
    await second("(window.caller.hangupAll(), true)");
  });

  await t.test("during the wrap-up: a new queue call replaces the record, and its end finalises only the new call", async () => {
    const first = await queueCall(caller, MARIA);
    let record = await recordPage("Maria Souza");
    await record.waitText("● Em chamada");
    await caller("(window.caller.hangupAll(), true)");
    await record.waitText("● Chamada encerrada pelo cliente");
    await record.type(".aw-textarea", "nota do primeiro");

    const next = await queueCall(second, JOAO);
    record = await recordPage("João Pires");
    await until(async () => (await record.look(".aw-header__status"))?.text === "● Em chamada", "the new call live on the record", 15000, () => record.why());
    assert.equal(await record.look(".aw-alert"), null);
    assert.equal(await record.look(".aw-wrapup"), null);
    assert.equal(await record.eval("document.querySelector('.aw-textarea').value"), "", "the note starts empty");
    assert.deepEqual((await sections(record))["Dados do Cliente"], [["Nome", "João Pires"]]);
    assert.equal(recordWindows().length, 1, "still one record window");
    await waitBadge("Em atendimento");
    await main.waitText("João Pires");

    // The page's note stays empty; the dialog's is the one sent.
    await record.click("Encerrar atendimento");
    await record.click("Venda realizada", { selector: ".aw-outcome-btn" });
    await record.type(".aw-modal .aw-textarea", " Fechou na segunda ligação ");
    const pressed = Date.now();
    await record.click("Confirmar encerramento");
    const pressedBy = Date.now();
    await waitEvent(second, "ended", next.since, { originator: "remote" });
    const [request] = await until(async () => {
      const r = await finalizations(next.callId);
      return r.length ? r : null;
    }, "the new call's finalisation");
    assertBody(request.body, {
      agentId: AGENT, outcomeId: "out-venda", outcomeNote: "Fechou na segunda ligação", protocol: "VND-000123",
      talk: [seconds(next.bridged, pressed), seconds(next.bridged, pressedBy)], initiatedHangup: true,
    });
    await waitRecordClosed();
    await waitBadge("Disponível");
    assert.deepEqual(await finalizations(first.callId), [], "the first call was not finalised from the desktop");
  });
});
