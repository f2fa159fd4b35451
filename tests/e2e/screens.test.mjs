// The main window's screens in the real binary's own window and web engine: the dialer idle,
// ringing, in a call, with the transfer row and in a consultation, and the presence tab, in both
// themes at the window's smallest and largest size. Screenshots go to tests/.run/screens/.
// Run, from the repository's root: dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/screens.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import { projectVersion } from "../../scripts/project-version.mjs";

// The main window's title, "Quorvane v" and the project version, as an anchored pattern.
const mainTitlePattern = `^Quorvane v${projectVersion().replaceAll(".", "\\.")}$`;
import { Quorvane, repoRoot } from "./lib/quorvane.mjs";
import { trustingProfile, THEMES, THEME_KEY, LAYOUT_PROBE } from "./lib/app-window.mjs";
import { startXvfb, x11, findWindow } from "./lib/x11.mjs";
import { buildHarness, defaultOutDir as harnessDir } from "./screens-harness/build.mjs";
import { serveStatic } from "../support/serve.mjs";
import { CHROMIUM_ARGS } from "./harness/serve.mjs";
import { until as poll } from "./lib/wait.mjs";

const shotsDir = join(repoRoot, "tests/.run/screens");
const SIZES = [
  { w: 360, h: 580 },
  { w: 440, h: 780 },
];

let info, server, xvfb, app, page, windowId, browser, callerA, callerB, startedHere;
const taken = [];
const layout = {};

// On time-out, the page's diagnostic log says why, when the page is up.
const pageLog = async () =>
  page ? (await page.eval("window.screens ? window.screens.log().slice(-15) : []").then((r) => r?.value ?? [], () => [])).join("\n") : "";
const until = (fn, what, timeoutMs = 15000) => poll(fn, what, timeoutMs, pageLog, 50);

// Evaluates in the shell's page; a thrown error in the page fails the test.
async function inApp(expression) {
  const r = await page.eval(expression);
  if (r && "error" in r) throw new Error(`${expression}: ${r.error}`);
  return r?.value;
}

async function callerPage(user) {
  const context = await browser.newContext();
  await context.grantPermissions(["microphone"], { origin: new URL(CONTROL_URL).origin });
  const p = await context.newPage();
  await p.goto(`${CONTROL_URL}/caller/`);
  await p.waitForFunction(() => !!window.caller);
  const u = info.demo.sipUsers.find((x) => x.user === user);
  const cfg = { user, password: u.password, realm: info.sip.realm, wsServer: info.sip.wsUrl };
  await p.evaluate((c) => window.caller.register(c), cfg);
  return (fn, arg) => p.evaluate(fn, arg);
}

async function resize({ w, h }) {
  x11(xvfb.display, "xdotool", ["windowsize", windowId, String(w), String(h)]);
  await until(() => inApp(`innerWidth === ${w} && innerHeight === ${h}`), `a ${w} × ${h} page`, 5000);
}

// Let layout, fonts and the theme settle for two frames.
const settle = () => inApp("document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))))");

async function applyTheme(theme) {
  await inApp(`(localStorage.setItem(${JSON.stringify(THEME_KEY)}, ${JSON.stringify(theme.id)}), window.screens.remount(), true)`);
  const re = theme.bgApp;
  await until(
    async () => re.test((await inApp("getComputedStyle(document.documentElement).getPropertyValue('--bg-app').trim()")) ?? ""),
    `the ${theme.id} theme`,
    5000,
  );
}

// For each theme and size: check the texts that must be in the page, then take the screenshot.
// `prepare` restores the screen's own state, which the theme's remount clears.
async function shootAll(state, { texts = [], selectors = [], prepare }) {
  for (const theme of THEMES) {
    await applyTheme(theme);
    // The remounted screen binds its key listener in an effect, after the first paint.
    await settle();
    await prepare?.();
    for (const size of SIZES) {
      await resize(size);
      await settle();
      const body = await inApp("document.body.textContent");
      for (const t of texts) assert.ok(body.includes(t), `${state}/${theme.id}/${size.w}: "${t}" in the page`);
      for (const s of selectors) assert.ok(await inApp(`!!document.querySelector(${JSON.stringify(s)})`), `${state}: ${s}`);
      const { data } = await page.send("Page.captureScreenshot", { format: "png" });
      const png = Buffer.from(data, "base64");
      assert.equal(png.subarray(1, 4).toString(), "PNG");
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size.w, size.h], "the screenshot is the window's page");
      const file = join(shotsDir, `${state}-${theme.id}-${size.w}x${size.h}.png`);
      writeFileSync(file, png);
      taken.push(file);
      layout[`${state}-${theme.id}-${size.w}x${size.h}`] = await inApp(LAYOUT_PROBE);
    }
  }
}

const sip = (expr) => inApp(`window.screens.sip.${expr}`);
const callState = () => inApp("window.screens.sip.activeCall && window.screens.sip.activeCall.state");
const clickButton = (label) =>
  inApp(`(() => {
    const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === ${JSON.stringify(label)});
    if (!b) throw new Error("no button " + ${JSON.stringify(label)});
    b.click();
    return true;
  })()`);

before(async () => {
  assert.equal(process.env.PBX_WITH_HOSTS, "1", "run inside tests/pbx/with-hosts.sh");
  mkdirSync(shotsDir, { recursive: true });
  startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  info = await startPbx();
  await pbx.reset();
  await buildHarness(harnessDir);
  ({ server } = await serveStatic(harnessDir));
  const token = await pbx.accessToken("ag-9001");

  xvfb = await startXvfb();
  app = await Quorvane.start({
    display: xvfb.display,
    profile: trustingProfile(),
    // Plain host candidates, so the headless caller can reach this side's media.
    env: { QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu --disable-features=WebRtcHideLocalIpsWithMdns" },
  });
  windowId = await until(() => findWindow(xvfb.display, mainTitlePattern)[0], "the main window", 20000);
  page = await app.page("index.html");
  const url = `http://127.0.0.1:${server.address().port}/?token=${encodeURIComponent(token)}`;
  await page.send("Page.navigate", { url });
  await until(() => page.eval("!!window.screens").then((r) => r?.value, () => false), "the screens page");

  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  [callerA, callerB] = await Promise.all([callerPage("1003"), callerPage("1002")]);

  const u = info.demo.sipUsers.find((x) => x.user === "1001");
  const config = { sipUser: "1001", sipPassword: u.password, sipRealm: info.sip.realm, wsServer: info.sip.wsUrl,
    stunServer: "", extensionNumber: "1001", extensionName: "Ramal 1001" };
  await inApp(`(window.screens.sip.register(${JSON.stringify(config)}), true)`);
  await until(() => inApp("['registered', 'failed'].includes(window.screens.sip.registerState)"), "a settled registration");
  assert.equal(await sip("registerState"), "registered", await sip("sipError"));
});

after(async () => {
  await callerA?.(() => window.caller.hangupAll()).catch(() => {});
  await callerB?.(() => window.caller.hangupAll()).catch(() => {});
  await browser?.close();
  page?.close();
  await app?.stop();
  xvfb?.stop();
  await new Promise((r) => (server ? server.close(r) : r()));
  if (startedHere) await stopPbx();
  if (taken.length) {
    writeFileSync(join(shotsDir, "layout.json"), JSON.stringify(layout, null, 1));
    console.log(`screenshots (${taken.length}) and layout.json in ${shotsDir}`);
  }
});

test("dialer, idle", async () => {
  await shootAll("dialer-idle", {
    texts: [`Quorvane v${projectVersion()}`, "Digite o número...", "Ligar", "Online", "Ramal 1001", "Discar", "BLF"],
    selectors: ["[data-testid=quickbar-stand-in]", "img[alt=Ombrisel]"],
  });
});

// Digits typed on the keyboard, which the dialer takes from anywhere in the window.
async function typeNumber(digits) {
  for (const key of digits) {
    await page.send("Input.dispatchKeyEvent", { type: "keyDown", key, text: key });
    await page.send("Input.dispatchKeyEvent", { type: "keyUp", key });
  }
  const shown = () => inApp(`document.querySelector("[data-testid=number-display]").textContent`);
  await until(async () => (await shown()) === digits, "the typed number").catch(async (e) => {
    throw new Error(`${e.message}\nshown: ${await shown()}`);
  });
}

test("dialer, number typed", async () => {
  await shootAll("dialer-typed", {
    prepare: () => typeNumber("08001234567"),
    selectors: ["[data-testid=backspace]"],
  });
  assert.equal(await inApp(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Ligar").disabled`), false);
});

test("dialer with the frameless title bar", async () => {
  await inApp("(window.screens.setBar('title'), true)");
  try {
    await shootAll("dialer-titlebar", { texts: [`Quorvane v${projectVersion()}`, "1001"], selectors: ["[data-window-button=minimize]"] });
  } finally {
    await inApp("(window.screens.setBar(null), true)");
  }
});

test("presence tab", async () => {
  const token = new URL(await inApp("location.href")).searchParams.get("token");
  await until(() => inApp("window.screens.presence.connected"), "the presence channel");
  // Every status, and a name too long for the row.
  await pbx.emit("/blf", "blf:initial_state", [
    { extension: "1002", name: "Bruno Costa", status: "busy" },
    { extension: "1003", name: "Chamador Teste", status: "ringing" },
    { extension: "1004", name: "Dora Reis", status: "dnd" },
    { extension: "2001", name: "Posto CC 1 — Atendimento Comercial Vendas Ativas", status: "available" },
    { extension: "2002", name: "Eva Prado", status: "offline" },
    { extension: "1001", name: "Ana Lima", status: "available" },
  ], token);
  await until(() => inApp("window.screens.presence.entries.length === 6"), "the list");
  await inApp("(window.screens.setTab('blf'), true)");
  try {
    await shootAll("presence", {
      texts: ["Chamando...", "Em chamada", "Livre", "DND", "Offline", "Atualizado "],
      selectors: ["input[placeholder='Buscar ramal ou nome...']", "[title='Tempo real ativo']"],
    });
  } finally {
    await inApp("(window.screens.setTab('dialer'), true)");
  }
});

test("dialer, ringing", async () => {
  await callerA(() => window.caller.call("1001"));
  await until(async () => (await callState()) === "ringing_in", "the ringing call");
  await shootAll("dialer-ringing", { texts: ["Recebendo...", "Atender", "Recusar", "1003"] });
});

test("dialer, in a call", async () => {
  await clickButton("Atender");
  await until(async () => (await callState()) === "active", "the answered call");
  await shootAll("dialer-in-call", {
    texts: ["Mudo", "Espera", "Transf.", "Encerrar chamada", "Teclado DTMF"],
    selectors: ["[data-testid=dtmf-keypad]"],
  });
});

async function openTransferRow() {
  await clickButton("Transf.");
  const input = `document.querySelector("input[placeholder='Número de destino']")`;
  await until(() => inApp(`!!${input}`), "the transfer row");
  await inApp(`(${input}.focus(), true)`);
  await page.send("Input.insertText", { text: "1002" });
  await until(() => inApp(`${input}.value === "1002"`), "the typed target");
}

test("dialer, transfer row and consultation", async () => {
  await shootAll("dialer-transfer-row", { texts: ["Consultar", "Encerrar chamada"], prepare: openTransferRow });

  await clickButton("Consultar");
  await until(() => inApp("window.screens.sip.consultCall !== null"), "the consultation");
  await shootAll("dialer-consult-calling", { texts: ["A chamar 1002…", "Completar transferência", "Cancelar consulta"] });
  await callerB(() => window.caller.answer());
  await until(() => inApp("window.screens.sip.consultCall && window.screens.sip.consultCall.state === 'active'"), "the answered consultation");
  await shootAll("dialer-consultation", { texts: ["Consulta 1002", "Completar transferência", "Cancelar", "Cancelar consulta"] });
});
