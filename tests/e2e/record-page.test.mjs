// The client-record page in the real binary's record window, against the stand-in PBX: the
// delivered record on screen, typing, closing with a live call, the finalisation's request, and
// screenshots of its states at the width rules' breakpoints in both themes (tests/.run/record-page/).
// The close confirmation is the program's own dialog, read over the accessibility bus.
// The test plays the main window's part over the shell's broadcast events (record, token, call end).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import { Quorvane, repoRoot } from "./lib/quorvane.mjs";
import { PageView, trustingProfile, THEMES, THEME_KEY, LAYOUT_PROBE } from "./lib/app-window.mjs";
import { startXvfb, findWindow, x11 } from "./lib/x11.mjs";
import { connectPage } from "./lib/cdp.mjs";
import { Accessibility } from "./lib/a11y.mjs";
import { until } from "./lib/wait.mjs";

const AGENT = "ag-9001";
const TITLE = "^Ficha do cliente — Quorvane$";
const WIDTHS = [
  { w: 360, h: 640 },
  { w: 480, h: 720 },
  { w: 700, h: 760 },
];
const shotsDir = join(repoRoot, "tests/.run/record-page");

let x, app, main, token, startedHere, a11y;
let version = Date.now();
const taken = [];
const layout = {};

const OUTCOMES = [
  { id: "out-venda", name: "Venda concluída", type: "success" },
  { id: "out-retorno", name: "Retornar mais tarde", type: "callback" },
  { id: "out-recusa", name: "Recusou a oferta", type: "reject" },
  { id: "out-outro", name: "Outro motivo", type: "other" },
];

const record = (callId, config = {}, extra = {}) => ({
  sessionVersion: ++version,
  callId,
  linkedId: `L-${callId}`,
  callerNumber: "11987654321",
  queueName: "Vendas",
  campaignId: "camp-vendas",
  campaignName: "Vendas Ativas — Campanha de Renovação de Contratos Empresariais",
  bridgedAt: new Date(Date.now() - 65_000).toISOString(),
  tenantSlug: "demo",
  agentId: AGENT,
  agentName: "Carla Mendes",
  agentExtension: "2001",
  clientData: {
    fields: [
      { key: "nome", label: "Nome", value: "Maria Aparecida dos Santos Figueiredo", fieldType: "text" },
      { key: "cpf", label: "CPF", value: "123.456.789-09", fieldType: "text" },
      { key: "saldo", label: "Saldo devedor", value: "1234.5", fieldType: "currency" },
      { key: "nasc", label: "Nascimento", value: "1990-05-12", fieldType: "date" },
      { key: "vip", label: "Cliente VIP", value: "1", fieldType: "boolean" },
      { key: "email", label: "E-mail", value: "maria.aparecida.figueiredo@empresa-exemplo.com.br", fieldType: "text" },
    ],
  },
  attendanceConfig: {
    campaignId: "camp-vendas", campaignName: "Vendas Ativas", queueName: "Vendas", screenPopEnabled: true, docked: true,
    wrapUpTimeoutSeconds: 30, autoAvailableTimeoutSeconds: null, protocolEnabled: true, protocolRequired: false,
    protocolAutoGen: false, generatedProtocol: null, outcomesRequired: true, outcomes: OUTCOMES, ...config,
  },
  ...extra,
});

// Evaluates in a page; a thrown error in the page fails the test.
const inPage = (page, expression) => new PageView(page).eval(expression);

const invoke = (cmd, args = {}) => inPage(main, `window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
const broadcast = (event, payload = null) => invoke("event.emit", { event, payload });
const seen = () => inPage(main, "window.__seen");
let markers = 0;
// Returns once the main window has heard every event `page` sent before: a marker sent after them.
async function caughtUp(page) {
  const n = ++markers;
  await invoke("event.listen", { event: "test:marker" });
  await inPage(page, `window.__quorvaneBridge.invoke("event.emit", { event: "test:marker", payload: ${n} })`);
  await until(async () => (await seen()).some(([name, p]) => name === "test:marker" && p === n) || null, `marker ${n} in the main window`);
  await invoke("event.unlisten", { event: "test:marker" });
}
const clearSeen = () => inPage(main, "(window.__seen.length = 0, true)");
const windowOpen = () => findWindow(x.display, TITLE).length > 0;

// The record page of the current window, with its JavaScript dialogs reported.
async function recordPage() {
  const page = await connectPage(app.debugPort, "attendance.html");
  page.dialogs = [];
  page.ws.on("message", (data) => {
    const msg = JSON.parse(data.toString());
    if (msg.method === "Page.javascriptDialogOpening") page.dialogs.push(msg.params);
  });
  await page.send("Page.enable");
  await page.waitFor("window.__quorvaneBridge && document.readyState === 'complete' && !!document.querySelector('.aw-shell')");
  return page;
}

async function show(session) {
  assert.equal(await invoke("show_attendance_window", { session }), null);
  await until(async () => windowOpen() || null, "the record window");
  const page = await recordPage();
  await until(async () => (await inPage(page, `document.querySelector('.aw-header') && document.body.textContent.includes(${JSON.stringify(session.agentName)})`)) || null, "the record on the page");
  return page;
}

const text = (page) => inPage(page, "document.body.textContent");
const click = (page, selector) => inPage(page, `(() => { const el = document.querySelector(${JSON.stringify(selector)}); if (!el) throw new Error("no ${selector.replace(/"/g, "")}"); el.click(); return true; })()`);
const clickText = (page, label) =>
  inPage(page, `(() => {
    const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === ${JSON.stringify(label)});
    if (!b) throw new Error("no button " + ${JSON.stringify(label)});
    b.click();
    return true;
  })()`);
// Real typing through the web engine's input pipeline.
async function typeInto(page, selector, value) {
  await inPage(page, `(document.querySelector(${JSON.stringify(selector)}).focus(), true)`);
  await page.send("Input.insertText", { text: value });
}

async function closeIfOpen() {
  if (windowOpen()) await invoke("close_attendance_window");
  await until(async () => !windowOpen() || null, "no record window");
}

before(async () => {
  assert.equal(process.env.PBX_WITH_HOSTS, "1", "run inside tests/pbx/with-hosts.sh");
  mkdirSync(shotsDir, { recursive: true });
  startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  await startPbx();
  await pbx.reset();
  token = await pbx.accessToken(AGENT);
  x = await startXvfb();
  // The native dialogs' texts are read the way a screen reader reads them.
  a11y = await Accessibility.start();
  app = await Quorvane.start({ display: x.display, profile: trustingProfile(), env: { QT_LINUX_ACCESSIBILITY_ALWAYS_ON: "1" } });
  main = await app.page("index.html");
  await main.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
  // The main window's part: answers the record page's token requests for its agent and notes what it hears.
  assert.equal(
    await inPage(main, `(async () => {
      const b = window.__quorvaneBridge;
      window.__seen = [];
      window.__token = ${JSON.stringify(token)};
      for (const event of ["attendance:request_token", "attendance:hangup_requested", "attendance:closing"])
        await b.invoke("event.listen", { event });
      b.onEvent((name, payload) => {
        window.__seen.push([name, payload]);
        if (name === "attendance:request_token" && payload?.agentId === ${JSON.stringify(AGENT)})
          b.invoke("event.emit", { event: "attendance:access_token", payload: { agentId: payload.agentId, token: window.__token } });
      });
      return true;
    })()`),
    true,
  );
});

after(async () => {
  main?.close();
  await app?.stop();
  x?.stop();
  if (startedHere) await stopPbx();
  if (taken.length) {
    writeFileSync(join(shotsDir, "layout.json"), JSON.stringify(layout, null, 1));
    console.log(`screenshots (${taken.length}) and layout.json in ${shotsDir}`);
  }
});

test("the page shows the delivered record, the stand-in's pause reasons, and upper-cases the typed protocol", async () => {
  const page = await show(record("rp-call-1"));
  const fields = await inPage(page, `[...document.querySelectorAll(".aw-field")].map((f) => [
    f.querySelector(".aw-field__label").textContent, f.querySelector(".aw-field__value").textContent.replace(/\\u00a0/g, " ")])`);
  assert.deepEqual(fields, [
    ["Ramal", "2001"],
    ["Operador", "Carla Mendes"],
    ["Fila de atendimento", "Vendas"],
    ["Nome", "Maria Aparecida dos Santos Figueiredo"],
    ["CPF", "123.456.789-09"],
    ["Saldo devedor", "R$ 1.234,50"],
    ["Nascimento", "12/05/1990"],
    ["Cliente VIP", "Sim"],
    ["E-mail", "maria.aparecida.figueiredo@empresa-exemplo.com.br"],
  ]);
  assert.equal(await inPage(page, "document.querySelector('.aw-header__status--live').textContent"), "● Em chamada");
  assert.ok((await text(page)).includes("Vendas Ativas — Campanha"));

  // The pause reasons come from the stand-in with the main window's token; the inactive one is left out.
  await until(async () => (await inPage(page, "!!document.querySelector('.aw-btn-pause')")) || null, "the pause button");
  await click(page, ".aw-btn-pause");
  assert.deepEqual(await inPage(page, "[...document.querySelectorAll('.aw-dropdown__item')].map((b) => b.textContent)"), [
    "CaféRemunerada", "Almoço", "TreinamentoRemunerada",
  ]);
  await click(page, ".aw-btn-pause");

  await typeInto(page, ".aw-input", "abc-12");
  assert.equal(await inPage(page, "document.querySelector('.aw-input').value"), "ABC-12");
  page.close();
  await closeIfOpen();
});

// The window a window is transient for (a dialog's owner), or 0.
function ownerOf(id) {
  try {
    return Number(/window id # (0x[0-9a-f]+)/.exec(x11(x.display, "xprop", ["-id", id, "WM_TRANSIENT_FOR"]))?.[1] ?? 0);
  } catch {
    return 0; // gone meanwhile
  }
}
// The program's own dialog over a window: a second window of the same title, transient for it.
const dialogOver = (windowId) => findWindow(x.display, TITLE).find((id) => ownerOf(id) === Number(windowId)) ?? null;
// A box a failed test left open would hold the web engine: refuse whatever box is open.
function refuseOpenBoxes() {
  for (const id of findWindow(x.display, "."))
    if (ownerOf(id)) {
      x11(x.display, "xdotool", ["windowfocus", "--sync", id]);
      x11(x.display, "xdotool", ["key", "Escape"]);
    }
}

test("Fechar with a live call: the program's own box asks; refused keeps everything; accepted asks to hang up that call and closes without finalising", async (t) => {
  t.after(refuseOpenBoxes);
  await pbx.clearRequests();
  const page = await show(record("rp-call-2"));
  const win = findWindow(x.display, TITLE)[0];
  await clearSeen();
  for (const accept of [false, true]) {
    page.dialogs.length = 0;
    // The click blocks in the confirmation box until it is answered.
    const clicking = page.eval("(document.querySelector('.aw-titlebar__btn--close').click(), true)");
    await until(async () => page.dialogs[0] || null, "the confirmation box");
    assert.equal(page.dialogs[0].type, "confirm");
    assert.equal(page.dialogs[0].message, "Chamada ainda activa. Fechar a ficha encerrará a chamada. Continuar?");
    // The box is the program's, in Portuguese, titled like its window and over it.
    const box = await until(async () => dialogOver(win), "the confirmation window");
    assert.deepEqual(findWindow(x.display, "Javascript"), []);
    assert.deepEqual(await until(() => a11y.dialog(), "the box on the accessibility bus"), {
      role: "alert message",
      title: "Ficha do cliente — Quorvane",
      texts: ["Chamada ainda activa. Fechar a ficha encerrará a chamada. Continuar?"],
      buttons: ["OK", "Cancelar"],
    });
    // Answered as the agent would: Return accepts, Escape refuses.
    x11(x.display, "xdotool", ["windowfocus", "--sync", box]);
    x11(x.display, "xdotool", ["key", accept ? "Return" : "Escape"]);
    if (!accept) {
      assert.deepEqual(await clicking, { value: true });
      // Nothing may follow a refusal. The page's events reach the main window in the order it sent
      // them: once a marker it sends now is in, anything the refusal sent is in before it.
      await caughtUp(page);
      assert.ok(windowOpen());
      await until(async () => dialogOver(win) === null, "the box gone");
      assert.equal(await inPage(page, "document.querySelector('.aw-header__status--live').textContent"), "● Em chamada");
      assert.deepEqual((await seen()).filter(([n]) => n === "attendance:hangup_requested" || n === "attendance:closing"), []);
    }
  }
  await until(async () => !windowOpen() || null, "the window closed");
  const heard = (await seen()).filter(([n]) => n === "attendance:hangup_requested" || n === "attendance:closing");
  assert.deepEqual(heard, [["attendance:hangup_requested", { callId: "rp-call-2" }], ["attendance:closing", null]]);
  const finalize = await pbx.requests({ method: "POST", prefix: "/api/cc/calls/" });
  assert.deepEqual(finalize, []);
  page.close();
});

test("a close that comes due while the confirmation is open ends the box unanswered, then the window", async () => {
  const page = await show(record("rp-call-2b"));
  await clearSeen();
  // The page has its window closed and confirms in the same turn: the close's wait runs out
  // while the box is open, inside the web engine's call that opened it.
  void page.eval(`(window.__quorvaneBridge.invoke("close_attendance_window"),
    confirm("Chamada ainda activa. Fechar a ficha encerrará a chamada. Continuar?"), true)`).catch(() => {});
  await until(async () => !windowOpen() || null, "the window and its box gone");
  page.close();
  // The program lives on: the main window still answers, and a new record opens a new window.
  assert.equal(await invoke("window.is_visible"), true);
  assert.deepEqual((await seen()).filter(([n]) => n === "attendance:hangup_requested"), []);
  const next = await show(record("rp-call-2c"));
  next.close();
  await closeIfOpen();
});

test("a page's alert is the program's own box too, titled like its window", async (t) => {
  t.after(refuseOpenBoxes);
  const mainWin = findWindow(x.display, "^Quorvane v1\\.0\\.95$")[0];
  const alerting = inPage(main, "(alert('Aviso de teste: ligação perdida.'), true)");
  const box = await until(async () => findWindow(x.display, ".").find((id) => ownerOf(id) === Number(mainWin)) ?? null, "the alert window");
  assert.deepEqual(await until(() => a11y.dialog(), "the box on the accessibility bus"), {
    role: "alert message", title: "Quorvane v1.0.95", texts: ["Aviso de teste: ligação perdida."], buttons: ["OK"],
  });
  x11(x.display, "xdotool", ["windowfocus", "--sync", box]);
  x11(x.display, "xdotool", ["key", "Return"]);
  assert.equal(await alerting, true);
});

test("ending with an outcome hangs up the live call, posts the exact finalisation and closes the window", async () => {
  await pbx.clearRequests();
  await clearSeen();
  const session = record("rp-call-3");
  const page = await show(session);
  await typeInto(page, ".aw-input", "prt-2026/77");
  await typeInto(page, ".aw-scroll .aw-textarea", "nota da ficha");
  await clickText(page, "Encerrar atendimento");
  await until(async () => (await inPage(page, "!!document.querySelector('.aw-modal')")) || null, "the outcome dialog");
  assert.equal(await inPage(page, "[...document.querySelectorAll('.aw-modal .aw-btn--primary')][0].disabled"), true);
  await clickText(page, "Retornar mais tarde");
  await typeInto(page, ".aw-modal .aw-textarea", "  ligar às 15h ");
  const bridged = Date.parse(session.bridgedAt);
  const before = Date.now();
  await clickText(page, "Confirmar encerramento");
  await until(async () => !windowOpen() || null, "the window closed after finalising");
  const after = Date.now();

  const [req] = await pbx.requests({ method: "POST", path: "/api/cc/calls/rp-call-3/finalize" });
  assert.ok(req, "the finalisation reached the stand-in");
  assert.equal(req.headers.authorization, `Bearer ${token}`);
  assert.equal(req.headers["x-tenant-slug"], "demo");
  assert.match(req.headers["content-type"], /^application\/json/);
  const { talkDuration, ...rest } = req.body;
  assert.deepEqual(Object.keys(req.body), ["agentId", "outcomeId", "outcomeNote", "protocol", "talkDuration", "initiatedHangup"]);
  assert.deepEqual(rest, {
    agentId: AGENT, outcomeId: "out-retorno", outcomeNote: "ligar às 15h", protocol: "PRT-2026/77", initiatedHangup: true,
  });
  assert.ok(talkDuration >= Math.floor((before - bridged) / 1000) && talkDuration <= Math.floor((after - bridged) / 1000), `${talkDuration}`);
  const finals = await pbx.state("finalizations");
  assert.equal(finals.filter((f) => f.callId === "rp-call-3").length, 1);
  const heard = (await seen()).filter(([n]) => n === "attendance:hangup_requested");
  assert.deepEqual(heard, [["attendance:hangup_requested", { callId: "rp-call-3" }]]);
  page.close();
});

// --- screenshots ---------------------------------------------------------------------------

const settle = (page) =>
  inPage(page, "document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))))");

async function shoot(page, state, theme, { texts = [], selectors = [], check } = {}) {
  for (const size of WIDTHS) {
    await page.send("Emulation.setDeviceMetricsOverride", { width: size.w, height: size.h, deviceScaleFactor: 1, mobile: false });
    await until(async () => (await inPage(page, `innerWidth === ${size.w} && innerHeight === ${size.h}`)) || null, `a ${size.w} × ${size.h} page`, 5000);
    await settle(page);
    const body = await text(page);
    for (const t of texts) assert.ok(body.includes(t), `${state}/${theme.id}/${size.w}: "${t}" in the page`);
    for (const s of selectors) assert.ok(await inPage(page, `!!document.querySelector(${JSON.stringify(s)})`), `${state}/${size.w}: ${s}`);
    const { data } = await page.send("Page.captureScreenshot", { format: "png" });
    const png = Buffer.from(data, "base64");
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size.w, size.h]);
    const key = `${state}-${theme.id}-${size.w}`;
    writeFileSync(join(shotsDir, `${key}.png`), png);
    taken.push(key);
    layout[key] = await inPage(page, LAYOUT_PROBE);
    assert.deepEqual(layout[key].overflowX, [], `${key}: nothing wider than the page`);
    if (check) await check(size);
  }
  await page.send("Emulation.clearDeviceMetricsOverride");
}

test("screenshots: waiting, in a call, the outcome dialog, and the wrap-up warning after the caller hung up", async () => {
  // The automatic finalisation of the wrap-up shots answers late, so the warning stays on screen
  // however slow this machine is.
  await pbx.override({ method: "POST", path: "re:^/api/cc/calls/rp-shot-[^/]+/finalize$", delayMs: 60_000 });
  for (const theme of THEMES) {
    const callId = `rp-shot-${theme.id}`;
    let page = await show(record(callId));
    await inPage(page, `(localStorage.setItem(${JSON.stringify(THEME_KEY)}, ${JSON.stringify(theme.id)}), true)`);
    page.close();
    // A page that starts again asks its window for the record.
    const reloading = await connectPage(app.debugPort, "attendance.html");
    await reloading.eval("window.__beforeReload = true");
    await reloading.send("Page.reload");
    await until(async () => (await reloading.eval("!window.__beforeReload")).value || null, "the page loaded again");
    reloading.close();
    page = await recordPage();
    await until(async () => (await inPage(page, "!!document.querySelector('.aw-header')")) || null, "the record after the reload");
    await until(
      async () => theme.bgApp.test((await inPage(page, "getComputedStyle(document.documentElement).getPropertyValue('--bg-app').trim()")) ?? "") || null,
      `the ${theme.id} theme`,
    );
    await until(async () => (await inPage(page, "!!document.querySelector('.aw-btn-pause')")) || null, "the pause reasons");
    await typeInto(page, ".aw-input", "prt-2026/00042");

    await shoot(page, "in-call", theme, {
      texts: ["Ficha do cliente", "● Em chamada", "Dados do Operador", "Dados do Cliente", "Protocolo", "Encerrar atendimento", "Pausa"],
      check: async (size) => {
        const cols = await inPage(page, "getComputedStyle(document.querySelector('.aw-grid-3')).gridTemplateColumns.split(' ').length");
        assert.equal(cols, size.w <= 380 ? 1 : size.w <= 520 ? 2 : 3, `operator columns at ${size.w}`);
      },
    });

    await clickText(page, "Encerrar atendimento");
    await clickText(page, "Venda concluída");
    await shoot(page, "outcome-dialog", theme, {
      texts: ["Motivo do encerramento", "Selecione o motivo para concluir o atendimento", "Cancelar", "Confirmar encerramento"],
      selectors: [".outcome-success.aw-outcome-btn", ".outcome-other.aw-outcome-btn"],
    });
    await clickText(page, "Cancelar");

    await broadcast("attendance:call_ended", { reason: "caller" });
    await until(async () => (await inPage(page, "!!document.querySelector('.aw-wrapup--warning')")) || null, "the wrap-up warning", 40_000);
    await shoot(page, "wrap-up-warning", theme, {
      texts: ["● Chamada encerrada pelo cliente", "Cliente encerrou a chamada — classifique e confirme.", "Encerramento automático em"],
      selectors: [".aw-alert--warning", ".aw-wrapup--warning"],
    });

    // The window's page drops its record on "attendance:closing"; the window stays until told.
    await broadcast("attendance:closing");
    await until(async () => (await text(page)).includes("A aguardar dados da chamada…") || null, "the waiting view");
    await shoot(page, "waiting", theme, { texts: ["Ficha do cliente", "A aguardar dados da chamada…"] });
    page.close();
    await closeIfOpen();
  }
});
