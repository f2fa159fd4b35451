// The phone in and around calls as a user meets it, through the real binary with caller pages
// (JsSIP in Chromium) registered on the stand-in's Kamailio: a resumed call plays the caller
// again without a false blocked-audio banner; declining and cancelling say what happened; the
// DTMF keypad stays whole at the window's first size with every banner up, and during a
// consultation the card's every button fits above it (scale 1 and 1.5); presence gives up
// and comes back; the SIP server going away and coming back, with calls up; a computer with no
// usable network ends a call attempt with a clear text; and restarting and quitting leave the
// registrar with no stale contact.
// Run: tests/pbx/netns-run.sh dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/phone.test.mjs
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { pbx } from "../pbx/lib/client.mjs";
import { until, AppWindow, PageView, startStage } from "./lib/app-window.mjs";
import { answeredBy } from "./lib/wait.mjs";
import { connectPage } from "./lib/cdp.mjs";
import { startLoopbackOnly } from "./lib/loopback-only.mjs";
import { activate, closeFromSystem, mainTitlePattern, mainWindowId } from "./lib/main-window.mjs";
import { decodePng } from "./lib/png.mjs";
import { alive, endProcess, processOf, repoRoot } from "./lib/quorvane.mjs";
import { MANIFEST, NEXT, PLATFORM } from "./lib/update-fixture.mjs";
import { findWindow } from "./lib/x11.mjs";
import { CHROMIUM_ARGS } from "./harness/serve.mjs";
import { peerPage, mark, waitEvent } from "./harness/peers.mjs";

const BLOCKED = "Áudio remoto bloqueado pelo Windows/WebView. Clique em Activar áudio.";
const NO_NETWORK = "Sem rede: nenhum endereço local para a chamada.";
const REJECTED =
  "Chamada falhou: Rejected — atendimento interrompido antes de estabelecer mídia (tente Atender novamente sem encerrar)";
const shotsDir = join(repoRoot, "tests/.run/screens");

let stage, info, browser, phone, A, B;

const frames = (view) => view.eval("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");

// The caller's voice as the window plays it: the audio element unpaused on a live track that
// receives (a track is muted while the far end sends nothing, as during a hold).
const HEARD = `(() => {
  const a = document.querySelector("audio");
  const s = a && a.srcObject;
  return !!s && !a.paused && s.getAudioTracks().some((t) => t.readyState === "live" && !t.muted);
})()`;
const heard = (view = phone) => view.eval(HEARD);

// The far end resumed: once its track plays again (its unmute is what replays the audio), no
// blocked-audio banner may follow.
async function resumedWithoutBanner(what) {
  await until(() => heard(), `the caller heard again after ${what}`, 20000, phone.why);
  await frames(phone);
  const text = await phone.text();
  assert.ok(!text.includes(BLOCKED) && !text.includes("Activar áudio"), `${what}: no blocked-audio banner\n${text}`);
}

async function typeDigits(view, digits) {
  for (const key of digits) {
    await view.page.send("Input.dispatchKeyEvent", { type: "keyDown", key, text: key });
    await view.page.send("Input.dispatchKeyEvent", { type: "keyUp", key });
  }
  await until(async () => (await view.eval("document.querySelector('[data-testid=number-display]')?.textContent")) === digits, "the typed number", 10000, view.why);
}

// The contacts Kamailio holds for an extension.
async function contacts(ext) {
  const table = await pbx.sipLocations();
  return Object.entries(table).filter(([aor]) => aor === ext || aor.startsWith(`${ext}@`)).flatMap(([, list]) => list);
}

let restartedPid = null;

const callCardShown = () => phone.eval("!!document.querySelector('[data-testid=call-card]')");
const history = () => phone.eval("JSON.parse(localStorage.getItem('quorvane_call_history') ?? '[]')");

// A call from `peer`, answered in the window; returns when it was up, at the latest.
async function answeredCallFrom(peer) {
  const since = await mark(peer);
  await peer("window.caller.call('1001').then(() => true)");
  await phone.click("Atender");
  await waitEvent(peer, "confirmed", since);
  const up = Date.now();
  await until(() => heard(), "the caller heard", 20000, phone.why);
  return up;
}

// The newest history entry: the answered call from `number`, at least as long as it was seen up.
function assertNewestEntry([entry], number, up, hangup) {
  assert.equal(entry?.number, number, JSON.stringify(entry));
  assert.equal(entry.direction, "inbound");
  assert.ok(entry.duration >= Math.floor((hangup - up) / 1000), `duration ${entry.duration} s, up ${hangup - up} ms`);
}

// While the SIP server is down, something on its port takes each connection and drops it, so the
// phone's own attempts to come back are seen (told from the caller pages' by their origin).
async function sipPortDropper() {
  const origins = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    let head = "";
    socket.on("data", (d) => {
      head += d;
      if (!head.includes("\r\n\r\n")) return;
      origins.push(/^origin:\s*(\S*)/im.exec(head)?.[1] ?? "");
      socket.destroy();
    });
  });
  await new Promise((res, rej) => {
    server.once("error", rej);
    server.listen(info.ports.sip, info.ip, res);
  });
  return {
    phoneAttempts: () => origins.filter((o) => o.startsWith("quorvane-app:")).length,
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

// Stops the SIP server under the registered phone; returns once the phone shows the loss and has
// tried to reach the server again by itself.
async function sipServerDown() {
  await pbx.sipOutage(true);
  const dropper = await sipPortDropper();
  try {
    await until(async () => (await phone.headerState()) === "Offline", "the header's Offline while the server is down", 20000, phone.why);
    await until(() => dropper.phoneAttempts() >= 1, "the phone trying the server again", 30000, phone.why);
    // A server that cannot be reached is no failed registration: no error text, still offline.
    assert.equal(await phone.headerState(), "Offline");
    assert.doesNotMatch(await phone.text(), /Falha no registro SIP|Erro SIP/);
  } catch (err) {
    await dropper.close();
    throw err;
  }
  return dropper;
}

// The SIP server back: the phone registers again by itself, within the library's back-off (at
// most 30 s between attempts), and the new server holds its one contact.
async function sipServerBack(dropper) {
  await dropper.close();
  await pbx.sipOutage(false);
  await phone.waitOnline(30000 + 15000);
  await until(async () => (await contacts("1001")).length === 1, "the phone's contact in the registrar", 15000);
  assert.doesNotMatch(await phone.text(), /Falha no registro SIP|Erro SIP/);
}

// The caller pages registered again after an outage, by their library's own back-off (at most 30 s).
const peersRegistered = () =>
  until(async () => (await A("window.caller.state().registered")) && (await B("window.caller.state().registered")), "the caller pages registered again", 45000);

before(async () => {
  stage = await startStage();
  ({ info } = stage);
  // A newer version on the update host, so the update banner shows as well.
  await pbx.putUpdateFile(MANIFEST, {
    body: { version: NEXT, notes: "", platforms: { [PLATFORM]: { url: `https://${info.hosts.UPDATE_HOST}/quorvane/linux/quorvane`, signature: "x" } } },
  });
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  [A, B] = await Promise.all([peerPage(browser, info, "1003"), peerPage(browser, info, "1004")]);
  phone = await AppWindow.start({ display: stage.display, media: true });
  await activate(phone, "DEM-1001");
});

// Each case starts from a quiet phone: no call, no waiting call, on the dialer.
beforeEach(async () => {
  if (!phone || phone.app.proc.exitCode !== null) return;
  for (const peer of [A, B]) await peer("(window.caller.hangupAll(), true)");
  await until(() => phone.eval(`(() => {
    if (!document.querySelector("[data-testid=call-card]") && !document.querySelector("[data-testid=second-call]")) return true;
    const b = [...document.querySelectorAll("button")].find((x) => ["Cancelar", "Rejeitar", "Encerrar chamada", "Recusar"].includes(x.textContent.trim()));
    b?.click();
    return false;
  })()`), "a quiet phone", 20000, phone.why);
  await phone.click("Discar");
});

after(async () => {
  if (restartedPid) await endProcess(restartedPid);
  await AppWindow.stopAll();
  await browser?.close();
  await stage?.stop();
});

test("a resumed call plays the caller again without a blocked-audio banner: after a hold, a waiting call, a cancelled consultation", async () => {
  let sinceA = await mark(A);
  await A("window.caller.call('1001').then(() => true)");
  await phone.click("Atender");
  await waitEvent(A, "confirmed", sinceA);
  await until(() => heard(), "the caller heard", 20000, phone.why);

  // Hold and resume.
  sinceA = await mark(A);
  await phone.click("Espera");
  await waitEvent(A, "hold", sinceA, { originator: "remote" });
  await until(async () => !(await heard()), "the caller silent on hold", 20000, phone.why);
  sinceA = await mark(A);
  await phone.click("Espera");
  await waitEvent(A, "unhold", sinceA, { originator: "remote" });
  await resumedWithoutBanner("a hold");

  // A second call taken and ended: the first comes back held and is resumed.
  const sinceB = await mark(B);
  await B("window.caller.call('1001').then(() => true)");
  await phone.waitText("Segunda chamada: 1004");
  sinceA = await mark(A);
  await phone.click("Atender", { within: "[data-testid=second-call]" });
  await waitEvent(A, "hold", sinceA, { originator: "remote" });
  await waitEvent(B, "confirmed", sinceB);
  await phone.click("Encerrar chamada");
  await waitEvent(B, "ended", sinceB);
  await phone.waitText("Em espera");
  sinceA = await mark(A);
  await phone.click("Espera");
  await waitEvent(A, "unhold", sinceA, { originator: "remote" });
  await resumedWithoutBanner("a waiting call");

  // A consultation answered and cancelled: the call resumes by itself.
  const sinceT = await mark(B);
  await phone.click("Transf.");
  await phone.type("input[placeholder='Número de destino']", "1004");
  await phone.click("Consultar");
  const consult = await waitEvent(B, "incoming", sinceT);
  await B(`window.caller.answer(${consult.id}).then(() => true)`);
  await phone.waitText("Consulta 1004");
  sinceA = await mark(A);
  await phone.click("Cancelar");
  await waitEvent(A, "unhold", sinceA, { originator: "remote" });
  await resumedWithoutBanner("a cancelled consultation");

  // The history keeps what the card's timer shows: the time since the last resume.
  const shown = await phone.eval(`(() => {
    const m = /([0-9]{2}):([0-9]{2})/.exec(document.querySelector("[data-testid=call-card]")?.textContent ?? "");
    return m ? Number(m[1]) * 60 + Number(m[2]) : null;
  })()`);
  assert.equal(typeof shown, "number", "the call's timer on the card");
  sinceA = await mark(A);
  await phone.click("Encerrar chamada");
  await waitEvent(A, "ended", sinceA);
  const entry = await until(() => phone.eval(`JSON.parse(localStorage.getItem("quorvane_call_history") || "[]").find((e) => e.number === "1003") ?? null`),
    "the call in the history", 10000, phone.why);
  assert.ok(entry.direction === "inbound" && entry.duration >= shown && entry.duration <= shown + 1,
    `recorded ${JSON.stringify(entry)}, the timer showed ${shown} s`);
});

test("declining a ringing call and cancelling a ringing outbound call say what happened", async () => {
  let since = await mark(A);
  await A("window.caller.call('1001').then(() => true)");
  await phone.click("Recusar");
  assert.equal((await waitEvent(A, "failed", since)).status, 480);
  await phone.waitText(REJECTED);

  since = await mark(A);
  await typeDigits(phone, "1003");
  await phone.click("Ligar");
  await waitEvent(A, "incoming", since);
  await phone.waitGone(REJECTED);
  await phone.click("Encerrar chamada");
  assert.equal((await waitEvent(A, "failed", since)).cause, "Canceled");
  await phone.waitText("Chamada falhou: Canceled");
});

test("a damaged stored history of 30,000 entries: \"Registros\" opens with the newest 100 that can be shown, and the phone still rings", async () => {
  const saved = await phone.eval(`localStorage.getItem("quorvane_call_history")`);
  let failed = true;
  try {
    await phone.eval(`(() => {
      const t = Date.now();
      const list = Array.from({ length: 30000 }, (_, n) => ({ id: "e" + n, number: String(5000 + n), direction: "missed", duration: 0, timestamp: t - n }));
      list[0].name = { first: "Ana" };
      list[1].number = { n: "5001" };
      localStorage.setItem("quorvane_call_history", JSON.stringify(list));
      return true;
    })()`);
    await phone.click("Registros", { exact: false });
    const names = await until(() => phone.eval(`(() => {
      const rows = [...document.querySelectorAll("[data-testid=history-name]")].map((e) => e.textContent);
      return rows.length ? rows : null;
    })()`), "the history's rows", 15000, phone.why);
    assert.equal(names.length, 99);
    assert.deepEqual(names.slice(0, 2), ["5000", "5002"]);
    // The page still answers a call.
    const since = await mark(A);
    await A("window.caller.call('1001').then(() => true)");
    await phone.click("Discar");
    await phone.click("Recusar");
    await waitEvent(A, "failed", since);
    failed = false;
  } finally {
    const putBack = answeredBy(phone.eval(`(${JSON.stringify(saved)} === null ? localStorage.removeItem("quorvane_call_history") : localStorage.setItem("quorvane_call_history", ${JSON.stringify(saved)}), true)`),
      Date.now() + 10000, "the history put back");
    // A page that no longer answers has failed the case already: that failure is the one to see.
    await (failed ? putBack.catch(() => {}) : putBack);
  }
});

// The card's controls, the consultation row and the last keypad row during a consultation: each
// inside the window and what a click at its centre reaches.
const CONSULTATION_CONTROLS = `(() => {
  const buttons = [...document.querySelectorAll("[data-testid=call-card] button"), ...[...document.querySelectorAll(".qv-dtmf-key")].slice(-3)];
  return buttons.map((b) => {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { label: b.textContent.trim(), left: r.left, top: r.top, right: r.right, bottom: r.bottom, reachable: !!hit && b.contains(hit) };
  });
})()`;

async function consultationFits(view, number, scale) {
  assert.deepEqual(await view.eval("[innerWidth, innerHeight, devicePixelRatio]"), [440, 600, scale], "the window's first size at its scale");
  // The update banner (a newer version on the update host) takes its height over the tabs: it
  // comes when the update check is answered, so it is waited for rather than met half-way.
  await view.waitText(`Nova versão disponível: v${NEXT}`);
  let sinceA = await mark(A);
  await A(`window.caller.call('${number}').then(() => true)`);
  await view.click("Atender");
  await waitEvent(A, "confirmed", sinceA);
  const sinceB = await mark(B);
  await view.click("Transf.");
  await view.type("input[placeholder='Número de destino']", "1004");
  await view.click("Consultar");
  const consult = await waitEvent(B, "incoming", sinceB);
  await B(`window.caller.answer(${consult.id}).then(() => true)`);
  await view.waitText("Consulta 1004");
  await frames(view);

  const controls = await view.eval(CONSULTATION_CONTROLS);
  // Taken first, so that a failure leaves the picture of it.
  const { data } = await view.page.send("Page.captureScreenshot", { format: "png" });
  mkdirSync(shotsDir, { recursive: true });
  writeFileSync(join(shotsDir, `consultation-440x600-scale-${scale}.png`), Buffer.from(data, "base64"));
  assert.deepEqual(controls.map((c) => c.label), ["Mudo", "Espera", "Transf.", "Completar transferência", "Cancelar", "Cancelar consulta", "*", "0", "#"]);
  for (const c of controls) {
    assert.ok(c.top >= 0 && c.left >= 0 && c.bottom <= 600 && c.right <= 440, `"${c.label}" inside the window at scale ${scale}: ${JSON.stringify(c)}`);
    assert.ok(c.reachable, `"${c.label}" is what a click at its centre reaches at scale ${scale}: ${JSON.stringify(c)}`);
  }

  // Its "Cancelar" ends the consultation: the call comes back.
  sinceA = await mark(A);
  await view.click("Cancelar");
  await waitEvent(A, "unhold", sinceA, { originator: "remote" });
  await view.click("Encerrar chamada");
  await waitEvent(A, "ended", sinceA);
}

test("at the window's first size, during a consultation, the call's controls, the consultation row and the keypad all fit (scale 1)", async () => {
  await consultationFits(phone, "1001", 1);
});

// The idle dialer's keys, its call button and both volume sliders: each inside the window and
// what a click at its centre reaches; and the error text itself, whole, inside the window.
const IDLE_CONTROLS = `(() => {
  const controls = [...document.querySelectorAll(".qv-dial-key, .qv-dial-call, [data-testid=dialer-idle] input[type=range]")];
  const alert = document.querySelector("[data-testid=dialer-idle] [role=alert]")?.getBoundingClientRect();
  const idle = document.querySelector("[data-testid=dialer-idle]");
  const box = idle.getBoundingClientRect();
  return {
    alert: alert ? { top: alert.top, bottom: alert.bottom } : null,
    // What the screen holds and what its content needs, for a failure's message.
    screen: { top: box.top, bottom: box.bottom, content: idle.scrollHeight, parts: [...idle.children].map((c) => Math.round(c.getBoundingClientRect().height)) },
    controls: controls.map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { label: b.getAttribute("aria-label") || b.textContent.trim(), left: r.left, top: r.top, right: r.right, bottom: r.bottom, reachable: !!hit && b.contains(hit) };
    }),
  };
})()`;

// A declined call leaves its error text on the idle dialer: with it, every control still fits.
async function idleFits(view, number, scale) {
  assert.deepEqual(await view.eval("[innerWidth, innerHeight, devicePixelRatio]"), [440, 600, scale], "the window's first size at its scale");
  // The update banner is up, as in the consultation: the dialer fits below it.
  await view.waitText(`Nova versão disponível: v${NEXT}`);
  const since = await mark(A);
  await A(`window.caller.call('${number}').then(() => true)`);
  await view.click("Recusar");
  await waitEvent(A, "failed", since);
  await view.waitText(REJECTED);
  await frames(view);
  const { alert, screen, controls } = await view.eval(IDLE_CONTROLS);
  // Taken first, so that a failure leaves the picture of it.
  const { data } = await view.page.send("Page.captureScreenshot", { format: "png" });
  mkdirSync(shotsDir, { recursive: true });
  writeFileSync(join(shotsDir, `idle-error-440x600-scale-${scale}.png`), Buffer.from(data, "base64"));
  assert.ok(alert && alert.top >= 0 && alert.bottom <= 600, `the error text inside the window at scale ${scale}: ${JSON.stringify({ alert, screen })}`);
  assert.deepEqual(controls.map((c) => c.label), ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#", "Ligar", "Volume", "Volume"]);
  for (const c of controls) {
    assert.ok(c.top >= 0 && c.left >= 0 && c.bottom <= 600 && c.right <= 440, `"${c.label}" inside the window at scale ${scale}: ${JSON.stringify(c)}`);
    assert.ok(c.reachable, `"${c.label}" is what a click at its centre reaches at scale ${scale}: ${JSON.stringify(c)}`);
  }
}

test("at the window's first size, the idle dialer with an error text: the keys, the call button and both volume sliders all fit (scale 1)", async () => {
  await idleFits(phone, "1001", 1);
});

test("at the window's first size, with every banner up, the DTMF keypad is whole: its last row in the screenshot and a click on # sends #", async () => {
  assert.deepEqual(await phone.eval("[innerWidth, innerHeight]"), [440, 600], "the window's first size");
  // The update banner (a newer version on the update host), the feature banner (a refused DND).
  await phone.waitText(`Nova versão disponível: v${NEXT}`);
  await pbx.override({ method: "POST", path: "/api/pbx/extensions/dnd", status: 500, body: { message: "indisponível" }, times: 1 });
  await phone.click("DND", { exact: false });
  await phone.waitText("Não foi possível sincronizar o DND com o servidor.");

  // A call, a second one waiting, and an error: a consultation of a number nobody has.
  let sinceA = await mark(A);
  await A("window.caller.call('1001').then(() => true)");
  await phone.click("Atender");
  await waitEvent(A, "confirmed", sinceA);
  await phone.click("Transf.");
  await phone.type("input[placeholder='Número de destino']", "1999");
  await phone.click("Consultar");
  await phone.waitText("Consulta ao 1999 falhou: Not Found");
  const sinceB = await mark(B);
  await B("window.caller.call('1001').then(() => true)");
  await phone.waitText("Segunda chamada: 1004");
  await frames(phone);

  const keys = await phone.eval(`[...document.querySelectorAll(".qv-dtmf-key")].slice(-3).map((k) => {
    const r = k.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { key: k.textContent.trim(), left: r.left, top: r.top, right: r.right, bottom: r.bottom, reachable: !!hit && k.contains(hit) };
  })`);
  assert.deepEqual(keys.map((k) => k.key), ["*", "0", "#"]);
  for (const k of keys) {
    assert.ok(k.top >= 0 && k.left >= 0 && k.bottom <= 600 && k.right <= 440, `"${k.key}" inside the window: ${JSON.stringify(k)}`);
    assert.ok(k.reachable, `"${k.key}" is what a click at its centre reaches`);
  }

  const { data } = await phone.page.send("Page.captureScreenshot", { format: "png" });
  const png = Buffer.from(data, "base64");
  mkdirSync(shotsDir, { recursive: true });
  writeFileSync(join(shotsDir, "in-call-keypad-banners-440x600.png"), png);
  const shot = decodePng(png);
  assert.deepEqual([shot.width, shot.height], [440, 600]);
  // Each key of the last row is drawn: its light label on the dark key, inside the picture.
  for (const k of keys) {
    let brightest = 0;
    for (let y = Math.ceil(k.top) + 2; y < Math.floor(k.bottom) - 2; y++) {
      for (let x = Math.ceil(k.left) + 2; x < Math.floor(k.right) - 2; x++) {
        const [r, g, b] = shot.at(x, y);
        brightest = Math.max(brightest, (r + g + b) / 3);
      }
    }
    assert.ok(brightest > 150, `the label of "${k.key}" is drawn in the screenshot (brightest ${brightest})`);
  }

  // A real click on "#" sends it.
  const hash = keys[2];
  sinceA = await mark(A);
  for (const type of ["mousePressed", "mouseReleased"]) {
    await phone.page.send("Input.dispatchMouseEvent", { type, x: (hash.left + hash.right) / 2, y: (hash.top + hash.bottom) / 2, button: "left", clickCount: 1 });
  }
  await waitEvent(A, "dtmf", sinceA, { tone: "#" });

  await phone.click("Rejeitar");
  await waitEvent(B, "failed", sinceB);
  sinceA = await mark(A);
  await phone.click("Encerrar chamada");
  await waitEvent(A, "ended", sinceA);
});

test("presence: an outage longer than the reconnection attempts shows the channel disconnected; back online, it reconnects", async () => {
  const connection = () => phone.eval("document.querySelector('[data-testid=blf-connection]')?.title ?? null");
  await phone.click("BLF");
  await until(async () => (await connection()) === "Tempo real ativo", "the presence channel", 20000, phone.why);
  await pbx.realtimeOutage(true);
  try {
    await until(async () => (await connection()) === "Reconectando...", "the channel reconnecting", 20000, phone.why);
    // Ten attempts, 2 s apart and growing to 5 s.
    await until(async () => (await connection()) === "Desconectado", "the channel given up", 120000, phone.why);
  } finally {
    await pbx.realtimeOutage(false);
  }
  await phone.eval("(window.dispatchEvent(new Event('online')), true)");
  await until(async () => (await connection()) === "Tempo real ativo", "the channel back after the page went online", 20000, phone.why);
});

test("the SIP server going away: offline while it is down and trying again by itself, online once it is back; a call survives it, or ends at once when hung up meanwhile, with its history entry", async (t) => {
  t.after(async () => {
    await pbx.sipOutage(false);
    // The caller pages lost their registration too: back, by their own library, for the cases after this one.
    await peersRegistered();
  });
  assert.equal((await contacts("1001")).length, 1, "registered");

  // A call up through the whole outage: its audio does not pass through the server.
  let up = await answeredCallFrom(A);
  let dropper = await sipServerDown();
  assert.equal(await callCardShown(), true, "the call goes on");
  await until(() => heard(), "the caller still heard", 20000, phone.why);
  await sipServerBack(dropper);
  assert.equal(await callCardShown(), true, "the call is still up");
  let hangup = Date.now();
  await phone.click("Encerrar chamada");
  await until(async () => !(await callCardShown()), "the call's end", 20000, phone.why);
  assertNewestEntry(await history(), "1003", up, hangup);
  await A("(window.caller.hangupAll(), true)");

  // A call hung up while the server is down ends at once: its BYE has no way out, and nothing waits for it.
  await peersRegistered();
  up = await answeredCallFrom(B);
  dropper = await sipServerDown();
  hangup = Date.now();
  await phone.click("Encerrar chamada");
  await until(async () => !(await callCardShown()), "the call's end while the server is down", 10000, phone.why);
  assertNewestEntry(await history(), "1004", up, hangup);
  await sipServerBack(dropper);
  await B("(window.caller.hangupAll(), true)");
});

// Runs before the next case: its second phone's enrolment replaces this phone's device token in
// the user's keyring, which all profiles share.
test("restarting and quitting unregister: one contact after a restart, none after the window is closed", async () => {
  assert.equal((await contacts("1001")).length, 1, "registered once");
  phone.eval("window.__quorvaneBridge.invoke('process.restart', {})").catch(() => {});
  assert.equal((await phone.app.waitExit(15000)).code, 0);
  assert.match(phone.app.startupLog(), /Despedida da página concluída\./);
  phone.page.close();

  // The new process, with the same profile and debugging port.
  restartedPid = await until(async () => processOf(phone.profile), "the restarted process", 20000);
  const next = new PageView(await connectPage(phone.app.debugPort, "index.html"), "restarted main window");
  await until(async () => (await next.eval("document.querySelector('.qv-agent-header__status-label')?.textContent ?? null")) === "Online",
    "the restarted phone online", 30000, next.why);
  // Without the un-REGISTER the old binding would stay beside the new one until it expired.
  const after = await contacts("1001");
  assert.equal(after.length, 1, `one contact, the new one: ${JSON.stringify(after)}`);

  // Closing the window (no tray here) quits.
  closeFromSystem(stage.display, await mainWindowId(stage.display));
  await until(async () => !alive(restartedPid), "the program to end", 15000);
  next.page.close();
  assert.deepEqual(await contacts("1001"), [], "no contact left behind");
  assert.equal(findWindow(stage.display, mainTitlePattern).length, 0);
});

test("no usable network: answering and calling end with the no-network text instead of waiting for ever", async () => {
  // A second phone, extension 1002, on a computer whose only interface is the loopback.
  await pbx.patch("activationCodes", "DEM-1002", { code: "DEM-1002", tenantSlug: "demo", extension: "1002", phoneMode: "pbx", reusable: true, used: false });
  const offline = await startLoopbackOnly({
    host: info.ip,
    ports: [info.ports.https, info.ports.sip],
    env: { QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu --use-fake-device-for-media-stream --autoplay-policy=no-user-gesture-required" },
  });
  try {
    await activate(offline, "DEM-1002");

    let since = await mark(A);
    await A("window.caller.call('1002').then(() => true)");
    await offline.click("Atender");
    await offline.waitText(NO_NETWORK, 20000);
    await offline.waitGone("Recebendo...");
    assert.equal((await waitEvent(A, "failed", since)).status, 480);
    assert.match(offline.callDebugLog(), /ICE: nenhum candidato local em 5000 ms/);
    // Ended as a call nobody answered: a missed call.
    await until(() => offline.eval("document.querySelector('.qv-nav__badge')?.textContent === '1'"), "the missed-call badge", 10000, offline.why);

    since = await mark(A);
    await typeDigits(offline, "1003");
    await offline.click("Ligar");
    await offline.waitText("Chamando...");
    await offline.waitText(NO_NETWORK, 20000);
    await offline.waitGone("Chamando...");
    assert.deepEqual((await A("window.caller.events")).slice(since).filter((e) => e.type === "incoming"), [], "no INVITE went out");
  } finally {
    await offline.stop();
  }
});

test("at the window's first size, during a consultation, the call's controls, the consultation row and the keypad all fit (scale 1.5)", async () => {
  await pbx.patch("activationCodes", "DEM-1002", { code: "DEM-1002", tenantSlug: "demo", extension: "1002", phoneMode: "pbx", reusable: true, used: false });
  const scaled = await AppWindow.start({ display: stage.display, media: true, env: { QT_SCALE_FACTOR: "1.5" } });
  try {
    await activate(scaled, "DEM-1002");
    await scaled.click("Discar");
    await consultationFits(scaled, "1002", 1.5);
    await idleFits(scaled, "1002", 1.5);
  } finally {
    await scaled.stop();
  }
});

test("a page that cannot answer holds the exit only for the bound", async () => {
  const busy = await AppWindow.start({ display: stage.display });
  // The exit is asked for, then the page's thread stays busy well past the bound.
  busy.eval(`(() => {
    window.__quorvaneBridge.invoke("process.exit", { code: 7 });
    const end = Date.now() + 8000;
    while (Date.now() < end);
  })()`).catch(() => {});
  assert.equal((await busy.app.waitExit(15000)).code, 7);
  const log = busy.app.startupLog();
  assert.match(log, /A aguardar a despedida da página \(até 2000 ms\)/);
  assert.match(log, /A página não se despediu em 2000 ms; a continuar\./);
});
