// A contact-centre agent in the real binary: the attendance tab's status against the stand-in
// PBX (sign-in paused, becoming available, a pause with a reason), a screen pop over "/cc" that
// opens the record window with the campaign's docking setting (the docking itself is
// record-window.test.mjs's), and screenshots of the tab in both themes.
// Run: unshare -n bash -c 'ip link set lo up && dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/agent-attendance.test.mjs'
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { pbx } from "../pbx/lib/client.mjs";
import { repoRoot } from "./lib/quorvane.mjs";
import { connectPage } from "./lib/cdp.mjs";
import { findWindow, x11 } from "./lib/x11.mjs";
import { until, AppWindow, PageView, startStage } from "./lib/app-window.mjs";
import { CHROMIUM_ARGS } from "./harness/serve.mjs";
import { peerPage } from "./harness/peers.mjs";
import { RECORD_KEYS as KEYS, screenPop as pop } from "./lib/screen-pop.mjs";

const AGENT = "ag-9001";
const RECORD_TITLE = "^Ficha do cliente — Quorvane$";
const shotsDir = join(repoRoot, "tests/.run/screens");

let stage, info, xvfb, browser, phone;

const badge = () => phone.eval("document.querySelector('.qv-attendance__badge')?.textContent ?? null");
const waitBadge = (label) => until(async () => (await badge()) === `● ${label}`, `the badge "${label}"`, 20000, phone.why);
const activeTab = () => phone.eval("document.querySelector('.qv-nav__tab--active')?.title ?? null");

const mainId = () => findWindow(xvfb.display, "^Quorvane v1\\.0\\.95$")[0];
const recordId = () => until(async () => findWindow(xvfb.display, RECORD_TITLE)[0], "the record window", 20000);

// Ends the applied pop the way the PBX does once a call is finalised elsewhere.
async function finalisedByPbx() {
  await pbx.merge({ screenPops: { [AGENT]: null } });
  await pbx.emit("/cc", "cc:session_finalized", null);
  await until(async () => !findWindow(xvfb.display, RECORD_TITLE).length, "the record window closed", 15000);
}

before(async () => {
  stage = await startStage();
  ({ info, xvfb } = stage);
  // No automatic finalisation while these tests look at a wrap-up.
  await pbx.patch("campaigns", "camp-vendas", { wrapUpTimeoutSeconds: 0 });
  // A fake microphone, so the sign-in's device check passes and the line registers.
  phone = await AppWindow.start({ display: xvfb.display, media: true });
});

after(async () => {
  await AppWindow.stopAll();
  await browser?.close();
  await stage?.stop();
});

test("a contact-centre agent signs in paused, becomes available and pauses with a reason", async () => {
  // The campaign starts its agents by themselves after ten minutes: the tab counts that down.
  await pbx.patch("agents", AGENT, { autoAvailableTimeoutSeconds: 600 });
  await phone.waitText("Ativação do ramal");
  await phone.click("Login Contact Center");
  await phone.signIn("demo", "9001", "demo123");

  // The campaign offers the tab: it opens on it, paused as the sign-in said.
  await waitBadge("Em pausa");
  assert.equal(await activeTab(), "Atendimento");
  await phone.waitText("Clique em «Ficar disponível» para começar a receber chamadas");
  assert.match(await phone.text(), /Auto-início em (10m 00s|9m [0-5]\ds)/);
  assert.deepEqual(await phone.eval("[...document.querySelectorAll('.qv-attendance__footer button')].map((b) => [b.textContent.trim(), b.disabled])"),
    [["Ficar disponível", false], ["Fazer pausa", true]]);
  await until(async () => (await pbx.sockets()).some((s) => s.namespace === "/cc" && s.who?.agentId === AGENT), "the /cc channel");

  const since = (await pbx.requests()).at(-1)?.seq ?? 0;
  await phone.click("Ficar disponível");
  await waitBadge("Disponível");
  await phone.waitText("Aguardando chamada…");
  assert.doesNotMatch(await phone.text(), /Auto-início/);
  assert.equal((await pbx.state(`agents/${AGENT}`)).status, "available");
  const after = await pbx.requests({ since });
  const sent = after.filter((r) => r.path === "/api/cc/agents/me/set-available");
  assert.equal(sent.length, 1);
  assert.equal(sent[0].method, "POST");
  assert.equal(sent[0].headers["x-tenant-slug"], "demo");
  await until(async () => (await pbx.requests({ since, path: "/api/cc/agents/me/queues" })).length === 1, "the queues reloaded");

  // The pause menu lists the active reasons, the paid ones marked.
  await phone.click("Fazer pausa");
  assert.deepEqual(await phone.eval("[...document.querySelectorAll('.qv-attendance__pause-item')].map((b) => b.textContent)"),
    ["CaféRemunerada", "Almoço", "TreinamentoRemunerada"]);
  await phone.eval("([...document.querySelectorAll('.qv-attendance__pause-item')].find((b) => b.textContent === 'Almoço').click(), true)");
  await waitBadge("Em pausa");
  assert.deepEqual(await pbx.state(`agents/${AGENT}`).then((a) => [a.status, a.pauseReasonId]), ["paused", "pr-almoco"]);
  const pause = (await pbx.requests({ since, path: "/api/cc/agents/me/pause" }));
  assert.equal(pause.length, 1);
  assert.deepEqual(typeof pause[0].body === "string" ? JSON.parse(pause[0].body) : pause[0].body, { pauseReasonId: "pr-almoco" });
  assert.equal(await phone.eval("!!document.querySelector('.qv-attendance__error')"), false);
});

test("a screen pop opens the record window with the whole record", async () => {
  await pbx.screenPop(AGENT, pop("cc-dock-1"));
  await recordId();

  // No SIP call: the agent is in wrap-up at once, on the attendance tab.
  await waitBadge("Wrap-up");
  await phone.waitText("Encerre o atendimento pela janela da ficha");
  assert.equal(await activeTab(), "Atendimento");

  // The record page obtains its record, all 14 keys in order.
  const record = await connectPage(phone.app.debugPort, "attendance.html");
  try {
    await record.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
    const got = await record.eval(`new Promise(async (resolve) => {
      const b = window.__quorvaneBridge;
      await b.invoke("event.listen", { event: "attendance:session_init" });
      const stop = b.onEvent((name, payload) => { if (name === "attendance:session_init") { stop(); resolve(payload); } });
      await b.invoke("event.emit", { event: "attendance:request_session", payload: null });
    })`);
    const session = got.value;
    assert.deepEqual(Object.keys(session), KEYS);
    assert.equal(session.callId, "cc-dock-1");
    assert.equal(session.agentId, AGENT);
    assert.equal(session.agentExtension, "2001");
    assert.equal(session.tenantSlug, "demo");
    assert.equal(session.campaignName, "Vendas Ativas");
    assert.equal(session.attendanceConfig.docked, true);
    assert.equal(session.clientData.fields[0].value, "João Pereira");

    // The record window asks the main window for its agent's live token and gets it.
    const token = await record.eval(`new Promise(async (resolve) => {
      const b = window.__quorvaneBridge;
      await b.invoke("event.listen", { event: "attendance:access_token" });
      const stop = b.onEvent((name, payload) => { if (name === "attendance:access_token") { stop(); resolve(payload); } });
      await b.invoke("event.emit", { event: "attendance:request_token", payload: { agentId: ${JSON.stringify(AGENT)} } });
    })`);
    assert.equal(token.value.agentId, AGENT);
    const issued = Object.keys((await pbx.state("tokens")).access);
    assert.ok(issued.includes(token.value.token), "the agent's access token");
  } finally {
    record.close();
  }

  // Elsewhere, the attendance tab asks for attention; its button brings a closed record back.
  await phone.click("Registros", { byTitle: true });
  assert.deepEqual(await phone.eval("[...document.querySelectorAll('.qv-nav__tab--attention')].map((b) => [b.title, !!b.querySelector('.qv-nav__dot')])"),
    [["Atendimento", true]]);
  await phone.click("Atendimento", { byTitle: true });
  assert.equal(await phone.eval("document.querySelectorAll('.qv-nav__tab--attention, .qv-nav__dot').length"), 0);
  await phone.eval('window.__quorvaneBridge.invoke("close_attendance_window")');
  await until(async () => !findWindow(xvfb.display, RECORD_TITLE).length, "the record window closed", 15000);
  await phone.click("Abrir ficha do cliente");
  await recordId();
});

test("a campaign with docking off sends its record with docking off", async () => {
  await recordId();
  await pbx.patch("campaigns", "camp-vendas", { screenPopDocked: false });
  await pbx.screenPop(AGENT, pop("cc-dock-2"));
  const record = await connectPage(phone.app.debugPort, "attendance.html");
  try {
    await record.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
    const docked = await record.eval(`new Promise(async (resolve, reject) => {
      const b = window.__quorvaneBridge;
      await b.invoke("event.listen", { event: "attendance:session_init" });
      const stop = b.onEvent((name, p) => { if (name === "attendance:session_init" && p.callId === "cc-dock-2") { stop(); resolve(p.attendanceConfig.docked); } });
      const ask = () => b.invoke("event.emit", { event: "attendance:request_session", payload: null });
      await ask();
      const timer = setInterval(ask, 200);
      setTimeout(() => { clearInterval(timer); stop(); reject(new Error("no attendance:session_init for cc-dock-2 within 15 s")); }, 15000);
    })`);
    assert.equal(docked.error, undefined);
    assert.equal(docked.value, false);
  } finally {
    record.close();
  }
  await until(async () => /aplicado \((ws|http)\) call=cc-dock-2/.test(phone.callDebugLog()), "the new record applied");
  await pbx.patch("campaigns", "camp-vendas", { screenPopDocked: true });
});

test("after the record is finalised the agent is available, one paused before the call included", async () => {
  // The agent paused before these calls; the finalisation frees it all the same.
  assert.equal((await pbx.state(`agents/${AGENT}`)).status, "paused");
  await finalisedByPbx();
  await waitBadge("Disponível");
  await phone.waitText("Aguardando chamada…");

  await pbx.screenPop(AGENT, pop("cc-after-1"));
  await waitBadge("Wrap-up");
  await finalisedByPbx();
  await waitBadge("Disponível");
});

test("a contact-centre call that rings with its record applied, then goes before it is answered", async (t) => {
  await waitBadge("Disponível");
  await phone.waitOnline();
  browser ??= await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  const caller = await peerPage(browser, info, "1003");
  t.after(() => caller.context.close());
  await phone.click("Registros", { byTitle: true });
  await caller("window.caller.call('2001').then(() => true)");
  // A ringing call alone is no contact-centre call: the status stays.
  await caller("window.caller.waitFor('progress', { timeoutMs: 20000 })").catch(async (e) => {
    throw new Error(`${e.message}\n${await phone.why()}\n${phone.callDebugLog()}`);
  });
  assert.equal(await activeTab(), "Registros");
  await pbx.screenPop(AGENT, pop("cc-ring-1"));
  await waitBadge("Chamada entrando");
  assert.equal(await activeTab(), "Atendimento");
  assert.deepEqual(await phone.eval("[...document.querySelectorAll('.qv-attendance__card p')].map((p) => p.textContent)"),
    ["Em atendimento", "João Pereira"]);
  await caller("(window.caller.hangupAll(), true)");
  await waitBadge("Wrap-up");
  await phone.waitText("Encerre o atendimento pela janela da ficha");
  await finalisedByPbx();
  await waitBadge("Disponível");
});

test("screenshots of the attendance tab in both themes", async () => {
  mkdirSync(shotsDir, { recursive: true });
  const main = mainId();
  const shoot = async (name) => {
    for (const size of [{ w: 360, h: 580 }, { w: 440, h: 780 }]) {
      x11(xvfb.display, "xdotool", ["windowsize", main, String(size.w), String(size.h)]);
      await until(() => phone.eval(`innerWidth === ${size.w} && innerHeight === ${size.h}`), `a ${size.w} × ${size.h} page`, 5000);
      await phone.eval("document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))))");
      assert.equal(await phone.eval("document.documentElement.scrollWidth <= innerWidth"), true, `${name} fits ${size.w} px`);
      const { data } = await phone.page.send("Page.captureScreenshot", { format: "png" });
      writeFileSync(join(shotsDir, `attendance-${name}-${size.w}x${size.h}.png`), Buffer.from(data, "base64"));
    }
  };
  for (const theme of [{ label: "Padrão", id: "default" }, { label: "Azul-Verde", id: "azul-verde" }]) {
    await phone.click("Config", { byTitle: true });
    await phone.click(theme.label);
    await phone.click("Atendimento", { byTitle: true });
    await waitBadge("Disponível");
    await shoot(`available-${theme.id}`);
    await phone.click("Fazer pausa");
    await phone.waitText("Remunerada");
    await shoot(`pause-menu-${theme.id}`);
    await phone.eval("(document.querySelector('.qv-attendance__pause-backdrop')?.click(), true)");
    await pbx.screenPop(AGENT, pop(`cc-shot-${theme.id}`));
    await waitBadge("Wrap-up");
    await shoot(`wrapup-${theme.id}`);
    await finalisedByPbx();
    await waitBadge("Disponível");
    await phone.click("Fazer pausa");
    await phone.eval("([...document.querySelectorAll('.qv-attendance__pause-item')].find((b) => b.textContent.startsWith('Café')).click(), true)");
    await waitBadge("Em pausa");
    await shoot(`paused-${theme.id}`);
    await phone.click("Ficar disponível");
    await waitBadge("Disponível");
  }
});

test("\"Ficar disponível\" answered after a sign-out and the next agent's sign-in: the next agent stays paused", async () => {
  await phone.click("Fazer pausa");
  await phone.eval("([...document.querySelectorAll('.qv-attendance__pause-item')].find((b) => b.textContent.startsWith('Café')).click(), true)");
  await waitBadge("Em pausa");
  await pbx.patch("agents", "ag-9002", { extension: "1004" });
  try {
    // The stand-in accepts 9001's request 6 s late; meanwhile 9001 signs out and 9002 signs in, paused.
    await pbx.override({ method: "POST", path: "/api/cc/agents/me/set-available", delayMs: 6000, status: 200, body: { status: "available" }, times: 1 });
    await phone.click("Ficar disponível");
    await phone.waitText("Aguarde…");
    await phone.clickTitle("Sair");
    await phone.signIn("demo", "9002", "demo123");
    await phone.waitText("Davi Nunes");
    await waitBadge("Em pausa");
    // The page has handled the answer once it says it dropped it (or, wrongly, once it shows it).
    await until(async () => /ficar disponível: resposta de uma sessão que já terminou, ignorada/.test(phone.callDebugLog())
      || (await badge()) !== "● Em pausa", "the late answer handled", 20000, phone.why);
    assert.equal(await badge(), "● Em pausa");
    assert.equal((await pbx.state("agents/ag-9002")).status, "paused");
    await phone.clickTitle("Sair");
  } finally {
    await pbx.patch("agents", "ag-9002", { extension: null });
  }
});

test("a record whose agent signed out acts for nobody: the next agent's pause and calls stay as they are; the same agent back, it works again", async () => {
  const SIGNED_OUT = "O agente desta ficha saiu do Quorvane — nada foi enviado ao PBX. Entre novamente com esse agente ou feche a ficha.";
  // The record counts its own wrap-up of 40 s; 9001 signs out well before.
  await pbx.patch("campaigns", "camp-vendas", { wrapUpTimeoutSeconds: 40 });
  await pbx.patch("agents", "ag-9002", { extension: "1004" });
  let record;
  try {
    await phone.signIn("demo", "9001", "demo123");
    await waitBadge("Em pausa");
    await pbx.screenPop(AGENT, pop("cc-gone-1"));
    await recordId();
    record = new PageView(await connectPage(phone.app.debugPort, "attendance.html"), "record window");
    await record.waitText("João Pereira");
    await record.waitText("Pausa");
    // 9001 leaves; the record stays open. 9002 signs in and becomes available.
    await pbx.merge({ screenPops: { [AGENT]: null } });
    await phone.clickTitle("Sair");
    await phone.signIn("demo", "9002", "demo123");
    await phone.waitText("Davi Nunes");
    await waitBadge("Em pausa");
    await phone.click("Ficar disponível");
    await waitBadge("Disponível");
    assert.ok(findWindow(xvfb.display, RECORD_TITLE).length, "the record window still open");
    const since = (await pbx.requests()).at(-1)?.seq ?? 0;
    const reached = async () => (await pbx.requests({ since })).filter((r) => /\/cc\/(agents\/me\/pause|calls\/)/.test(r.path)).map((r) => r.path);

    // Each refusal the record shows is a new error line (the line goes while it tries): counted.
    await record.eval(`(window.__refusals = document.querySelector(".aw-error")?.textContent === ${JSON.stringify(SIGNED_OUT)} ? 1 : 0,
      new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes)
        if (n.nodeType === 1 && n.matches(".aw-error") && n.textContent === ${JSON.stringify(SIGNED_OUT)}) window.__refusals++;
    }).observe(document.body, { subtree: true, childList: true }), true)`);
    const refusals = (n, what) => until(async () => (await record.eval("window.__refusals")) >= n, what, 60000, record.why);
    // The record's own automatic finalisation, when its wrap-up runs out.
    await refusals(1, "the record's automatic finalisation refused");
    // "Pausa → Café" in the record.
    await record.click("Pausa", { exact: false });
    await record.eval("([...document.querySelectorAll('.aw-dropdown__item')].find((b) => b.textContent.startsWith('Café')).click(), true)");
    await refusals(2, "the record's pause refused");
    // "Encerrar atendimento" with an outcome.
    await record.click("Encerrar atendimento");
    await record.click("Venda realizada");
    await record.click("Confirmar encerramento");
    await refusals(3, "the record's finalisation refused");
    await record.click("Cancelar");
    assert.deepEqual(await reached(), []);
    assert.equal((await pbx.state("agents/ag-9002")).status, "available");
    assert.deepEqual((await pbx.state("finalizations")).filter((f) => f.callId === "cc-gone-1"), []);
    await waitBadge("Disponível");

    // 9001 signs in again: the record pauses 9001, with 9001's new token.
    await phone.clickTitle("Sair");
    await phone.signIn("demo", "9001", "demo123");
    await waitBadge("Em pausa");
    await pbx.patch("agents", AGENT, { status: "available", pauseReasonId: null });
    const again = (await pbx.requests()).at(-1)?.seq ?? 0;
    await record.click("Pausa", { exact: false });
    await record.eval("([...document.querySelectorAll('.aw-dropdown__item')].find((b) => b.textContent.startsWith('Café')).click(), true)");
    await until(async () => (await pbx.state(`agents/${AGENT}`)).pauseReasonId === "pr-cafe", "9001 paused from the record", 20000, record.why);
    const pauses = await pbx.requests({ since: again, path: "/api/cc/agents/me/pause" });
    assert.equal(pauses.length, 1);
    const issued = (await pbx.state("tokens")).access;
    assert.equal(issued[pauses[0].headers.authorization.replace(/^Bearer /, "")]?.agentId, AGENT);
    assert.equal((await pbx.state("agents/ag-9002")).status, "offline");
    await record.click("Fechar", { byTitle: true });
    await until(async () => !findWindow(xvfb.display, RECORD_TITLE).length, "the record window closed", 15000);
    await phone.clickTitle("Sair");
  } finally {
    record?.page.close();
    await pbx.patch("agents", "ag-9002", { extension: null });
    await pbx.patch("campaigns", "camp-vendas", { wrapUpTimeoutSeconds: 0 });
  }
});
