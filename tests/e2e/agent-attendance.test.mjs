// A contact-centre agent in the real binary: the attendance tab's status against the stand-in
// PBX (sign-in paused, becoming available, a pause with a reason), a screen pop over "/cc" that
// opens the record window docked beside the main window (checked with the X server's geometry)
// and follows its moves while docked, and screenshots of the tab in both themes.
// Run: unshare -n bash -c 'ip link set lo up && dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/agent-attendance.test.mjs'
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { spawn } from "node:child_process";
import { chromium } from "playwright-core";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import { Quorvane, repoRoot } from "./lib/quorvane.mjs";
import { connectPage } from "./lib/cdp.mjs";
import { startXvfb, findWindow, x11 } from "./lib/x11.mjs";
import { startKeyring } from "./lib/keyring.mjs";
import { until, trustingProfile } from "./lib/app-window.mjs";

const AGENT = "ag-9001";
const KEYS = ["sessionVersion", "callId", "linkedId", "callerNumber", "queueName", "campaignId", "campaignName",
  "bridgedAt", "tenantSlug", "agentId", "agentName", "agentExtension", "clientData", "attendanceConfig"];
const RECORD_TITLE = "^Ficha do cliente — Quorvane$";
const shotsDir = join(repoRoot, "tests/.run/screens");

let info, xvfb, xHolder, keyring, browser, app, page, startedHere;

async function evaluate(expression) {
  const r = await page.eval(expression);
  if (r && "error" in r) throw new Error(`${expression}: ${r.error}`);
  return r?.value;
}
const text = () => evaluate("document.body.innerText");
const callDebugLog = () => {
  const p = join(app.profile.localAppData, "Quorvane", "call-debug.log");
  return existsSync(p) ? readFileSync(p, "utf8") : "";
};
const why = async () => `page text:\n${await text().catch(() => "(no page)")}`;
const waitText = (t, ms = 20000) => until(async () => (await text()).includes(t), `"${t}" on screen`, ms, why);

async function type(selector, value) {
  await evaluate(`(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    if (!el) throw new Error("no input " + ${JSON.stringify(selector)});
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, ${JSON.stringify(value)});
    el.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  })()`);
}

// Clicks the enabled button whose trimmed text is `label` (or whose title is, with byTitle).
async function click(label, { byTitle = false } = {}) {
  const match = byTitle ? `x.title === ${JSON.stringify(label)}` : `x.textContent.trim() === ${JSON.stringify(label)}`;
  await until(
    () => evaluate(`(() => {
      const b = [...document.querySelectorAll("button")].find((x) => ${match} && !x.disabled);
      if (!b) return false;
      b.click();
      return true;
    })()`),
    `an enabled button "${label}"`,
    10000,
    why,
  );
}

const badge = () => evaluate("document.querySelector('.qv-attendance__badge')?.textContent ?? null");
const waitBadge = (label) => until(async () => (await badge()) === `● ${label}`, `the badge "${label}"`, 20000, why);
const activeTab = () => evaluate("document.querySelector('.qv-nav__tab--active')?.title ?? null");

function geometry(id) {
  const out = x11(xvfb.display, "xwininfo", ["-id", id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
}
const mainId = () => findWindow(xvfb.display, "^Quorvane v1\\.0\\.95$")[0];
const recordId = () => until(async () => findWindow(xvfb.display, RECORD_TITLE)[0], "the record window", 20000);
async function waitGeometry(id, want, what) {
  let last;
  await until(async () => {
    last = geometry(id);
    return Object.entries(want).every(([k, v]) => last[k] === v);
  }, what, 15000, async () => `wanted ${JSON.stringify(want)}, last ${JSON.stringify(last)}`);
  return last;
}
// Where a docked record window belongs: 8 pixels right of the main window's outer edge, tops aligned.
const dockedBeside = (m) => ({ x: m.x + m.width + 8, y: m.y });

const pop = (callId) => ({
  callId, agentExtension: "PJSIP/2001", queueName: "Vendas", campaignId: "camp-vendas",
  bridgedAt: new Date(Date.now() - 5000).toISOString(),
  clientData: { id: "cli-1", fields: [{ key: "nome", label: "Nome", value: "João Pereira", fieldType: "text" }] },
});

// Ends the applied pop the way the PBX does once a call is finalised elsewhere.
async function finalisedByPbx() {
  await pbx.merge({ screenPops: { [AGENT]: null } });
  await pbx.emit("/cc", "cc:session_finalized", null);
  await until(async () => !findWindow(xvfb.display, RECORD_TITLE).length, "the record window closed", 15000);
}

before(async () => {
  assert.equal(process.env.PBX_WITH_HOSTS, "1", "run inside tests/pbx/with-hosts.sh");
  startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  info = await startPbx();
  await pbx.reset();
  // No automatic finalisation while these tests look at a wrap-up.
  await pbx.patch("campaigns", "camp-vendas", { wrapUpTimeoutSeconds: 0 });
  keyring = await startKeyring();
  xvfb = await startXvfb();
  // One client held open keeps Xvfb from resetting between the windows' comings and goings.
  xHolder = spawn("xprop", ["-root", "-spy", "_NET_ACTIVE_WINDOW"], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ["ignore", "pipe", "ignore"] });
  await new Promise((resolve, reject) => {
    xHolder.stdout.once("data", resolve);
    xHolder.once("exit", () => reject(new Error("the X client holder ended")));
  });
  app = await Quorvane.start({
    display: xvfb.display,
    profile: trustingProfile(),
    // A fake microphone, so the sign-in's device check passes and the line registers.
    env: {
      QTWEBENGINE_CHROMIUM_FLAGS:
        "--disable-gpu --use-fake-device-for-media-stream --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns --autoplay-policy=no-user-gesture-required",
    },
  });
  page = await app.page("index.html");
  await until(() => evaluate("!!document.querySelector('.qv-shell')"), "the application", 30000, why);
});

after(async () => {
  page?.close();
  await app?.stop();
  await browser?.close();
  xHolder?.kill();
  xvfb?.stop();
  keyring?.stop();
  if (startedHere) await stopPbx();
});

test("a contact-centre agent signs in paused, becomes available and pauses with a reason", async () => {
  // The campaign starts its agents by themselves after ten minutes: the tab counts that down.
  await pbx.patch("agents", AGENT, { autoAvailableTimeoutSeconds: 600 });
  await waitText("Ativação do ramal");
  await click("Login Contact Center");
  await waitText("Softphone Tramondi");
  await type("input[placeholder='ex: minha-empresa']", "demo");
  await type("input[placeholder='ex: 9001']", "9001");
  await type("input[placeholder='••••••••']", "demo123");
  await click("Entrar");

  // The campaign offers the tab: it opens on it, paused as the sign-in said.
  await waitBadge("Em pausa");
  assert.equal(await activeTab(), "Atendimento");
  await waitText("Clique em «Ficar disponível» para começar a receber chamadas");
  assert.match(await text(), /Auto-início em (10m 00s|9m [0-5]\ds)/);
  assert.deepEqual(await evaluate("[...document.querySelectorAll('.qv-attendance__footer button')].map((b) => [b.textContent.trim(), b.disabled])"),
    [["Ficar disponível", false], ["Fazer pausa", true]]);
  await until(async () => (await pbx.sockets()).some((s) => s.namespace === "/cc" && s.who?.agentId === AGENT), "the /cc channel");

  const since = (await pbx.requests()).at(-1)?.seq ?? 0;
  await click("Ficar disponível");
  await waitBadge("Disponível");
  await waitText("Aguardando chamada…");
  assert.doesNotMatch(await text(), /Auto-início/);
  assert.equal((await pbx.state(`agents/${AGENT}`)).status, "available");
  const after = await pbx.requests({ since });
  const sent = after.filter((r) => r.path === "/api/cc/agents/me/set-available");
  assert.equal(sent.length, 1);
  assert.equal(sent[0].method, "POST");
  assert.equal(sent[0].headers["x-tenant-slug"], "demo");
  await until(async () => (await pbx.requests({ since, path: "/api/cc/agents/me/queues" })).length === 1, "the queues reloaded");

  // The pause menu lists the active reasons, the paid ones marked.
  await click("Fazer pausa");
  assert.deepEqual(await evaluate("[...document.querySelectorAll('.qv-attendance__pause-item')].map((b) => b.textContent)"),
    ["CaféRemunerada", "Almoço", "TreinamentoRemunerada"]);
  await evaluate("([...document.querySelectorAll('.qv-attendance__pause-item')].find((b) => b.textContent === 'Almoço').click(), true)");
  await waitBadge("Em pausa");
  assert.deepEqual(await pbx.state(`agents/${AGENT}`).then((a) => [a.status, a.pauseReasonId]), ["paused", "pr-almoco"]);
  const pause = (await pbx.requests({ since, path: "/api/cc/agents/me/pause" }));
  assert.equal(pause.length, 1);
  assert.deepEqual(typeof pause[0].body === "string" ? JSON.parse(pause[0].body) : pause[0].body, { pauseReasonId: "pr-almoco" });
  assert.equal(await evaluate("!!document.querySelector('.qv-attendance__error')"), false);
});

test("a screen pop opens the record window docked beside the main window, with the whole record", async () => {
  const main = mainId();
  assert.ok(main, "the main window");
  await pbx.screenPop(AGENT, pop("cc-dock-1"));
  const rec = await recordId();
  const m = geometry(main);
  await waitGeometry(rec, { ...dockedBeside(m), width: 480, height: 720 }, "the record window docked");

  // No SIP call: the agent is in wrap-up at once, on the attendance tab.
  await waitBadge("Wrap-up");
  await waitText("Encerre o atendimento pela janela da ficha");
  assert.equal(await activeTab(), "Atendimento");

  // The record page obtains its record, all 14 keys in order.
  const record = await connectPage(app.debugPort, "attendance.html");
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

    // The record window asks the main window for the live token and gets the agent's.
    const token = await record.eval(`new Promise(async (resolve) => {
      const b = window.__quorvaneBridge;
      await b.invoke("event.listen", { event: "attendance:access_token" });
      const stop = b.onEvent((name, payload) => { if (name === "attendance:access_token") { stop(); resolve(payload); } });
      await b.invoke("event.emit", { event: "attendance:request_token", payload: null });
    })`);
    const issued = Object.keys((await pbx.state("tokens")).access);
    assert.ok(issued.includes(token.value), "the agent's access token");
  } finally {
    record.close();
  }

  // Elsewhere, the attendance tab asks for attention; its button brings a closed record back, docked.
  await click("Registros", { byTitle: true });
  assert.deepEqual(await evaluate("[...document.querySelectorAll('.qv-nav__tab--attention')].map((b) => [b.title, !!b.querySelector('.qv-nav__dot')])"),
    [["Atendimento", true]]);
  await click("Atendimento", { byTitle: true });
  assert.equal(await evaluate("document.querySelectorAll('.qv-nav__tab--attention, .qv-nav__dot').length"), 0);
  await evaluate('window.__quorvaneBridge.invoke("close_attendance_window")');
  await until(async () => !findWindow(xvfb.display, RECORD_TITLE).length, "the record window closed", 15000);
  await click("Abrir ficha do cliente");
  await waitGeometry(await recordId(), dockedBeside(geometry(main)), "the record window back, docked");
});

test("the docked record window follows the main window's moves; a record with docked off stays put", async () => {
  const main = mainId();
  const rec = await recordId();
  for (const [x, y] of [[40, 30], [120, 90]]) {
    x11(xvfb.display, "xdotool", ["windowmove", main, String(x), String(y)]);
    const m = await waitGeometry(main, { x, y }, `the main window at ${x},${y}`);
    await waitGeometry(rec, dockedBeside(m), `the record window following to ${x},${y}`);
  }

  // The next call's campaign does not dock: the window keeps its place from now on.
  await pbx.patch("campaigns", "camp-vendas", { screenPopDocked: false });
  const before = geometry(rec);
  await pbx.screenPop(AGENT, pop("cc-dock-2"));
  const record = await connectPage(app.debugPort, "attendance.html");
  try {
    await record.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
    const docked = await record.eval(`new Promise(async (resolve) => {
      const b = window.__quorvaneBridge;
      await b.invoke("event.listen", { event: "attendance:session_init" });
      const stop = b.onEvent((name, p) => { if (name === "attendance:session_init" && p.callId === "cc-dock-2") { stop(); resolve(p.attendanceConfig.docked); } });
      const ask = () => b.invoke("event.emit", { event: "attendance:request_session", payload: null });
      await ask();
      const timer = setInterval(ask, 200);
      setTimeout(() => clearInterval(timer), 15000);
    })`);
    assert.equal(docked.value, false);
  } finally {
    record.close();
  }
  // The main page has taken the new record (and let its effects run) before the window moves.
  await until(async () => /aplicado \((ws|http)\) call=cc-dock-2/.test(callDebugLog()), "the new record applied");
  await evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
  await evaluate(`(async () => {
    const b = window.__quorvaneBridge;
    await b.invoke("event.listen", { event: "window://moved" });
    window.__moves = [];
    b.onEvent((name, p) => { if (name === "window://moved") window.__moves.push(p); });
    return true;
  })()`);
  x11(xvfb.display, "xdotool", ["windowmove", main, "10", "20"]);
  await waitGeometry(main, { x: 10, y: 20 }, "the main window at 10,20");
  // Once the page has seen the move, a round trip through the shell settles anything it asked for.
  await until(() => evaluate("window.__moves.some((p) => p.x === 10 && p.y === 20)"), "the move seen by the page");
  await evaluate('window.__quorvaneBridge.invoke("window.is_visible")');
  assert.deepEqual(geometry(rec), before);
  await pbx.patch("campaigns", "camp-vendas", { screenPopDocked: true });
});

test("after the record is finalised a paused agent stays paused, an available one is available", async () => {
  // The agent paused before these calls; the PBX keeps the pause through the finalisation.
  assert.equal((await pbx.state(`agents/${AGENT}`)).status, "paused");
  await finalisedByPbx();
  await waitBadge("Em pausa");
  await waitText("Clique em «Ficar disponível» para começar a receber chamadas");

  await click("Ficar disponível");
  await waitBadge("Disponível");
  await pbx.screenPop(AGENT, pop("cc-after-1"));
  await waitBadge("Wrap-up");
  await finalisedByPbx();
  await waitBadge("Disponível");
});

// A second phone in real Chromium, registered in Kamailio.
async function callerPage(user) {
  browser ??= await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", "--disable-quic", "--use-fake-device-for-media-stream",
      "--allow-loopback-in-peer-connection", "--autoplay-policy=no-user-gesture-required",
      "--disable-features=WebRtcHideLocalIpsWithMdns"],
  });
  const context = await browser.newContext();
  await context.grantPermissions(["microphone"], { origin: new URL(CONTROL_URL).origin });
  const p = await context.newPage();
  await p.goto(`${CONTROL_URL}/caller/`);
  await p.waitForFunction(() => !!window.caller);
  const u = info.demo.sipUsers.find((x) => x.user === user);
  await p.evaluate((c) => window.caller.register(c), { user, password: u.password, realm: info.sip.realm, wsServer: info.sip.wsUrl });
  return { run: (fn, arg) => p.evaluate(fn, arg), close: () => context.close() };
}

test("a contact-centre call that rings with its record applied, then goes before it is answered", async (t) => {
  await waitBadge("Disponível");
  await until(async () => (await evaluate("document.querySelector('.qv-agent-header__status-label')?.textContent ?? ''")) === "Online",
    "the line registered", 30000, why);
  const caller = await callerPage("1003");
  t.after(() => caller.close());
  await click("Registros", { byTitle: true });
  await caller.run(() => window.caller.call("2001"));
  // A ringing call alone is no contact-centre call: the status stays.
  await caller.run(() => window.caller.waitFor("progress", { timeoutMs: 20000 })).catch(async (e) => {
    throw new Error(`${e.message}\n${await why()}\n${callDebugLog()}`);
  });
  assert.equal(await activeTab(), "Registros");
  await pbx.screenPop(AGENT, pop("cc-ring-1"));
  await waitBadge("Chamada entrando");
  assert.equal(await activeTab(), "Atendimento");
  assert.deepEqual(await evaluate("[...document.querySelectorAll('.qv-attendance__card p')].map((p) => p.textContent)"),
    ["Em atendimento", "João Pereira"]);
  await caller.run(() => window.caller.hangupAll());
  await waitBadge("Wrap-up");
  await waitText("Encerre o atendimento pela janela da ficha");
  await finalisedByPbx();
  await waitBadge("Disponível");
});

test("screenshots of the attendance tab in both themes", async () => {
  mkdirSync(shotsDir, { recursive: true });
  const main = mainId();
  const shoot = async (name) => {
    for (const size of [{ w: 360, h: 580 }, { w: 440, h: 780 }]) {
      x11(xvfb.display, "xdotool", ["windowsize", main, String(size.w), String(size.h)]);
      await until(() => evaluate(`innerWidth === ${size.w} && innerHeight === ${size.h}`), `a ${size.w} × ${size.h} page`, 5000);
      await evaluate("document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))))");
      assert.equal(await evaluate("document.documentElement.scrollWidth <= innerWidth"), true, `${name} fits ${size.w} px`);
      const { data } = await page.send("Page.captureScreenshot", { format: "png" });
      writeFileSync(join(shotsDir, `attendance-${name}-${size.w}x${size.h}.png`), Buffer.from(data, "base64"));
    }
  };
  for (const theme of [{ label: "Padrão", id: "default" }, { label: "Azul-Verde", id: "azul-verde" }]) {
    await click("Config", { byTitle: true });
    await click(theme.label);
    await click("Atendimento", { byTitle: true });
    await waitBadge("Disponível");
    await shoot(`available-${theme.id}`);
    await click("Fazer pausa");
    await waitText("Remunerada");
    await shoot(`pause-menu-${theme.id}`);
    await evaluate("(document.querySelector('.qv-attendance__pause-backdrop')?.click(), true)");
    await pbx.screenPop(AGENT, pop(`cc-shot-${theme.id}`));
    await waitBadge("Wrap-up");
    await shoot(`wrapup-${theme.id}`);
    await finalisedByPbx();
    await waitBadge("Disponível");
    await click("Fazer pausa");
    await evaluate("([...document.querySelectorAll('.qv-attendance__pause-item')].find((b) => b.textContent.startsWith('Café')).click(), true)");
    await waitBadge("Em pausa");
    await shoot(`paused-${theme.id}`);
    await click("Ficar disponível");
    await waitBadge("Disponível");
  }
});
