// The call buttons through the real window, pressed with the X server's own pointer, with two
// caller pages (JsSIP in Chromium) registered on the stand-in's Kamailio: a double-click acts once
// and its second click never reaches the control that took the pressed one's place; answering a
// second call while the call on screen still rings out ends that call instead of leaving it to be
// answered out of sight.
// Run: tests/pbx/netns-run.sh dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/call-buttons.test.mjs
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { until, AppWindow, startStage } from "./lib/app-window.mjs";
import { activate, mainWindowId } from "./lib/main-window.mjs";
import { x11 } from "./lib/x11.mjs";
import { CHROMIUM_ARGS } from "./harness/serve.mjs";
import { peerPage, mark, waitEvent } from "./harness/peers.mjs";

let stage, browser, phone, A, B, windowId;

const PROMPT = "Digite o número...";
const numberShown = () => phone.eval("document.querySelector('[data-testid=number-display]')?.textContent ?? null");
const callCardShown = () => phone.eval("!!document.querySelector('[data-testid=call-card]')");
const pressed = (label) =>
  phone.eval(`[...document.querySelectorAll("[data-testid=call-card] button")].find((b) => b.textContent.trim() === ${JSON.stringify(label)})?.getAttribute("aria-pressed") ?? null`);

// The page records every press it is given (the pointer's click count and the button under it),
// before any of its own handlers run.
const RECORD_PRESSES = `(() => {
  window.__presses = [];
  document.addEventListener("mouseup", (e) => {
    const b = e.target instanceof Element ? e.target.closest("button") : null;
    window.__presses.push({ count: e.detail, on: b ? b.textContent.trim() : null });
  }, true);
  return true;
})()`;

// Where a button's centre is, in the page and on the X screen.
async function centreOf(label) {
  const box = await phone.eval(`(() => {
    const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === ${JSON.stringify(label)} && !x.disabled);
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, scale: devicePixelRatio };
  })()`);
  assert.ok(box, `a button "${label}"`);
  const origin = x11(stage.display, "xwininfo", ["-id", windowId]);
  const at = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(origin)[1]);
  return { page: box, screen: { x: Math.round(at("Absolute upper-left X") + box.x * box.scale), y: Math.round(at("Absolute upper-left Y") + box.y * box.scale) } };
}

// Returns once the page has handled `count` presses after `before` and drawn what followed, with
// what each press met.
async function pressesAfter(before, count, what) {
  const presses = await until(async () => {
    const seen = await phone.eval(`window.__presses.slice(${before})`);
    return seen.length >= count && seen;
  }, what, 10000, phone.why, 20);
  await phone.eval("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
  return presses;
}

// A double-click with the X server's pointer at the centre of the button, `delayMs` between the
// clicks.
async function doubleClick(label, delayMs) {
  const { screen } = await centreOf(label);
  const before = await phone.eval("window.__presses.length");
  x11(stage.display, "xdotool", ["mousemove", "--sync", String(screen.x), String(screen.y), "click", "--repeat", "2", "--delay", String(delayMs), "1"]);
  const presses = await pressesAfter(before, 2, `both presses of the double-click on "${label}"`);
  // The platform counted the second press as the second click of one double-click.
  assert.deepEqual(presses.map((p) => p.count), [1, 2], `click counts of the double-click on "${label}"`);
  return presses;
}

before(async () => {
  stage = await startStage();
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  [A, B] = await Promise.all([peerPage(browser, stage.info, "1003"), peerPage(browser, stage.info, "1004")]);
  phone = await AppWindow.start({ display: stage.display, media: true });
  await activate(phone, "DEM-1001");
  windowId = await mainWindowId(stage.display);
  assert.equal(await phone.eval("devicePixelRatio"), 1);
  await phone.eval(RECORD_PRESSES);
});

// Each case starts from a quiet phone on the dialer, with nothing typed.
beforeEach(async () => {
  for (const peer of [A, B]) await peer("(window.caller.hangupAll(), true)");
  await until(() => phone.eval(`(() => {
    if (!document.querySelector("[data-testid=call-card]") && !document.querySelector("[data-testid=second-call]")) return true;
    const b = [...document.querySelectorAll("button")].find((x) => ["Rejeitar", "Encerrar chamada", "Recusar"].includes(x.textContent.trim()));
    b?.click();
    return false;
  })()`), "a quiet phone", 20000, phone.why);
  await phone.click("Discar");
  await until(async () => {
    if ((await numberShown()) === PROMPT) return true;
    await phone.eval("(document.querySelector('[data-testid=backspace]')?.click(), true)");
    return false;
  }, "an empty number", 10000, phone.why);
});

after(async () => {
  await AppWindow.stopAll();
  await browser?.close();
  await stage?.stop();
});

test("a double-click on Recusar or Encerrar chamada ends the call once and types nothing into the dial pad", async () => {
  for (const [label, delayMs] of [["Recusar", 120], ["Encerrar chamada", 120]]) {
    const since = await mark(A);
    await A("window.caller.call('1001').then(() => true)");
    if (label === "Encerrar chamada") {
      await phone.click("Atender");
      await waitEvent(A, "confirmed", since);
    } else {
      await phone.waitText("Recebendo...");
    }
    const presses = await doubleClick(label, delayMs);
    await waitEvent(A, label === "Recusar" ? "failed" : "ended", since);
    assert.equal(await callCardShown(), false, `${label}: the call is over`);
    // What took the button's place got the second press, and ignored it.
    assert.equal(presses[1].on, "5", `${label}: the second press met the dial pad's 5`);
    assert.equal(await numberShown(), PROMPT, `${label}: nothing typed by the second click`);
  }
});

test("a double-click on Atender answers once: the call is neither held nor muted by the second click", async () => {
  const since = await mark(A);
  await A("window.caller.call('1001').then(() => true)");
  await phone.waitText("Recebendo...");
  // The first click with the X server's pointer. How soon the answered call's controls replace
  // Atender depends on the machine, so the second click is sent once they have, as the second
  // click of a double-click (the count the platform gives it, as the cases above show).
  const { page, screen } = await centreOf("Atender");
  const before = await phone.eval("window.__presses.length");
  x11(stage.display, "xdotool", ["mousemove", "--sync", String(screen.x), String(screen.y), "click", "1"]);
  await until(() => phone.eval(`!![...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Mudo")`),
    "the answered call's controls", 10000, phone.why, 10);
  for (const type of ["mousePressed", "mouseReleased"]) {
    await phone.page.send("Input.dispatchMouseEvent", { type, x: page.x, y: page.y, button: "left", clickCount: 2 });
  }
  const presses = await pressesAfter(before, 2, "both presses of the double-click on Atender");
  assert.deepEqual(presses.map((p) => p.count), [1, 2]);
  assert.equal(presses[0].on, "Atender");
  assert.ok(["Mudo", "Espera"].includes(presses[1].on), `the second press met ${presses[1].on}, a control that replaced Atender`);
  await waitEvent(A, "confirmed", since);
  assert.deepEqual([await pressed("Mudo"), await pressed("Espera")], ["false", "false"], "neither muted nor held");
  assert.doesNotMatch(await phone.text(), /Em espera/);
  // Whatever the second click might have sent reaches the caller before the hang-up does.
  await phone.click("Encerrar chamada");
  await waitEvent(A, "ended", since);
  const seen = await A(`window.caller.events.slice(${since}).map((e) => e.type)`);
  assert.deepEqual(seen.filter((t) => t === "hold" || t === "unhold"), [], `the caller was never held: ${seen}`);
});

test("answering a second call while the call on screen still rings out ends that call: it is never answered unseen", async () => {
  const sinceA = await mark(A);
  await until(async () => {
    await phone.eval(`(() => { for (const k of "1003") [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === k).click(); return true; })()`);
    return (await numberShown()) === "1003";
  }, "1003 typed", 10000, phone.why);
  await phone.click("Ligar");
  await phone.waitText("Chamando...");
  await waitEvent(A, "incoming", sinceA);

  const sinceB = await mark(B);
  await B("window.caller.call('1001').then(() => true)");
  await phone.waitText("Segunda chamada: 1004");
  await phone.click("Atender", { within: "[data-testid=second-call]" });
  await waitEvent(B, "confirmed", sinceB);
  // 1003 stops ringing: the call is cancelled, so nobody can answer it into a conversation the
  // window does not show.
  assert.equal((await waitEvent(A, "failed", sinceA)).cause, "Canceled");
  await until(async () => (await phone.text()).includes("1004") && !(await phone.text()).includes("Chamando..."), "the call with 1004 on screen", 10000, phone.why);
  assert.doesNotMatch(await phone.text(), /Chamada falhou/, "the cancelled call is no error");

  // When 1004 hangs up, nothing comes back on screen.
  const sinceEnd = await mark(B);
  await B("(window.caller.hangupAll(), true)");
  await waitEvent(B, "ended", sinceEnd);
  await until(async () => !(await callCardShown()), "the phone idle again", 10000, phone.why);
  const history = await phone.eval("JSON.parse(localStorage.getItem('quorvane_call_history') ?? '[]')");
  assert.deepEqual(history.filter((e) => e.direction === "outbound"), [], "a cancelled outbound call records nothing");
});
