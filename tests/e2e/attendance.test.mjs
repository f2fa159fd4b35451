// The client-record window driven from the main page through the real binary:
// creation, the record's delivery, grants and the close sequence (its docking is
// record-window.test.mjs's).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startXvfb, x11, findWindow } from "./lib/x11.mjs";
import { Quorvane } from "./lib/quorvane.mjs";
import { connectPage } from "./lib/cdp.mjs";
import { until } from "./lib/wait.mjs";
import { RECORD_KEYS as KEYS } from "./lib/screen-pop.mjs";

const EVENTS = ["attendance:session_init", "attendance:session_updated", "attendance:closing"];
const TITLE = "^Ficha do cliente — Quorvane$";

let x, app, main;
let version = Date.now();

const record = (callId, attendanceConfig = { docked: true }) => ({
  sessionVersion: ++version, callId, linkedId: `L-${callId}`, callerNumber: null, queueName: "Vendas",
  campaignId: "camp-1", campaignName: "Campanha", bridgedAt: "2026-12-17T12:00:00.000Z", tenantSlug: "acme",
  agentId: "ag-1", agentName: "Ana", agentExtension: "1001",
  clientData: { fields: [{ key: "nome", label: "Nome", value: "Zé", fieldType: "text" }] }, attendanceConfig,
});

const invokeIn = (page, cmd, args = {}) =>
  page.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
const invoke = (cmd, args) => invokeIn(main, cmd, args);

// Subscribes a page to the client-record events and collects them in window.__seen.
async function collect(page, names = EVENTS) {
  const r = await page.eval(`(async () => {
    window.__seen = window.__seen || [];
    for (const event of ${JSON.stringify(names)}) await window.__quorvaneBridge.invoke("event.listen", { event });
    if (!window.__collecting) {
      window.__collecting = true;
      window.__quorvaneBridge.onEvent((name, payload) => window.__seen.push([name, payload]));
    }
    return true;
  })()`);
  assert.deepEqual(r, { value: true });
}
const seen = async (page) => (await page.eval("window.__seen")).value;
const clearSeen = (page) => page.eval("(window.__seen.length = 0, true)");
async function waitSeen(page, pred, what) {
  await page.waitFor(`window.__seen.some(([n, p]) => (${pred})(n, p))`, 15000).catch(() => {
    throw new Error(`never saw ${what}`);
  });
}

const attendanceId = () => until(() => findWindow(x.display, TITLE)[0], "the attendance window", 15000);
async function attendancePage() {
  const page = await connectPage(app.debugPort, "attendance.html");
  await page.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
  return page;
}
// What a late page obtains by asking for the record of its window.
async function askRecord(page) {
  await collect(page, ["attendance:session_init"]);
  await clearSeen(page);
  await invokeIn(page, "event.emit", { event: "attendance:request_session", payload: null });
  await waitSeen(page, "(n) => n === 'attendance:session_init'", "the answer to the record request");
  return (await seen(page)).find(([n]) => n === "attendance:session_init")[1];
}

before(async () => {
  x = await startXvfb();
  app = await Quorvane.start({ display: x.display });
  main = await app.page("index.html");
  await main.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
  await collect(main);
});

after(async () => {
  main?.close();
  await app?.stop();
  x?.stop();
});

test("close without a window answers null, logs nothing and sends nothing", async () => {
  assert.deepEqual(await invoke("close_attendance_window"), { value: null });
  assert.deepEqual(await invoke("focus_attendance_window"), { value: null });
  assert.deepEqual(await invoke("reposition_attendance_window"), { value: null });
  assert.ok(!app.startupLog().includes("A destruir janela attendance."));
  assert.deepEqual(await seen(main), []);
});

test("a record that does not decode is refused and opens nothing", async () => {
  const { bridgedAt, ...partial } = record("bad");
  void bridgedAt;
  const r = await invoke("show_attendance_window", { session: partial });
  assert.match(r.error, /bridgedAt/);
  assert.match((await invoke("show_attendance_window", {})).error, /session/);
  assert.equal(findWindow(x.display, TITLE).length, 0);
});

test("the first show opens a frameless window and delivers the record", async () => {
  const first = record("call-1");
  assert.deepEqual(await invoke("show_attendance_window", { session: first }), { value: null });
  const id = await attendanceId();

  assert.match(x11(x.display, "xprop", ["-id", id, "WM_NAME"]), /"Ficha do cliente — Quorvane"/);
  const hints = x11(x.display, "xprop", ["-id", id, "WM_NORMAL_HINTS"]);
  assert.match(hints, /program specified minimum size: 400 by 560/);
  assert.match(hints, /program specified maximum size: 640 by 860/);
  // A normal window (so in the taskbar) that asks the window manager for no decorations.
  assert.doesNotMatch(x11(x.display, "xprop", ["-id", id, "_NET_WM_STATE"]), /SKIP_TASKBAR|ABOVE|BELOW/);
  assert.match(x11(x.display, "xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"]), /_NET_WM_WINDOW_TYPE_NORMAL/);

  // The broadcast 300 ms after creation reaches every listening page, all keys in order.
  await waitSeen(main, "(n, p) => n === 'attendance:session_init' && p.callId === 'call-1'", "session_init");
  const init = (await seen(main)).filter(([n]) => n === "attendance:session_init");
  assert.equal(init.length, 1);
  assert.deepEqual(Object.keys(init[0][1]), KEYS);
  assert.deepEqual(init[0][1], first);

  const page = await attendancePage();
  assert.deepEqual(await invokeIn(page, "window.is_decorated"), { value: false });
  assert.deepEqual(await invokeIn(page, "window.title"), { value: "Ficha do cliente — Quorvane" });
  const menu = await page.eval(`(() => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  })()`);
  assert.deepEqual(menu, { value: true }, "no context menu in this window");
  // A page that starts listening after the 300 ms still obtains its record.
  assert.deepEqual(await askRecord(page), first);
  page.close();
});

test("from the record window only the close command is granted", async () => {
  const page = await attendancePage();
  for (const [cmd, args] of [["show_attendance_window", { session: record("x") }], ["focus_attendance_window", {}],
    ["reposition_attendance_window", {}], ["app_version", {}], ["notify_incoming_call", { callerName: "a", callerNumber: "1" }]]) {
    const r = await invokeIn(page, cmd, args);
    assert.match(r.error ?? "", /não permitido/, `${cmd} must be refused`);
  }
  // Its HTTP allow-list is its own: local addresses pass the list here (and fail only to connect), not in the main window.
  const fetchIn = (p, url) => invokeIn(p, "http.fetch", { url, method: "GET", headers: [], body: null, connectTimeout: 2000 });
  const local = "http://127.0.0.1:9/";
  assert.match((await fetchIn(main, local)).error, /url não permitida/);
  const fromRecord = await fetchIn(page, local);
  assert.ok(fromRecord.error && !/não permitida/.test(fromRecord.error), fromRecord.error);
  assert.match((await fetchIn(page, "https://elsewhere.example.org/")).error, /url não permitida/);
  page.close();
});

test("a show while open sends the record at once, and no second session_init", async () => {
  await attendanceId();
  const page = await attendancePage();
  await collect(page);
  await clearSeen(main);
  await clearSeen(page);

  const second = record("call-2", { docked: false });
  assert.deepEqual(await invoke("show_attendance_window", { session: second }), { value: null });
  await waitSeen(page, "(n, p) => n === 'attendance:session_updated' && p.callId === 'call-2'", "session_updated");
  assert.deepEqual((await seen(page)).find(([n]) => n === "attendance:session_updated")[1], second);
  // The record request answers with the newest record of the window.
  assert.deepEqual(await askRecord(page), second);

  const third = record("call-3", null);
  assert.deepEqual(await invoke("show_attendance_window", { session: third }), { value: null });
  await waitSeen(page, "(n, p) => n === 'attendance:session_updated' && p.callId === 'call-3'", "the next session_updated");
  assert.equal((await seen(main)).filter(([n]) => n === "attendance:session_init").length, 0);
  page.close();
});

test("close logs, announces the end, then destroys the window", async () => {
  await clearSeen(main);
  assert.deepEqual(await invoke("close_attendance_window"), { value: null });
  assert.deepEqual((await seen(main)).map(([n, p]) => [n, p]), [["attendance:closing", null]]);
  assert.match(app.startupLog(), /^\[quorvane\] A destruir janela attendance\.$/m);
  assert.equal(findWindow(x.display, TITLE).length, 0);
});

test("a show during a pending close ends with a working window holding the new record", async () => {
  assert.deepEqual(await invoke("show_attendance_window", { session: record("call-4") }), { value: null });
  await attendanceId();
  await clearSeen(main);
  const fresh = record("call-5");
  const r = await main.eval(`(async () => {
    const b = window.__quorvaneBridge;
    const closing = b.invoke("close_attendance_window");
    const shown = b.invoke("show_attendance_window", { session: ${JSON.stringify(fresh)} });
    return [await closing, await shown];
  })()`);
  assert.deepEqual(r, { value: [null, null] });
  // The close has run its course; the window is there, and its page has the new record.
  const id = await attendanceId();
  assert.ok(id);
  await waitSeen(main, "(n, p) => n === 'attendance:session_init' && p.callId === 'call-5'", "the new page's record");
  const page = await attendancePage();
  assert.deepEqual(await askRecord(page), fresh);
  assert.deepEqual(await invokeIn(page, "window.title"), { value: "Ficha do cliente — Quorvane" });
  page.close();
  assert.deepEqual(await invoke("close_attendance_window"), { value: null });
  assert.equal(findWindow(x.display, TITLE).length, 0);
});
