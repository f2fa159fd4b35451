// The phone as a user meets it: the real binary's own page from the first start, device
// activation with the credential store (gnome-keyring), provisioning and registration in
// Kamailio, restarts, a revoked device, a PBX that cannot answer, agent sign-in, calls to
// and from a caller page and the history tab. Ends by searching every file the runs wrote
// for the secrets they used.
// Run: unshare -n bash -c 'ip link set lo up && dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/session.test.mjs'
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { pbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import { repoRoot } from "./lib/quorvane.mjs";
import { findWindow, x11 } from "./lib/x11.mjs";
import { closeFromSystem, mainTitlePattern } from "./lib/main-window.mjs";
import { secret } from "./lib/keyring.mjs";
import { until, trustingProfile, AppWindow, startStage } from "./lib/app-window.mjs";
import { CHROMIUM_ARGS } from "./harness/serve.mjs";

const DEVICE_TOKEN_KEY = "device-token";
const STORE_FILE = "quorvane-device.json";

let info, xvfb, stage, browser, caller;
const profiles = [];
const typedSecrets = new Set();

function newProfile() {
  const profile = trustingProfile();
  profiles.push(profile);
  return profile;
}

// The shared driver, with this suite's own steps: device activation, the store file, and the
// typed passwords noted for the final secret sweep.
class Phone extends AppWindow {
  static start(profile, env = {}) {
    return super.start({ display: xvfb.display, profile, env, media: true });
  }

  storeFile() {
    const p = join(this.profile.localAppData, "Quorvane", STORE_FILE);
    return existsSync(p) ? JSON.parse(readFileSync(p, "utf8")) : null;
  }

  async activate(company, code) {
    await this.waitText("Ativação do ramal");
    await this.type("input[placeholder='nome-da-empresa']", company);
    await this.type("input[placeholder='XXX-XXXX']", code);
    await this.click("Ativar Quorvane");
  }

  signIn(company, agent, password, opts) {
    typedSecrets.add(password);
    return super.signIn(company, agent, password, opts);
  }
}

const locations = async () => JSON.stringify(await pbx.sipLocations()).match(/sip:(\d+)@/g)?.map((m) => m.slice(4, -1)) ?? [];
// How many contacts Kamailio holds for an extension.
const bindingsOf = async (ext) =>
  Object.entries(await pbx.sipLocations()).reduce((n, [aor, contacts]) => n + (/^(sip:)?(\d+)(@|$)/.exec(aor)?.[2] === ext ? contacts.length : 0), 0);
const registeredAt = (ext) => until(async () => (await locations()).includes(ext), `${ext} in Kamailio's location table`, 30000);
const notRegisteredAt = (ext) => until(async () => !(await locations()).includes(ext), `${ext} gone from Kamailio's location table`, 30000);

// Phones ended by a signal leave their bindings behind until they expire; a test that checks
// its own phone's un-REGISTER starts from an empty table (the SIP server started afresh).
async function emptyLocationTable() {
  await pbx.sipOutage(true);
  await pbx.sipOutage(false);
  await until(async () => (await locations()).length === 0, "an empty location table", 15000);
}

// Ends the phone as the user does with no tray host: the window's close, the page's goodbye
// (its un-REGISTER), the program's exit. Its extension must then be gone from Kamailio, so the
// next start's registration is a new one.
async function closeAndUnregister(phone, ext) {
  const [id] = findWindow(xvfb.display, mainTitlePattern);
  assert.ok(id, "the main window on screen");
  closeFromSystem(xvfb.display, id);
  const { code } = await phone.app.waitExit(15000);
  assert.equal(code, 0, "the program ends normally");
  await notRegisteredAt(ext);
}
const devices = () => pbx.state("devices");
const requests = (path, method = "POST") => pbx.requests({ method, path });

before(async () => {
  stage = await startStage();
  ({ info, xvfb } = stage);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
});

after(async () => {
  await AppWindow.stopAll();
  await browser?.close();
  await stage?.stop();
});

async function callerPage(user) {
  const context = await browser.newContext();
  await context.grantPermissions(["microphone"], { origin: new URL(CONTROL_URL).origin });
  const p = await context.newPage();
  await p.goto(`${CONTROL_URL}/caller/`);
  await p.waitForFunction(() => !!window.caller);
  const u = info.demo.sipUsers.find((x) => x.user === user);
  await p.evaluate((c) => window.caller.register(c), { user, password: u.password, realm: info.sip.realm, wsServer: info.sip.wsUrl });
  return (fn, arg) => p.evaluate(fn, arg);
}

let deviceProfile;

const seconds = (ms) => Math.ceil(ms / 1000);
const sameDay = (a, b) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
const two = (n) => String(n).padStart(2, "0");
const hhmm = (ts) => `${two(new Date(ts).getHours())}:${two(new Date(ts).getMinutes())}`;

// Until the call card's timer shows at least `n` seconds: it counts from the call's acceptance.
function callTimerAtLeast(phone, n) {
  return until(async () => {
    const m = /(\d\d):(\d\d)/.exec((await phone.eval("document.querySelector('[data-testid=call-card]')?.innerText ?? ''")) ?? "");
    return !!m && Number(m[1]) * 60 + Number(m[2]) >= n;
  }, `the call timer at ${n} s`, 20000, phone.why);
}

// A history duration ("mm:ss") within [low, high] seconds.
function assertDuration(text, [low, high]) {
  const m = /^(\d\d):(\d\d)$/.exec(text);
  assert.ok(m, `a duration: ${text}`);
  const s = Number(m[1]) * 60 + Number(m[2]);
  assert.ok(s >= low && s <= high, `duration ${text}, expected ${low}..${high} s`);
}

test("first start: the activation screen; a valid code enrols the device, keeps the token in the keyring and registers", async () => {
  await emptyLocationTable();
  deviceProfile = newProfile();
  const phone = await Phone.start(deviceProfile);
  try {
    await phone.waitText("Ativação do ramal");
    assert.equal(await phone.buttonEnabled("Ativar Quorvane"), false, "disabled while empty");
    // The code field formats as it is typed.
    await phone.type("input[placeholder='XXX-XXXX']", "ab1-c2d3e4");
    assert.equal(await phone.value("input[placeholder='XXX-XXXX']"), "AB1-C2D3");
    await phone.type("input[placeholder='nome-da-empresa']", "d");
    assert.equal(await phone.buttonEnabled("Ativar Quorvane"), false, "a one-letter company keeps it disabled");

    // A wrong code: the PBX's text, and the form keeps its input.
    await phone.type("input[placeholder='nome-da-empresa']", "demo");
    await phone.click("Ativar Quorvane");
    await phone.waitText("Código de ativação inválido ou empresa não encontrada");
    assert.equal(await phone.value("input[placeholder='XXX-XXXX']"), "AB1-C2D3");

    await phone.type("input[placeholder='XXX-XXXX']", "dem1001");
    assert.equal(await phone.value("input[placeholder='XXX-XXXX']"), "DEM-1001");
    await phone.click("Ativar Quorvane");
    await phone.waitText("Ramal 1001");
    await phone.waitOnline();
    await registeredAt("1001");
    assert.ok((await phone.text()).includes("Ana Lima"));

    const [device] = await devices();
    assert.ok(device?.deviceToken);
    const stored = phone.storeFile();
    assert.equal(stored.deviceSession.extensionNumber, "1001");
    assert.equal(stored.deviceSession.tenantSlug, "demo");
    assert.equal("deviceToken" in stored.deviceSession, false, "the file holds no token");
    assert.equal(await secret.lookup(DEVICE_TOKEN_KEY), device.deviceToken, "the token is in the keyring");
    assert.deepEqual(
      (await requests("/api/pbx/extensions/sip-provision/consume", "GET")).length,
      1,
      "one provisioning consume",
    );
    await closeAndUnregister(phone, "1001");
  } finally {
    await phone.stop();
  }
});

test("restart: restored and registered without a code", async () => {
  await pbx.clearRequests();
  // Slow answer, so the loading text is seen.
  await pbx.override({ method: "POST", path: "/api/quorvane/sip-token", delayMs: 1500, times: 1 });
  const phone = await Phone.start(deviceProfile);
  try {
    await phone.waitText("A carregar…");
    await phone.waitText("Ramal 1001");
    await phone.waitOnline();
    await registeredAt("1001");
    assert.equal((await requests("/api/quorvane/sip-token")).length, 1);
    assert.equal((await requests("/api/quorvane/activate")).length, 0);
    assert.ok(phone.storeFile().deviceSession.lastLoginAt);
  } finally {
    await phone.stop();
  }
});

test("the PBX down at start: the enrolment is kept and the phone registers once it answers, without a restart", async () => {
  await pbx.clearRequests();
  await pbx.override({ method: "POST", path: "/api/quorvane/sip-token", status: 503, body: { message: "Serviço indisponível" }, times: 2 });
  const phone = await Phone.start(deviceProfile);
  try {
    await phone.waitText("Ramal 1001");
    await phone.waitOnline(40000);
    await registeredAt("1001");
    assert.equal((await requests("/api/quorvane/sip-token")).length, 3, "two refused tries, then the one that worked");
    assert.ok(phone.storeFile().deviceSession, "the enrolment stayed");
    assert.ok(await secret.lookup(DEVICE_TOKEN_KEY));
    assert.match(phone.callDebugLog(), /nova tentativa em 2 s/);
  } finally {
    await phone.stop();
  }
});

test("a revoked device: the activation screen with the notice; the record and the token are gone", async () => {
  const [device] = await devices();
  await pbx.patch("devices", device.deviceToken, { revoked: true });
  const phone = await Phone.start(deviceProfile);
  try {
    await phone.waitText("Dispositivo revogado. Reative com o novo código.");
    assert.ok((await phone.text()).includes("Ativação do ramal"));
    assert.equal(phone.storeFile().deviceSession, undefined);
    assert.equal(await secret.lookup(DEVICE_TOKEN_KEY), null);
    // Re-activating clears the notice and works again.
    await phone.activate("demo", "DEM-1001");
    await phone.waitOnline();
    await phone.waitGone("Dispositivo revogado");
  } finally {
    await phone.stop();
  }
});

test("a device record whose token the keyring lost: the activation screen says the device is revoked", async () => {
  const record = join(deviceProfile.localAppData, "Quorvane", STORE_FILE);
  assert.ok(JSON.parse(readFileSync(record, "utf8")).deviceSession, "enrolled before");
  await secret.clear(DEVICE_TOKEN_KEY);
  const phone = await Phone.start(deviceProfile);
  try {
    await phone.waitText("Dispositivo revogado. Reative com o novo código.");
    assert.ok((await phone.text()).includes("Ativação do ramal"));
    await until(async () => phone.storeFile()?.deviceSession === undefined, "the leftover record removed");
    await phone.activate("demo", "DEM-1001");
    await phone.waitOnline();
    await phone.waitGone("Dispositivo revogado");
  } finally {
    await phone.stop();
  }
});

test("a device record that cannot be kept: the phone works for this run and says why it is not kept", async () => {
  // No keyring reachable: the credential store refuses the write.
  await emptyLocationTable();
  const profile = newProfile();
  const phone = await Phone.start(profile, { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" });
  try {
    await phone.activate("demo", "DEM-1001");
    await phone.waitText("não foi possível guardá-la neste computador");
    await phone.waitText("Ramal 1001");
    await phone.waitOnline();
    assert.ok(!(await phone.text()).includes("Ativação do ramal"));
    assert.ok(!(await phone.text()).includes("erro desconhecido"), "the reason is the keyring's own");
    assert.equal(phone.storeFile()?.deviceSession, undefined);
    await closeAndUnregister(phone, "1001");
  } finally {
    await phone.stop();
  }
});

test("a call from the dialer to a caller page and back; the history tab shows both and the missed one", async () => {
  caller = await callerPage("1003");
  const phone = await Phone.start(deviceProfile);
  try {
    await phone.waitOnline();
    // Outbound: typed on the keyboard, answered by the caller page.
    for (const key of "1003") {
      await phone.page.send("Input.dispatchKeyEvent", { type: "keyDown", key, text: key });
      await phone.page.send("Input.dispatchKeyEvent", { type: "keyUp", key });
    }
    await until(async () => (await phone.eval("document.querySelector('[data-testid=number-display]').textContent")) === "1003", "the typed number");
    const since = (await caller(() => window.caller.events.length));
    // Each call's duration lies between what its own timer showed before it ended and the time
    // this test saw pass from before it was placed to after it ended.
    let from = Date.now();
    await phone.click("Ligar");
    const incoming = await caller((s) => window.caller.waitFor("incoming", { since: s }), since);
    await caller((id) => window.caller.answer(id), incoming.id);
    await phone.waitText("Encerrar chamada");
    await callTimerAtLeast(phone, 2);
    await caller(() => window.caller.hangupAll());
    await until(async () => !(await phone.eval("!!document.querySelector('[data-testid=call-card]')")), "the call's end");
    const outbound = [2, seconds(Date.now() - from)];

    // Inbound: answered in the window.
    await caller(() => window.caller.call("1001"));
    from = Date.now();
    await phone.click("Atender");
    await phone.waitText("Encerrar chamada");
    await callTimerAtLeast(phone, 1);
    await phone.click("Encerrar chamada");
    await until(async () => !(await phone.eval("!!document.querySelector('[data-testid=call-card]')")), "the second call's end");
    const inbound = [1, seconds(Date.now() - from)];

    // Missed: the caller gives up while it rings.
    await caller(() => window.caller.call("1001"));
    await phone.waitText("Atender");
    await caller(() => window.caller.hangupAll());
    // A call given up while ringing ends as "failed" (its CANCEL), an answered one as "ended".
    await until(() => caller(() => window.caller.state().calls.every((c) => c.status === "ended" || c.status === "failed")), "the caller's calls over", 15000, () => phone.why());
    await until(() => phone.eval("document.querySelector('.qv-nav__badge')?.textContent === '1'"), "the missed-call badge", 15000, () => phone.why());

    const shownFrom = new Date();
    await phone.clickTitle("Registros");
    await until(() => phone.eval("document.querySelectorAll('[data-testid=history-row]').length === 3"), "three rows", 10000, () => phone.why());
    const rows = await phone.eval(`[...document.querySelectorAll('[data-testid=history-row]')].map((r) => ({
      name: r.querySelector('[data-testid=history-name]').textContent,
      when: r.querySelector('[data-testid=history-when]').textContent,
      duration: r.querySelector('[data-testid=history-duration]').textContent }))`);
    const shownTo = new Date();
    // "Hoje" for a call of the day the tab was drawn on; a call just before midnight drawn just
    // after it is "Ontem".
    const stored = JSON.parse(await phone.eval("localStorage.getItem('quorvane_call_history')"));
    const day = (ts) => [shownFrom, shownTo].map((now) => (sameDay(new Date(ts), now) ? "Hoje" : "Ontem"));
    const assertWhen = (row, entry, label) =>
      assert.ok(day(entry.timestamp).some((d) => row.when === `${d} ${hhmm(entry.timestamp)} · ${label}`), `${row.when} for ${new Date(entry.timestamp)}`);
    assertWhen(rows[0], stored[0], "Perdida");
    assert.equal(rows[0].duration, "—");
    assertWhen(rows[1], stored[1], "Entrada");
    assertDuration(rows[1].duration, inbound);
    assertWhen(rows[2], stored[2], "Saída");
    assert.equal(rows[2].name, "1003");
    assertDuration(rows[2].duration, outbound);
    assert.equal(await phone.eval("!!document.querySelector('.qv-nav__badge')"), false, "opening the tab clears the count");

    // The missed filter and the row's call button.
    await phone.click("Perdidas");
    assert.equal(await phone.eval("document.querySelectorAll('[data-testid=history-row]').length"), 1);
    const ringing = await caller(() => window.caller.events.length);
    await phone.clickTitle("Ligar");
    const back = await caller((s) => window.caller.waitFor("incoming", { since: s }), ringing);
    assert.equal(back.from, "1001");
    await caller(() => window.caller.hangupAll());
  } finally {
    await phone.stop();
  }
});

// Makes the nearest component with state above the window's shell throw at its next render,
// through the page's React internals: the product has no way of its own to fail on purpose.
const THROW_IN_RENDER = `(() => {
  const shell = document.querySelector(".qv-shell");
  const key = Object.keys(shell).find((k) => k.startsWith("__reactFiber$"));
  const dispatchOf = (f) => {
    for (let h = f.memoizedState; h; h = h.next) if (h.queue && typeof h.queue.dispatch === "function") return h.queue.dispatch;
    return null;
  };
  let fiber = shell[key].return;
  while (fiber && !(typeof fiber.type === "function" && !(fiber.type.prototype && fiber.type.prototype.isReactComponent) && dispatchOf(fiber))) fiber = fiber.return;
  if (!fiber) throw new Error("no component with state");
  const fail = () => { throw new Error("falha provocada na renderização"); };
  for (const f of [fiber, fiber.alternate]) if (f) { f.type = fail; f.elementType = fail; }
  dispatchOf(fiber)((v) => !v);
  return true;
})()`;

test("a rendering error while registered ends the phone: a call up ends with its history entry, its registration goes, a later call is neither rung nor answered, and quitting does not wait", async () => {
  caller ??= await callerPage("1003");
  // A phone stopped earlier may have left its binding of 1001 behind: this phone's is one more.
  const before = await bindingsOf("1001");
  // Auto-answer on at the PBX: a phone left running behind the panel would pick the call up.
  await pbx.patch("features", "1001", { autoAnswer: true });
  const phone = await Phone.start(deviceProfile);
  try {
    await phone.waitOnline();
    await until(async () => (await bindingsOf("1001")) === before + 1, "this phone's binding of 1001 in Kamailio");
    await until(async () => JSON.parse((await phone.eval("localStorage.getItem('quorvane_settings')")) ?? "{}").autoAnswer === true, "auto-answer from the PBX");
    // A call up when the panel comes: it ends as any call ends, with a BYE and its history entry.
    const history = () => phone.eval("JSON.parse(localStorage.getItem('quorvane_call_history') ?? '[]')");
    const entries = (await history()).length;
    const up = await caller(() => window.caller.events.length);
    const acks = () => phone.callDebugLog().match(/sessão confirmed \(ACK\)/g)?.length ?? 0;
    const acked = acks();
    const autoAnswers = () => phone.callDebugLog().match(/auto-answer \(/g)?.length ?? 0;
    const answeredBefore = autoAnswers();
    await caller(() => window.caller.call("1001"));
    await caller((s) => window.caller.waitFor("confirmed", { since: s }), up);
    await until(() => acks() > acked, "the phone's call confirmed by the caller's ACK", 10000, phone.why);
    await phone.eval(THROW_IN_RENDER);
    await phone.waitText("Erro ao iniciar a interface");
    assert.ok((await phone.text()).includes("falha provocada na renderização"));
    await caller((s) => window.caller.waitFor("ended", { since: s }), up);
    const [entry] = await until(async () => ((await history()).length > entries) && (await history()), "the call's history entry", 10000, phone.why);
    assert.deepEqual([entry.direction, entry.number], ["inbound", "1003"]);
    await until(async () => (await bindingsOf("1001")) === before, "this phone's binding removed by its un-REGISTER", 30000, phone.why);
    const since = await caller(() => window.caller.events.length);
    await caller(() => window.caller.call("1001"));
    const outcome = await caller(
      (s) => {
        const ends = [window.caller.waitFor("failed", { since: s }), window.caller.waitFor("accepted", { since: s })];
        for (const end of ends) end.catch(() => undefined);
        return Promise.race(ends);
      },
      since,
    );
    assert.equal(outcome.type, "failed", "the call was answered");
    const seen = await caller((s) => window.caller.events.slice(s).map((e) => e.type), since);
    assert.ok(!seen.includes("progress"), `nothing rang: ${seen}`);
    assert.equal(autoAnswers(), answeredBefore + 1, "only the call before the panel was answered by itself");

    // Quitting ends the program at once: behind the panel there is no goodbye to wait for.
    const logged = phone.app.startupLog().length;
    phone.eval("window.__quorvaneBridge.invoke('process.exit', { code: 0 })").catch(() => {});
    assert.equal((await phone.app.waitExit(15000)).code, 0);
    assert.doesNotMatch(phone.app.startupLog().slice(logged), /A página não se despediu/);
  } finally {
    await pbx.patch("features", "1001", { autoAnswer: false });
    await phone.stop();
  }
});

test("agent sign-in: wrong and right credentials, saved data, sign-out sends one logout and unregisters", async () => {
  const profile = newProfile();
  const phone = await Phone.start(profile);
  try {
    await phone.waitText("Ativação do ramal");
    await phone.click("Login Contact Center");
    await phone.signIn("demo", "9001", "errada", { save: true });
    await phone.waitText("Código de agente ou senha inválidos");
    // Saved before the PBX answered: a refused sign-in keeps what was typed.
    assert.deepEqual(JSON.parse(await phone.eval("localStorage.getItem('quorvane.savedLogin')")), { mode: "cc", tenant: "demo", identifier: "9001", saveEnabled: true });
    assert.equal(await secret.lookup("cc-password:demo:9001"), "errada");

    // An answer that asks to choose an extension is a failed sign-in with a clear reason.
    await pbx.patch("agents", "ag-9001", { loginExtras: { requiresExtensionSelection: true } });
    await phone.signIn("demo", "9001", "demo123", { save: true });
    await phone.waitText("O PBX pediu a escolha de um ramal");
    assert.equal(await phone.eval("!!document.querySelector('.qv-agent-header')"), false);
    await pbx.patch("agents", "ag-9001", { loginExtras: null });

    await pbx.clearRequests();
    await pbx.patch("features", "2001", { dnd: true, callForward: true, callForwardTarget: "1003" });
    await phone.signIn("demo", "9001", "demo123", { save: true });
    await phone.waitText("Carla Mendes");
    await phone.waitText("Ramal 2001");
    await phone.waitOnline();
    await registeredAt("2001");
    assert.equal((await requests("/api/cc/agent/desktop/login")).length, 1);
    const saved = JSON.parse(await phone.eval("localStorage.getItem('quorvane.savedLogin')"));
    assert.deepEqual(saved, { mode: "cc", tenant: "demo", identifier: "9001", saveEnabled: true });
    assert.equal(await secret.lookup("cc-password:demo:9001"), "demo123");
    // The feature switches came from the PBX with the agent's token, into the local settings.
    assert.equal((await requests("/api/pbx/extensions/features", "GET")).at(-1).headers.authorization.startsWith("Bearer ey"), true);
    await until(async () => {
      const local = JSON.parse(await phone.eval("localStorage.getItem('quorvane_settings')") ?? "{}");
      return local.dnd === true && local.callForward === true && local.callForwardTarget === "1003" && local.callWaiting === true;
    }, "the PBX's switches in the settings");

    await phone.clickTitle("Sair");
    await phone.waitText("Softphone Tramondi");
    await notRegisteredAt("2001");
    assert.equal((await requests("/api/cc/agents/ag-9001/logout")).length, 1);
    // The form comes back filled from the saved data, the password from the keyring.
    await until(async () => (await phone.value("input[placeholder='••••••••']")) === "demo123", "the saved password in the form");
  } finally {
    await phone.stop();
  }
});

test("a sign-out while provisioning runs never ends in a registration", async () => {
  const profile = newProfile();
  const phone = await Phone.start(profile);
  try {
    await phone.waitText("Ativação do ramal");
    await phone.click("Login Contact Center");
    await pbx.clearRequests();
    await pbx.override({ method: "GET", path: "/api/pbx/extensions/sip-provision/consume", delayMs: 2500, times: 1 });
    await phone.signIn("demo", "9001", "demo123");
    await phone.waitText("Carla Mendes");
    await until(async () => (await requests("/api/pbx/extensions/sip-provision/consume", "GET")).length === 1, "the consume in flight");
    await phone.clickTitle("Sair");
    await phone.waitText("Softphone Tramondi");
    // The consume answers after the sign-out; the phone must stay unregistered.
    await until(async () => phone.callDebugLog().includes("logout CC OK"), "the logout");
    await until(async () => Object.values((await pbx.state("tokens")).sipProvision).some((t) => t.extension === "2001" && t.used), "the delayed answer");
    // A run that went on would ask for the WebRTC settings as soon as the answer is in. A request
    // the page sends through the same client once it has settled comes after any such request:
    // the first one's answer comes after the delayed one, the second is sent after the page
    // has handled that.
    for (const n of [1, 2]) {
      await phone.eval("new Promise((r) => requestIdleCallback(() => r(true)))");
      const status = await phone.eval(`window.__quorvaneBridge.invoke("http.fetch", {
        url: ${JSON.stringify(`${info.apiBase}/marcador-`)} + ${n}, method: "GET", headers: [], body: null, connectTimeout: null,
      }).then((a) => a.status)`);
      assert.equal(status, 404, `marker ${n} answered by the PBX`);
    }
    assert.equal((await requests("/api/pbx/webrtc-config", "GET")).length, 0);
    assert.equal((await locations()).includes("2001"), false);
    assert.doesNotMatch(phone.callDebugLog(), /register ws=.*user=2001/);
    assert.equal(await phone.eval("document.body.innerText.includes('Token SIP')"), false, "no provisioning error either");
  } finally {
    await phone.stop();
  }
});

test("no free extension: the waiting screen counts down and a retry signs in once one is free", async () => {
  const profile = newProfile();
  const phone = await Phone.start(profile);
  try {
    await phone.waitText("Ativação do ramal");
    await phone.click("Login Contact Center");
    await pbx.clearRequests();
    await phone.signIn("demo", "9002", "demo123");
    await phone.waitText("Aguardando ramal disponível");
    await phone.waitText("Olá, Davi Nunes.");
    await phone.waitText("Verificando novamente em 2");
    await phone.click("Verificar agora");
    await until(async () => (await requests("/api/cc/agent/desktop/login")).length === 2, "the retry's request");
    await phone.waitText("Aguardando ramal disponível");
    await pbx.patch("agents", "ag-9002", { extension: "1004" });
    await phone.click("Verificar agora");
    await phone.waitText("Davi Nunes");
    await phone.waitText("Ramal 1004");
    await phone.waitOnline();
    await registeredAt("1004");
    await phone.clickTitle("Sair");
    await notRegisteredAt("1004");
  } finally {
    await pbx.patch("agents", "ag-9002", { extension: null });
    await phone.stop();
  }
});

const shotsDir = join(repoRoot, "tests/.run/screens");
const SIZES = [
  { w: 360, h: 580 },
  { w: 440, h: 780 },
];

// Each screen a user meets before and after signing in, in both themes, at the window's smallest
// and largest size. The files go to tests/.run/screens/.
test("screenshots of the pre-sign-in screens and the built tabs", async () => {
  mkdirSync(shotsDir, { recursive: true });
  const profile = newProfile();
  for (const theme of [{ label: "Padrão", id: "default" }, { label: "Azul-Verde", id: "azul-verde" }]) {
    const phone = await Phone.start(profile);
    try {
      const windowId = await until(async () => findWindow(xvfb.display, "^Quorvane v1\\.0\\.95$")[0], "the main window");
      // `prepare` runs at each size before the picture (e.g. scrolling to the end).
      const shoot = async (name, texts, prepare = async () => {}) => {
        for (const t of texts) await phone.waitText(t);
        for (const size of SIZES) {
          x11(xvfb.display, "xdotool", ["windowsize", windowId, String(size.w), String(size.h)]);
          await until(() => phone.eval(`innerWidth === ${size.w} && innerHeight === ${size.h}`), `a ${size.w} × ${size.h} page`, 5000);
          await prepare();
          await phone.eval("document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))))");
          // Nothing may spill out of the window sideways.
          assert.equal(await phone.eval("document.documentElement.scrollWidth <= innerWidth"), true, `${name} fits ${size.w} px`);
          const { data } = await phone.page.send("Page.captureScreenshot", { format: "png" });
          writeFileSync(join(shotsDir, `session-${name}-${theme.id}-${size.w}x${size.h}.png`), Buffer.from(data, "base64"));
        }
      };
      await phone.waitText("Ativação do ramal");
      await phone.click(theme.label);
      await shoot("activation", ["Ativação do ramal", "Salvar dados de login"]);
      await phone.click("Login Contact Center");
      await phone.signIn("demo", "9001", "errada");
      await shoot("login-error", ["Softphone Tramondi", "Código de agente ou senha inválidos"]);
      await phone.signIn("demo", "9002", "demo123");
      await shoot("waiting", ["Aguardando ramal disponível", "Verificar agora"]);
      await phone.click("Sair");
      await phone.click("← Activar com código de ramal");
      await phone.activate("demo", "DEM-1001");
      await phone.waitOnline();
      await shoot("dialer", ["Ana Lima", "Ramal 1001", "Online"]);
      const t = Date.now();
      // Noon of the day before, whatever the hour now ("Ontem" is a calendar day, not 24 h).
      const now = new Date(t);
      const yesterdayNoon = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12).getTime();
      const entries = [
        { id: "1", number: "1003", name: "Chamador Teste", direction: "missed", duration: 0, timestamp: t - 60_000 },
        { id: "2", number: "1002", name: "Bruno Costa", direction: "inbound", duration: 125, timestamp: yesterdayNoon },
        { id: "3", number: "08001234567", direction: "outbound", duration: 6000, timestamp: t - 4 * 86400_000 },
      ];
      await phone.eval(`(localStorage.setItem("quorvane_call_history", ${JSON.stringify(JSON.stringify(entries))}), true)`);
      await phone.clickTitle("Registros");
      await shoot("history", ["Chamador Teste", "Ontem", "100:00", "Perdida"]);
      await phone.clickTitle("BLF");
      await shoot("presence", ["Bruno Costa"]);
      await phone.clickTitle("Config");
      // The start's own update check has answered by now: the stand-in offers this version.
      await shoot("settings", ["Verificar actualizações", "Não perturbar (DND)", "Já está na última versão"]);
      const scrollAll = (to) =>
        phone.eval(`([...document.querySelectorAll("*")].forEach((e) => { if (e.scrollHeight > e.clientHeight) e.scrollTop = ${to}; }), true)`);
      await shoot("settings-end", ["STUN"], () => scrollAll("e.scrollHeight"));
      await scrollAll(0);
      // A device-mode sign-out forgets the enrolment and shows the screen chosen last: the sign-in.
      await phone.clickTitle("Sair");
      await phone.waitText("Softphone Tramondi");
    } finally {
      await phone.stop();
    }
  }
});

// Every file the runs wrote: logs, the diagnostic log, the web view's storage, the store files.
function filesUnder(dir) {
  const out = [];
  if (!existsSync(dir)) return out;
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    let st;
    try {
      st = statSync(p);
    } catch {
      continue;
    }
    if (st.isDirectory()) out.push(...filesUnder(p));
    else if (st.isFile()) out.push(p);
  }
  return out;
}

test("no secret of these runs is in any log, storage or store file", async () => {
  const state = await pbx.state();
  const secrets = new Set([
    ...state.devices.map((d) => d.deviceToken),
    ...Object.keys(state.tokens.access),
    ...Object.keys(state.tokens.sipProvision),
    ...state.extensions.map((e) => e.password),
    ...typedSecrets,
  ]);
  secrets.delete("errada");
  assert.ok(secrets.size >= 8, `secrets to look for: ${secrets.size}`);
  const files = profiles.flatMap((p) => filesUnder(p.localAppData));
  assert.ok(files.some((f) => f.endsWith("call-debug.log")), "the diagnostic log is among the files");
  assert.ok(files.some((f) => f.endsWith(STORE_FILE)), "a store file is among the files");
  assert.ok(files.some((f) => /Local Storage/.test(f)), "the web view's local storage is among the files");
  const found = [];
  for (const file of files) {
    const bytes = readFileSync(file);
    for (const s of secrets) {
      // Local storage keeps text as UTF-16 as well as Latin-1.
      if (bytes.includes(Buffer.from(s, "utf8")) || bytes.includes(Buffer.from(s, "utf16le"))) found.push(`${s.slice(0, 8)}… in ${file}`);
    }
  }
  assert.deepEqual(found, []);
});
