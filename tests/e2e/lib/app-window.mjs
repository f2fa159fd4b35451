// The real binary on its own main page, driven through the DevTools protocol: shared by the
// suites that use the application the way a user does.
import { cpSync, existsSync, readFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../../pbx/lib/client.mjs";
import { makeProfile, Quorvane } from "./quorvane.mjs";
import { startXvfb, holdDisplay } from "./x11.mjs";
import { startKeyring } from "./keyring.mjs";

import { until } from "./wait.mjs";

export { until };

// A private profile whose NSS database trusts the stand-in's CA: it lives in this
// namespace's database, and the shell reads the one under its own HOME.
export function trustingProfile() {
  const profile = makeProfile();
  const nss = join(homedir(), ".pki/nssdb");
  if (existsSync(nss)) cpSync(nss, join(profile.home, ".pki/nssdb"), { recursive: true });
  return profile;
}

// What a suite of the application needs before its first start: the stand-in PBX, reset, a
// keyring, and an X display held open so it does not reset between windows. `stop` ends what
// was started here (the PBX only if it was not already running).
export async function startStage() {
  assert.equal(process.env.PBX_WITH_HOSTS, "1", "run inside tests/pbx/with-hosts.sh");
  const startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  const info = await startPbx();
  await pbx.reset();
  const keyring = await startKeyring();
  const xvfb = await startXvfb();
  let xHolder;
  try {
    xHolder = await holdDisplay(xvfb.display);
  } catch (err) {
    xvfb.stop();
    keyring.stop();
    throw err;
  }
  return {
    info,
    xvfb,
    display: xvfb.display,
    async stop() {
      xHolder.stop();
      xvfb.stop();
      keyring.stop();
      if (startedHere) await stopPbx();
    },
  };
}

// The themes the screenshot suites take, each with the page background it sets, and the key the
// page keeps the choice under.
export const THEMES = [
  { id: "default", bgApp: /^#0A1628$/i },
  { id: "azul-verde", bgApp: /^linear-gradient\(160deg/ },
];
export const THEME_KEY = "quorvane.selectedTheme";

// For the screenshot suites, written beside the screenshots: the areas that scroll, the texts cut
// short, and the boxes wider than the page.
export const LAYOUT_PROBE = `(() => {
  const name = (el) => el.dataset.testid || (typeof el.className === "string" && el.className) || el.tagName.toLowerCase();
  const out = { scrolls: [], clipped: [], overflowX: [] };
  for (const el of document.querySelectorAll("#root *")) {
    const cs = getComputedStyle(el);
    if (/(auto|scroll)/.test(cs.overflowY) && el.scrollHeight > el.clientHeight + 1)
      out.scrolls.push({ el: name(el), hidden: el.scrollHeight - el.clientHeight });
    if (el.children.length === 0 && el.textContent.trim() && el.scrollWidth > el.clientWidth + 1 && cs.overflow !== "visible")
      out.clipped.push(el.textContent.trim());
    const r = el.getBoundingClientRect();
    if (r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5)) out.overflowX.push(name(el));
  }
  return out;
})()`;

// Web engine flags for calls: a fake microphone and plain host candidates, so a caller page
// can reach this side's media.
export const MEDIA_FLAGS =
  "--disable-gpu --use-fake-device-for-media-stream --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns --autoplay-policy=no-user-gesture-required";

// One page of the shell over the DevTools protocol, with the gestures a user makes; `name` says
// which page in messages, `explain` adds to what a time-out reports.
export class PageView {
  constructor(page, name = "page", explain = null) {
    this.page = page;
    this.name = name;
    if (explain) this.explain = explain;
    // Bound, so it can be handed to `until` as it is.
    this.why = this.why.bind(this);
  }

  async eval(expression) {
    const r = await this.page.eval(expression);
    if (r && "error" in r) throw new Error(`${this.name}: ${expression}: ${r.error}`);
    return r?.value;
  }

  // The page's text, non-breaking spaces as plain ones (the number and date formats use them).
  text() {
    return this.eval("document.body.innerText").then((s) => (typeof s === "string" ? s.replace(/\u00a0|\u202f/g, " ") : s));
  }

  async explain() {
    return "";
  }

  async why() {
    const body = await this.text().catch(() => "(no page)");
    return `${this.name} text:\n${body}${await this.explain()}`;
  }

  waitText(text, timeoutMs = 20000) {
    return until(async () => (await this.text()).includes(text), `"${text}" in the ${this.name}`, timeoutMs, this.why);
  }

  waitGone(text, timeoutMs = 20000) {
    return until(async () => !(await this.text()).includes(text), `"${text}" gone from the ${this.name}`, timeoutMs, this.why);
  }

  // Sets an input or text area the way typing does, one input event per text, so React sees each change.
  async type(selector, ...values) {
    await this.eval(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) throw new Error("no field " + ${JSON.stringify(selector)});
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set;
      el.focus();
      for (const v of ${JSON.stringify(values)}) {
        setter.call(el, v);
        el.dispatchEvent(new Event("input", { bubbles: true }));
      }
      return true;
    })()`);
  }

  // Clicks the enabled button with this text (exactly, or containing it; or this title), once
  // there is one. `within` narrows the search to the buttons under a selector; `selector` names
  // the clickable elements themselves.
  async click(label, { exact = true, byTitle = false, within = "body", selector = `${within} button` } = {}) {
    const match = byTitle
      ? `x.title === ${JSON.stringify(label)}`
      : exact ? `x.textContent.trim() === ${JSON.stringify(label)}` : `x.textContent.includes(${JSON.stringify(label)})`;
    await until(
      () =>
        this.eval(`(() => {
          const b = [...document.querySelectorAll(${JSON.stringify(selector)})].find((x) => ${match} && !x.disabled);
          if (!b) return false;
          b.click();
          return true;
        })()`),
      `an enabled button "${label}" in the ${this.name}`,
      15000,
      this.why,
    );
  }

  // Whether the button with this text is enabled; null when there is no such button.
  enabled(label, selector = "button") {
    return this.eval(`(() => {
      const b = [...document.querySelectorAll(${JSON.stringify(selector)})].find((x) => x.textContent.trim() === ${JSON.stringify(label)});
      return b ? !b.disabled : null;
    })()`);
  }

  // The text and classes of the first element matching, or null.
  look(selector) {
    return this.eval(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      return el ? { text: el.textContent.trim().replace(/\\u00a0|\\u202f/g, " "), classes: [...el.classList] } : null;
    })()`);
  }
}

// Programs started through AppWindow that are still running; a suite's `after` stops them.
const running = new Set();

export class AppWindow extends PageView {
  // Starts the program and waits for the application on its main page.
  // opts: { display, profile?, args?, env?, program?, media? }.
  static async start({ display, profile = trustingProfile(), args = [], env = {}, program, media = false }) {
    const app = await Quorvane.start({
      display,
      profile,
      args,
      program,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: media ? MEDIA_FLAGS : "--disable-gpu", ...env },
    });
    running.add(app);
    const win = new this(app, profile);
    try {
      win.page = await app.page("index.html");
    } catch (err) {
      throw new Error(`${err.message}\n${app.startupLog()}\n${app.stderr.slice(-3000)}`);
    }
    await until(() => win.eval("!!document.querySelector('.qv-shell')"), "the application", 30000, win.why);
    return win;
  }

  // Stops every program started here, and any other one handed to `track`.
  static async stopAll() {
    for (const app of running) await app.stop().catch(() => {});
    running.clear();
  }

  static track(app) {
    running.add(app);
    return app;
  }

  constructor(app, profile) {
    super(null, "main window");
    this.app = app;
    this.profile = profile;
  }

  callDebugLog() {
    const p = join(this.profile.localAppData, "Quorvane", "call-debug.log");
    return existsSync(p) ? readFileSync(p, "utf8") : "";
  }

  // What a time-out in the main window reports besides its text.
  async explain() {
    return `\n--- call-debug.log:\n${this.callDebugLog().slice(-3000)}\n--- startup.log:\n${this.app.startupLog().slice(-2000)}`;
  }

  value(selector) {
    return this.eval(`document.querySelector(${JSON.stringify(selector)}).value`);
  }

  async press(selector, key) {
    await this.eval(`(document.querySelector(${JSON.stringify(selector)}).dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(key)}, bubbles: true })), true)`);
  }

  async buttonEnabled(label) {
    return (await this.enabled(label)) === true;
  }

  async clickTitle(title) {
    await this.eval(`(() => { const b = document.querySelector(${JSON.stringify(`button[title="${title}"]`)}); if (!b) throw new Error("no button ${title}"); b.click(); return true; })()`);
  }

  async toggle(name) {
    await this.eval(`(() => { const s = document.querySelector('[role=switch][aria-label=${JSON.stringify(name)}]'); if (!s) throw new Error("no switch"); s.click(); return true; })()`);
  }

  switchOn(name) {
    return this.eval(`document.querySelector('[role=switch][aria-label=${JSON.stringify(name)}]')?.getAttribute("aria-checked") ?? null`);
  }

  headerState() {
    return this.eval("document.querySelector('.qv-agent-header__status-label')?.textContent ?? null");
  }

  async waitOnline(timeoutMs = 30000) {
    await until(async () => (await this.headerState()) === "Online", "the header's Online", timeoutMs, this.why);
  }

  // The contact-centre sign-in form, filled and sent; `save` sets "Salvar dados de login".
  async signIn(company, agent, password, { save = false } = {}) {
    await this.waitText("Softphone Tramondi");
    await this.type("input[placeholder='ex: minha-empresa']", company);
    await this.type("input[placeholder='ex: 9001']", agent);
    await this.type("input[placeholder='••••••••']", password);
    const ticked = await this.eval("document.querySelector('input[type=checkbox]').checked");
    if (ticked !== save) await this.eval("(document.querySelector('input[type=checkbox]').click(), true)");
    await this.click("Entrar");
  }

  async stop() {
    this.page?.close();
    await this.app.stop();
    // The next start on this profile must not find this one still holding the instance lock.
    await this.app.waitExit(10000);
    running.delete(this.app);
  }
}
