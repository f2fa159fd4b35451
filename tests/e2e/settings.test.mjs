// The settings tab, the quick bar and the forwarding dialog through the real binary against
// the stand-in PBX: every switch reaches the PBX, a refusal puts the switch back with the
// banner, the forwarding target goes out only when committed, the quick bar lives on the
// dialer tab only.
// Run: unshare -n bash -c 'ip link set lo up && dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/settings.test.mjs'
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import { spawn } from "node:child_process";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import { Quorvane } from "./lib/quorvane.mjs";
import { startXvfb } from "./lib/x11.mjs";
import { startKeyring } from "./lib/keyring.mjs";
import { until, trustingProfile } from "./lib/app-window.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let xvfb, xHolder, keyring, startedHere;
const running = new Set();


class Phone {
  static async start() {
    const profile = trustingProfile();
    const app = await Quorvane.start({ display: xvfb.display, profile, env: { QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu" } });
    running.add(app);
    const phone = new Phone(app, profile);
    try {
      phone.page = await app.page("index.html");
    } catch (err) {
      throw new Error(`${err.message}\n${app.startupLog()}\n${app.stderr.slice(-3000)}`);
    }
    await until(() => phone.eval("!!document.querySelector('.qv-shell')"), "the application", 30000, () => phone.why());
    return phone;
  }

  constructor(app, profile) {
    this.app = app;
    this.profile = profile;
  }

  async eval(expression) {
    const r = await this.page.eval(expression);
    if (r && "error" in r) throw new Error(`${expression}: ${r.error}`);
    return r?.value;
  }

  text() {
    return this.eval("document.body.innerText");
  }

  async why() {
    const body = await this.text().catch(() => "(no page)");
    const log = join(this.profile.localAppData, "Quorvane", "call-debug.log");
    return `page text:\n${body}\n--- call-debug.log:\n${existsSync(log) ? readFileSync(log, "utf8").slice(-3000) : ""}`;
  }

  waitText(text, timeoutMs = 20000) {
    return until(async () => (await this.text()).includes(text), `"${text}" on screen`, timeoutMs, () => this.why());
  }

  // Sets an input the way typing does, one input event per text, so React sees each change.
  async type(selector, ...values) {
    await this.eval(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) throw new Error("no input " + ${JSON.stringify(selector)});
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      el.focus();
      for (const v of ${JSON.stringify(values)}) {
        setter.call(el, v);
        el.dispatchEvent(new Event("input", { bubbles: true }));
      }
      return true;
    })()`);
  }

  async press(selector, key) {
    await this.eval(`(document.querySelector(${JSON.stringify(selector)}).dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(key)}, bubbles: true })), true)`);
  }

  async click(label) {
    await until(
      () =>
        this.eval(`(() => {
          const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === ${JSON.stringify(label)} && !x.disabled);
          if (!b) return false;
          b.click();
          return true;
        })()`),
      `an enabled button "${label}"`,
      10000,
      () => this.why(),
    );
  }

  async toggle(name) {
    await this.eval(`(() => { const s = document.querySelector('[role=switch][aria-label=${JSON.stringify(name)}]'); if (!s) throw new Error("no switch"); s.click(); return true; })()`);
  }

  switchOn(name) {
    return this.eval(`document.querySelector('[role=switch][aria-label=${JSON.stringify(name)}]')?.getAttribute("aria-checked") ?? null`);
  }

  quickBarShown() {
    return this.eval("!!document.querySelector('.qv-quick-bar')");
  }

  async stop() {
    this.page?.close();
    await this.app.stop();
    await Promise.race([this.app.exited, sleep(10000)]);
    running.delete(this.app);
  }
}

const features = async () => (await pbx.state("features"))?.["2001"] ?? {};
const forwardBodies = async () => (await pbx.requests({ method: "POST", path: "/api/pbx/extensions/call-forward" })).map((r) => r.body);

before(async () => {
  assert.equal(process.env.PBX_WITH_HOSTS, "1", "run inside tests/pbx/with-hosts.sh");
  startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  await startPbx();
  await pbx.reset();
  keyring = await startKeyring();
  xvfb = await startXvfb();
  // One X client held open keeps Xvfb from resetting between starts.
  xHolder = spawn("xprop", ["-root", "-spy", "_NET_ACTIVE_WINDOW"], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ["ignore", "pipe", "ignore"] });
  await new Promise((resolve, reject) => {
    xHolder.stdout.once("data", resolve);
    xHolder.once("exit", () => reject(new Error("the X client holder ended")));
  });
});

after(async () => {
  for (const app of running) await app.stop().catch(() => {});
  xHolder?.kill();
  xvfb?.stop();
  keyring?.stop();
  if (startedHere) await stopPbx();
});

test("settings switches reach the PBX and come back on a refusal; forwarding by dialog and committed target; the quick bar on the dialer only", async () => {
  const phone = await Phone.start();
  try {
    await phone.click("Login Contact Center");
    await phone.waitText("Softphone Tramondi");
    await phone.type("input[placeholder='ex: minha-empresa']", "demo");
    await phone.type("input[placeholder='ex: 9001']", "9001");
    await phone.type("input[placeholder='••••••••']", "demo123");
    await phone.click("Entrar");
    await phone.waitText("Ramal 2001");
    // The agent's campaign offers the attendance tab, so the session opens on it.
    await phone.waitText("Clique em «Ficar disponível» para começar a receber chamadas");
    assert.equal(await phone.quickBarShown(), false, "no quick bar on the attendance tab");
    await phone.click("Discar");
    await until(() => phone.quickBarShown(), "the quick bar on the dialer tab");

    await phone.click("Config");
    await phone.waitText("Ramal registrado");
    assert.equal(await phone.quickBarShown(), false, "no quick bar on the settings tab");

    for (const [name, key, want] of [
      ["Não perturbar (DND)", "dnd", true],
      ["Auto-atendimento", "autoAnswer", true],
      ["Call waiting", "callWaiting", false],
    ]) {
      await phone.toggle(name);
      await until(async () => (await features())[key] === want, `${key} ${want} at the PBX`, 20000, () => phone.why());
      assert.equal(await phone.switchOn(name), String(want));
    }

    // A refused change flips back with the banner; the PBX keeps its value.
    await pbx.override({ method: "POST", path: "/api/pbx/extensions/dnd", status: 503, body: { message: "indisponível" }, times: 1 });
    await phone.toggle("Não perturbar (DND)");
    await phone.waitText("Não foi possível sincronizar o DND com o servidor.");
    await until(async () => (await phone.switchOn("Não perturbar (DND)")) === "true", "the DND switch back on");
    assert.equal((await features()).dnd, true);
    await phone.click("Fechar");

    // Switching forwarding on opens the dialog; nothing goes out before its confirmation.
    await pbx.clearRequests();
    await phone.toggle("Desvio de chamada");
    await phone.waitText("Ativar desvio");
    assert.equal(await phone.switchOn("Desvio de chamada"), "false");
    await phone.type("input[placeholder='Ramal ou número externo']", "1", "10", " 1003 ");
    await phone.click("Ativar desvio");
    await until(async () => (await features()).callForwardTarget === "1003", "forwarding to 1003 at the PBX", 20000, () => phone.why());
    assert.equal((await features()).callForward, true);
    await until(async () => !(await phone.text()).includes("Ativar desvio"), "the dialog closed");

    // The settings field sends the committed target, never the numbers typed on the way to it.
    await phone.type("input[aria-label='Número de destino']", "2", "20", "200", "2005");
    await phone.press("input[aria-label='Número de destino']", "Enter");
    await until(async () => (await features()).callForwardTarget === "2005", "forwarding to 2005 at the PBX", 20000, () => phone.why());
    assert.deepEqual(await forwardBodies(), [{ enabled: true, target: "1003" }, { enabled: true, target: "2005" }]);

    // Back on the dialer the quick bar shows the switches and turns forwarding off.
    await phone.click("Discar");
    await until(() => phone.quickBarShown(), "the quick bar back on the dialer tab");
    await phone.eval(`([...document.querySelectorAll(".qv-quick-bar button")].find((b) => b.textContent.trim() === "Desvio").click(), true)`);
    await until(async () => (await features()).callForward === false, "forwarding off at the PBX", 20000, () => phone.why());
    assert.equal((await features()).callForwardTarget, "");
  } finally {
    await phone.stop();
  }
});
