// Sign-in requests from outside the running phone (a local program on the loopback endpoint, a
// link of our scheme given to the program's start) and the call diagnostics panel, through the
// real binary, the stand-in PBX and Kamailio.
// Run: unshare -n bash -c 'ip link set lo up && dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/autologin.test.mjs'
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import WebSocket from "ws";
import { chromium } from "playwright-core";
import { pbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import { Quorvane, repoRoot } from "./lib/quorvane.mjs";
import { startTrayer, findWindow } from "./lib/x11.mjs";
import { until as untilFor, trustingProfile, AppWindow, startStage } from "./lib/app-window.mjs";
import { CHROMIUM_ARGS } from "./harness/serve.mjs";
import { projectVersion } from "../../scripts/project-version.mjs";
const until = (fn, what, timeoutMs = 30000, explain) => untilFor(fn, what, timeoutMs, explain);

const TITLE = `^Quorvane v${projectVersion().replaceAll(".", "\\.")}$`;
const CONSUME = "/api/cc/agent/desktop/autologin/consume";

let pbxInfo, xvfb, stage, tray, browser;

const startPhone = (profile, args = [], env = {}) => AppWindow.start({ display: xvfb.display, profile, args, env, media: true });
const stopPhone = (phone) => phone.stop();

// Every file the program wrote under the profile, and what it printed.
function everyLog(phone) {
  const texts = [phone.app.stderr];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      const st = statSync(p);
      if (st.isDirectory()) walk(p);
      else if (/\.log$/.test(name)) texts.push(readFileSync(p, "utf8"));
    }
  };
  walk(phone.app.profile.localAppData);
  return texts.join("\n");
}

const locations = async () => JSON.stringify(await pbx.sipLocations()).match(/sip:(\d+)@/g)?.map((m) => m.slice(4, -1)) ?? [];
const registeredAt = (ext, explain) => until(async () => (await locations()).includes(ext), `${ext} in Kamailio's location table`, 30000, explain);
const consumed = async () => (await pbx.requests({ method: "POST", path: CONSUME })).length;
const visible = () => findWindow(xvfb.display, TITLE).length > 0;

async function hideToTray(phone) {
  const id = findWindow(xvfb.display, TITLE)[0];
  execFileSync(join(repoRoot, "build/x11_close"), [id], { env: { ...process.env, DISPLAY: xvfb.display } });
  await phone.app.waitForLog("Fechar main → minimizar para bandeja.");
  await until(async () => !visible(), "the window hidden", 10000);
}

// A local program on the loopback endpoint. Its close frame arrives as an empty text, which the
// page also reports as a "ws erro: " entry; the tests count the entries of their own texts.
async function openLocal() {
  const ws = new WebSocket("ws://127.0.0.1:45678");
  await new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
  });
  return {
    send: (text) => new Promise((resolve, reject) => ws.send(text, (err) => (err ? reject(err) : resolve()))),
    close: async () => {
      ws.close(1000);
      await new Promise((resolve) => ws.once("close", resolve));
    },
  };
}

async function sendLocal(text) {
  const local = await openLocal();
  await local.send(text);
  await local.close();
}

const wsErrors = (phone) =>
  phone
    .callDebugLog()
    .split("\n")
    .filter((l) => l.includes("[bridge] ws erro: ") && !l.endsWith("Unexpected end of JSON input"));

before(async () => {
  stage = await startStage();
  ({ info: pbxInfo, xvfb } = stage);
  tray = await startTrayer(xvfb.display);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
});

after(async () => {
  await AppWindow.stopAll();
  await browser?.close();
  tray?.stop();
  await stage?.stop();
});

test("a local program signs the agent in, shows the hidden window, and a bad text logs once without its token", async (t) => {
  const phone = await startPhone(trustingProfile());
  t.after(() => stopPhone(phone));
  await phone.app.waitForLog("Bandeja do sistema activa.");
  const before = await consumed();
  const token = await pbx.autoLoginToken("ag-9001");
  await sendLocal(JSON.stringify({ action: "autologin", token, tenant: "demo" }));
  await registeredAt("2001", phone.why);
  await until(() => phone.eval("document.querySelector('.qv-agent-header__status-label')?.textContent === 'Online'"), "the agent's header", 30000, phone.why);
  assert.equal((await consumed()) - before, 1);

  await hideToTray(phone);
  await sendLocal(JSON.stringify({ action: "open" }));
  await until(async () => visible(), "the window shown again", 10000, phone.why);

  const unused = await pbx.autoLoginToken("ag-9002");
  const local = await openLocal();
  const earlier = wsErrors(phone).length;
  await local.send(`{"action":"autologin","token":"${unused}",tenant:"demo"}`);
  await until(async () => wsErrors(phone).length > earlier, "the ws erro entry", 10000, phone.why);
  const entries = wsErrors(phone).slice(earlier);
  assert.equal(entries.length, 1, entries.join("\n"));
  assert.match(entries[0], /\[ERROR\] \[bridge\] ws erro: JSON inválido na posição \d+$/);
  await local.close();
  assert.equal((await consumed()) - before, 1, "the bad text signed nobody in");
  const logs = everyLog(phone);
  assert.ok(!logs.includes(unused), "the token of the bad text is in no log");
  assert.ok(!logs.includes(token), "the token of the good one neither");
});

test("a first start with an auto-login link signs in once; the same link to a second start only brings the window forward", async (t) => {
  await pbx.patch("agents", "ag-9002", { extension: "1004" });
  const token = await pbx.autoLoginToken("ag-9002");
  const link = `quorvane://autologin?token=${encodeURIComponent(token)}&tenant=demo`;
  const before = await consumed();
  const profile = trustingProfile();
  const phone = await startPhone(profile, [link]);
  t.after(() => stopPhone(phone));
  await registeredAt("1004", phone.why);
  await until(() => phone.eval("document.querySelector('.qv-agent-header__status-label')?.textContent === 'Online'"), "the agent's header", 30000, phone.why);
  assert.equal((await consumed()) - before, 1, "signed in once");
  assert.equal(phone.callDebugLog().split("deep link: quorvane://autologin\n").length - 1, 1, "the link logged once, without its query");
  assert.ok(!everyLog(phone).includes(token), "the link's token is in no log");

  await phone.app.waitForLog("Bandeja do sistema activa.");
  await hideToTray(phone);
  const second = new Quorvane({ display: xvfb.display, profile, args: [link] });
  AppWindow.track(second);
  assert.equal((await second.waitExit()).code, 0);
  await phone.app.waitForLog("Segunda instância detectada — a focar janela existente.");
  await until(async () => visible(), "the window brought forward", 10000, phone.why);
  assert.equal((await consumed()) - before, 1, "the second start signed nobody in");
  assert.equal(phone.callDebugLog().split("deep link: ").length - 1, 1);
  await pbx.patch("agents", "ag-9002", { extension: null });
});

async function callerPage(user) {
  const info = pbxInfo;
  const context = await browser.newContext();
  await context.grantPermissions(["microphone"], { origin: new URL(CONTROL_URL).origin });
  const p = await context.newPage();
  await p.goto(`${CONTROL_URL}/caller/`);
  await p.waitForFunction(() => !!window.caller);
  const u = info.demo.sipUsers.find((x) => x.user === user);
  await p.evaluate((c) => window.caller.register(c), { user, password: u.password, realm: info.sip.realm, wsServer: info.sip.wsUrl });
  return { run: (fn, arg) => p.evaluate(fn, arg), close: () => context.close() };
}

// The desktop's opener replaced by one that only notes what it was asked to open.
function standInOpener(profile) {
  const dir = join(profile.root, "opener");
  mkdirSync(dir, { recursive: true });
  const script = join(dir, "xdg-open");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> "${join(dir, "opened")}"\n`);
  chmodSync(script, 0o755);
  return { path: `${dir}:${process.env.PATH}`, opened: () => (existsSync(join(dir, "opened")) ? readFileSync(join(dir, "opened"), "utf8") : "") };
}

const ctrlShiftD = (phone, key = "D") =>
  phone.eval(`(() => {
    const e = new KeyboardEvent("keydown", { key: ${JSON.stringify(key)}, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  })()`);
const panelOpen = (phone) => phone.eval("document.body.innerText.includes('Debug áudio / WebRTC')");
const clickButton = (phone, label) =>
  until(
    () => phone.eval(`(() => { const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === ${JSON.stringify(label)}); if (!b) return false; b.click(); return true; })()`),
    `the button "${label}"`,
    10000,
    phone.why,
  );
const panelValue = (phone, key) =>
  phone.eval(`document.querySelector('[data-testid="call-debug-panel"] [data-key="${key}"] span:last-child')?.textContent ?? null`);

test("Ctrl+Shift+D opens and closes the diagnostics panel on every screen; its buttons and RTP counters work", async (t) => {
  await pbx.patch("agents", "ag-9002", { extension: "1002" });
  const profile = trustingProfile();
  const opener = standInOpener(profile);
  const phone = await startPhone(profile, [], { PATH: opener.path });
  t.after(() => stopPhone(phone));
  const logFile = join(profile.localAppData, "Quorvane", "call-debug.log");

  // Before any sign-in, on the first screen.
  await until(async () => !(await phone.eval("document.body.innerText.includes('A carregar')")), "the first screen", 30000, phone.why);
  for (const key of ["D", "d"]) {
    assert.equal(await ctrlShiftD(phone, key), true, "the key's default action is prevented");
    await until(() => panelOpen(phone), "the panel open", 10000, phone.why);
    const text = await phone.eval("document.body.innerText");
    assert.ok(text.includes(`também em ${logFile}`), text);
    assert.ok(!text.includes("LOCALAPPDATA"));
    assert.match(text, /v1\.0\.95 · SIP \S+ · Ctrl\+Shift\+D fecha/);
    assert.equal(await panelValue(phone, "pc"), "sem PeerConnection");
    await ctrlShiftD(phone, key);
    await until(async () => !(await panelOpen(phone)), "the panel closed", 10000, phone.why);
  }

  await ctrlShiftD(phone);
  await until(() => panelOpen(phone), "the panel open", 10000, phone.why);
  await clickButton(phone, "Abrir ficheiro log");
  await until(async () => opener.opened().includes(logFile), "the log file handed to the desktop's opener", 15000, phone.why);
  await until(async () => phone.callDebugLog().includes(`[debug] Ficheiro de log: ${logFile}`), "the path in the log", 10000, phone.why);
  await clickButton(phone, "Limpar");
  await until(() => phone.eval("document.body.innerText.includes('Eventos em tempo real (1)') && document.body.innerText.includes('Log limpo')"), "the cleared log", 10000, phone.why);
  await clickButton(phone, "Fechar");
  await until(async () => !(await panelOpen(phone)), "the panel closed by its button", 10000, phone.why);

  // Signed in, on the main screens, with a call in progress.
  const token = await pbx.autoLoginToken("ag-9002");
  await sendLocal(JSON.stringify({ action: "autologin", token, tenant: "demo" }));
  await registeredAt("1002", phone.why);
  // The agent's campaign opens the session on the attendance tab; the call is taken on the dialer.
  await clickButton(phone, "Discar");
  const caller = await callerPage("1003");
  t.after(() => caller.close());
  await caller.run(() => window.caller.call("1002"));
  await clickButton(phone, "Atender");
  await ctrlShiftD(phone);
  await until(() => panelOpen(phone), "the panel open during the call", 10000, phone.why);
  const bytes = async () => Number((await panelValue(phone, "rtpInboundBytes")) ?? 0);
  const first = await until(async () => (await bytes()) > 0 && (await bytes()), "inbound RTP bytes", 20000, phone.why);
  await until(async () => (await bytes()) > first, "the inbound RTP bytes growing", 20000, phone.why);
  assert.match(await phone.eval("document.body.innerText"), / · chamada active · Ctrl\+Shift\+D fecha/);
  await ctrlShiftD(phone);
  await until(async () => !(await panelOpen(phone)), "the panel closed", 10000, phone.why);
  await caller.run(() => window.caller.hangupAll());
  await pbx.patch("agents", "ag-9002", { extension: null });
});

test("auto-logins during a connected call wait: the call stays up, and the latest signs in after the hang-up", async (t) => {
  await pbx.patch("agents", "ag-9002", { extension: "1002" });
  t.after(() => pbx.patch("agents", "ag-9002", { extension: null }));
  // An empty location table: the earlier phones' bindings (2001 among them) would pass for this one's.
  await pbx.sipOutage(true);
  await pbx.sipOutage(false);
  await until(async () => (await locations()).length === 0, "an empty location table", 15000);
  const phone = await startPhone(trustingProfile());
  t.after(() => stopPhone(phone));
  await sendLocal(JSON.stringify({ action: "autologin", token: await pbx.autoLoginToken("ag-9002"), tenant: "demo" }));
  await registeredAt("1002", phone.why);
  await clickButton(phone, "Discar");
  const caller = await callerPage("1003");
  t.after(() => caller.close());
  await caller.run(() => window.caller.call("1002"));
  await clickButton(phone, "Atender");
  await caller.run(() => window.caller.waitFor("confirmed").then(() => true));

  const log = () => phone.callDebugLog();
  const count = (text) => log().split(text).length - 1;
  const WAITS = "[auth] auto-login em espera: há uma chamada em curso";
  const REPLACED = "[auth] auto-login em espera substituído por um pedido mais recente";
  const same = await pbx.autoLoginToken("ag-9002");
  const other = await pbx.autoLoginToken("ag-9001");
  const spent = async () => (await pbx.requests({ method: "POST", path: CONSUME })).map((r) => r.body?.token).filter((x) => x === same || x === other);
  // The same agent first, then another one, which replaces it.
  await sendLocal(JSON.stringify({ action: "autologin", token: same, tenant: "demo" }));
  await until(async () => count(WAITS) === 1, "the same agent's request waiting", 15000, phone.why);
  await sendLocal(JSON.stringify({ action: "autologin", token: other, tenant: "demo" }));
  await until(async () => count(REPLACED) === 1 && count(WAITS) === 2, "the other agent's request waiting in its place", 15000, phone.why);
  assert.deepEqual(await spent(), [], "no token spent while the call is up");
  const { calls } = await caller.run(() => window.caller.state());
  assert.deepEqual(calls.map((c) => c.status), ["confirmed"], "the caller's call is still up");
  assert.equal(await phone.eval("!!document.querySelector('[data-testid=call-card]')"), true, "the call on screen");
  assert.ok((await locations()).includes("1002") && !(await locations()).includes("2001"), "still 9002's registration");

  await caller.run(() => window.caller.hangupAll());
  const ended = await caller.run(() => window.caller.waitFor("ended"));
  assert.equal(ended.originator, "local", "the call was ended by the caller, not by the phone");
  await registeredAt("2001", phone.why);
  await until(() => phone.eval("document.querySelector('.qv-agent-header__status-label')?.textContent === 'Online'"), "the agent's header", 30000, phone.why);
  assert.deepEqual(await spent(), [other], "only the latest request's token spent, after the hang-up");
  assert.match(log(), /\[auth\] auto-login: a última chamada terminou, segue/);
  await until(async () => (await pbx.requests({ method: "POST", path: "/api/cc/agents/ag-9002/logout" })).length === 1, "9002 signed out at the PBX", 15000, phone.why);
});

test("two auto-login requests arriving together run one sign-in after the other", async (t) => {
  const phone = await startPhone(trustingProfile());
  t.after(() => stopPhone(phone));
  const [first, second] = [await pbx.autoLoginToken("ag-9001"), await pbx.autoLoginToken("ag-9001")];
  const DELAY = 2000;
  await pbx.override({ method: "POST", path: CONSUME, delayMs: DELAY, times: 1 });
  const local = await openLocal();
  await local.send(JSON.stringify({ action: "autologin", token: first, tenant: "demo" }));
  await local.send(JSON.stringify({ action: "autologin", token: second, tenant: "demo" }));
  await local.close();
  let asked = [];
  // Picked out by token: the stand-in's request log is trimmed when it grows, so a count taken
  // before could point past the new entries.
  const ours = async () => (await pbx.requests({ method: "POST", path: CONSUME })).filter((r) => r.body?.token === first || r.body?.token === second);
  await until(async () => (asked = await ours()).length === 2, "both consume requests", 30000, phone.why);
  assert.deepEqual(asked.map((r) => r.body.token), [first, second]);
  // The first answer takes DELAY: the second request may only leave once it has come.
  assert.ok(Date.parse(asked[1].at) - Date.parse(asked[0].at) >= DELAY, `${asked[0].at} → ${asked[1].at}`);
  await until(() => phone.eval("document.querySelector('.qv-agent-header__status-label')?.textContent === 'Online'"), "the agent's header", 30000, phone.why);
});
