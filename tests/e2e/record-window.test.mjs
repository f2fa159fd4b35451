// The client-record window of the real binary as the window system sees it (xwininfo, xprop):
// docked 8 physical pixels right of the main window's outer edge, tops aligned, at display
// scales of 100, 125 and 150 % and on two screens of different scale, when it is created and
// as it follows the main window's moves (one physical pixel included), keeping its logical size;
// a record that turns docking off; the main window's outer geometry as the pages are told it,
// with the frame a window manager announces and one it cannot mean; a saved maximised state that
// must not open it maximised; and the program's life around its closing (kept with the main
// window in the tray, ended with the main window gone).
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Quorvane } from "./lib/quorvane.mjs";
import { PageView, trustingProfile, until } from "./lib/app-window.mjs";
import { connectPage } from "./lib/cdp.mjs";
import { startXvfb, holdDisplay, findWindow, x11 } from "./lib/x11.mjs";

const MAIN_TITLE = "^Quorvane v1\\.0\\.95$";
const RECORD_TITLE = "^Ficha do cliente — Quorvane$";

const record = (callId, attendanceConfig = { docked: true }) => ({
  sessionVersion: Date.now(), callId, linkedId: `L-${callId}`, callerNumber: "11987654321", queueName: "Vendas",
  campaignId: "camp-vendas", campaignName: "Vendas Ativas", bridgedAt: new Date().toISOString(), tenantSlug: "demo",
  agentId: "ag-9001", agentName: "Carla Mendes", agentExtension: "2001", clientData: { fields: [] },
  attendanceConfig,
});

function geometry(display, id) {
  const out = x11(display, "xwininfo", ["-id", id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
}

async function waitGeometry(display, id, want, what, timeoutMs = 15000) {
  let last;
  await until(async () => {
    last = geometry(display, id);
    return Object.entries(want).every(([k, v]) => last[k] === v);
  }, what, timeoutMs, async () => `wanted ${JSON.stringify(want)}, last ${JSON.stringify(last)}`);
  return last;
}

const stages = [];
after(async () => {
  for (const s of stages) await s.stop();
});

// The program on its own display, with the main page's bridge at hand.
async function stage({ env = {}, xvfb = {}, profile = trustingProfile() } = {}) {
  const x = await startXvfb(xvfb);
  const hold = await holdDisplay(x.display);
  const app = await Quorvane.start({ display: x.display, profile, env });
  const s = {
    display: x.display,
    app,
    async stop() {
      main?.page.close();
      await app.stop();
      hold.stop();
      x.stop();
    },
  };
  stages.push(s);
  const main = new PageView(await app.page("index.html"), "main window");
  await until(() => main.eval("!!window.__quorvaneBridge && document.readyState === 'complete'"), "the main page");
  s.invoke = (cmd, args = {}) => main.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  s.mainId = await until(async () => findWindow(x.display, MAIN_TITLE)[0], "the main window");
  s.main = main;
  s.findRecord = () => until(async () => findWindow(x.display, RECORD_TITLE)[0], "the record window");
  s.closeRecord = async () => {
    await s.invoke("close_attendance_window");
    await until(async () => !findWindow(x.display, RECORD_TITLE).length, "the record window closed");
  };
  return s;
}

// Where a docked record window belongs beside the main window's outer [x, y, width].
const dockedBeside = ([mx, my, width]) => ({ x: mx + width + 8, y: my });

// Moves and sizes the main window's outer rectangle in physical pixels, as a window manager
// would, without waiting for the program.
async function moveMain(s, [mx, my, width]) {
  x11(s.display, "xdotool", ["windowsize", s.mainId, String(width), String(geometry(s.display, s.mainId).height)]);
  x11(s.display, "xdotool", ["windowmove", s.mainId, String(mx), String(my)]);
  await waitGeometry(s.display, s.mainId, { x: mx, y: my, width }, `the main window at ${mx},${my}, ${width} wide`);
}

// The main page re-docks the record window on each of its moves, as the attendance wiring
// does while docking is on.
async function followMoves(s) {
  await s.main.eval(`(async () => {
    const b = window.__quorvaneBridge;
    await b.invoke("event.listen", { event: "window://moved" });
    b.onEvent((name) => { if (name === "window://moved") void b.invoke("reposition_attendance_window"); });
    return true;
  })()`);
}

// The record page's own view of its window: logical inner size and scale.
async function recordView(s) {
  const page = new PageView(await connectPage(s.app.debugPort, "attendance.html"), "record window");
  try {
    await until(() => page.eval("!!window.__quorvaneBridge && document.readyState === 'complete'"), "the record page");
    const [inner, scale] = await Promise.all([page.eval("[innerWidth, innerHeight]"),
      page.eval('window.__quorvaneBridge.invoke("window.scale_factor")')]);
    return { inner, scale };
  } finally {
    page.page.close();
  }
}

// Follows the main window through `places` ([x, y, width], each with the scale of the screen the
// record lands on) and checks every docking: place, physical size at that scale, the page's
// logical 480 × 720, and the main window's place as the pages are told it. Misses are
// collected in `misses`, so one run shows them all.
async function followTable(s, places, misses, t) {
  for (const { main, scale } of places) {
    await moveMain(s, main);
    const want = { ...dockedBeside(main), width: Math.round(480 * scale), height: Math.round(720 * scale) };
    const got = await waitGeometry(s.display, s.recordId, want, `docked beside ${main}`, 5000).catch(() => geometry(s.display, s.recordId));
    const view = await until(async () => {
      const v = await recordView(s);
      return v.scale === scale && v.inner[0] === 480 && v.inner[1] === 720 ? v : null;
    }, "the record page at its logical size", 5000).catch(() => recordView(s));
    const told = await s.invoke("window.outer_position");
    const line = `main ${main[0]},${main[1]} width ${main[2]} → record ${got.x},${got.y} ${got.width}×${got.height}` +
      ` (wanted ${want.x},${want.y} ${want.width}×${want.height}); page ${view.inner.join("×")} at ${view.scale}`;
    t.diagnostic(line);
    const exact = Object.entries(want).every(([k, v]) => got[k] === v);
    if (!exact || view.scale !== scale || view.inner[0] !== 480 || view.inner[1] !== 720 || told.x !== main[0] || told.y !== main[1])
      misses.push(`${line}; main told ${told.x},${told.y}`);
  }
}

// The first docking of a new record window beside the main window at `main`.
async function showDocked(s, main, scale, misses, t) {
  await moveMain(s, main);
  assert.equal(await s.invoke("show_attendance_window", { session: record(`dock-${main.join("-")}`) }), null);
  s.recordId = await s.findRecord();
  const want = { ...dockedBeside(main), width: 480 * scale, height: 720 * scale };
  const got = await waitGeometry(s.display, s.recordId, want, `the first docking beside ${main}`, 5000)
    .catch(() => geometry(s.display, s.recordId));
  const line = `first show, main ${main.join(",")} → record ${got.x},${got.y} ${got.width}×${got.height}` +
    ` (wanted ${want.x},${want.y} ${want.width}×${want.height})`;
  t.diagnostic(line);
  if (!Object.entries(want).every(([k, v]) => got[k] === v)) misses.push(line);
}

// Eight main-window places whose outer x falls on every remainder of the 125 and 150 % grids.
const shifted = (x, y, width) => Array.from({ length: 8 }, (_, i) => [x + 7 * i, y + i, width + (i % 2)]);

// Moves of one physical pixel, some of which keep the main window's logical place: 302 and 303
// are both 242 at 125 %; 301 and 302, and 304,52 and 305,53, are both 201 and 203,35 at 150 %.
const onePixelSteps = (width) => [[302, 60], [303, 60], [301, 61], [302, 61], [304, 52], [305, 53]]
  .map(([x, y]) => [x, y, width]);

test("docked exactly at 100, 125 and 150 % display scale, when created and wherever the main window goes", async (t) => {
  const misses = [];
  // [scale, the main window's outer x, y and width in physical pixels]; the last is the main
  // window's 440 logical pixels at 150 %, whose record goes to 968, 150.
  for (const [scale, main] of [[1, [300, 150, 440]], [1.25, [300, 150, 550]], [1.5, [300, 150, 660]]]) {
    const s = await stage({ env: { QT_SCALE_FACTOR: String(scale) }, xvfb: { size: "2400x1300" } });
    assert.equal(await s.invoke("window.scale_factor"), scale);
    await showDocked(s, main, scale, misses, t);
    await followMoves(s);
    await followTable(s, [...shifted(301, 50, main[2]), ...onePixelSteps(main[2])].map((m) => ({ main: m, scale })),
      misses, t);
    await s.stop();
    stages.splice(stages.indexOf(s), 1);
  }
  assert.deepEqual(misses, []);
});

test("across two screens of different scale the record window docks exactly and keeps its logical size", async (t) => {
  // Screen A (left) at 100 %, screen B (right) at 150 %, side by side in one X screen.
  const s = await stage({
    env: { QT_SCREEN_SCALE_FACTORS: "A=1;B=1.5" },
    xvfb: {
      size: "2560x900",
      monitors: [{ name: "A", x: 0, y: 0, width: 1280, height: 900 }, { name: "B", x: 1280, y: 0, width: 1280, height: 900 }],
    },
  });
  const misses = [];
  // The main window on B: its place and scale as the pages are told them.
  await moveMain(s, [1311, 151, 600]);
  assert.equal(await until(async () => (await s.invoke("window.scale_factor")) === 1.5, "the main window on B"), true);
  const told = [await s.invoke("window.outer_position"), await s.invoke("window.outer_size")];
  if (told[0].x !== 1311 || told[0].y !== 151 || told[1].width !== 600) misses.push(`main on B told ${JSON.stringify(told)}`);
  // A new record window beside it, on B.
  await showDocked(s, [1311, 151, 600], 1.5, misses, t);
  await followMoves(s);
  // [main x, y, width] → the scale of the screen the record then is on: the one holding its
  // middle, else the one it was on.
  await followTable(s, [
    { main: [1340, 31, 601], scale: 1.5 }, // both on B
    { main: [301, 150, 440], scale: 1 }, // both on A
    { main: [302, 151, 441], scale: 1 },
    { main: [701, 52, 440], scale: 1.5 }, // the record across the edge, its middle on B
    { main: [1500, 53, 601], scale: 1.5 },
    { main: [1700, 53, 601], scale: 1.5 }, // one physical pixel at a time on B
    { main: [1701, 53, 601], scale: 1.5 },
    { main: [1702, 53, 601], scale: 1.5 },
    { main: [1702, 52, 601], scale: 1.5 },
    { main: [2031, 55, 600], scale: 1.5 }, // the record off every screen to the right: still B
    { main: [451, 54, 441], scale: 1 }, // the record across the edge, its middle on A
    { main: [40, 56, 443], scale: 1 },
  ], misses, t);
  await s.closeRecord();
  assert.deepEqual(misses, []);
});

// One program for the last five tests, in order.
let last;

test("a saved maximised state does not open the record window maximised", async () => {
  // An earlier run saved the record window maximised and larger than its own size.
  const profile = trustingProfile();
  mkdirSync(join(profile.localAppData, "Quorvane"), { recursive: true });
  writeFileSync(join(profile.localAppData, "Quorvane", ".window-state.json"), JSON.stringify({
    attendance: { width: 600, height: 800, x: 5, y: 5, maximized: true, visible: true, decorated: false, fullscreen: false },
  }));
  const s = (last = await stage({ profile }));
  await moveMain(s, [100, 40, 440]);
  assert.equal(await s.invoke("show_attendance_window", { session: record("max-1") }), null);
  const rec = await s.findRecord();
  await waitGeometry(s.display, rec, { x: 548, y: 40, width: 480, height: 720 }, "the record window at its own size, docked");
  assert.doesNotMatch(x11(s.display, "xprop", ["-id", rec, "_NET_WM_STATE"]), /MAXIMIZED|FULLSCREEN/);
});

test("a record with docking off leaves the window where it is; reposition, or a record without the setting, docks it", async () => {
  const s = last;
  const rec = await s.findRecord();
  await moveMain(s, [150, 60, 440]);
  const parkRecord = async () => {
    x11(s.display, "xdotool", ["windowmove", rec, "20", "30"]);
    await waitGeometry(s.display, rec, { x: 20, y: 30 }, "the record window put aside");
  };
  await parkRecord();
  assert.equal(await s.invoke("show_attendance_window", { session: record("off-1", { docked: false }) }), null);
  assert.deepEqual(geometry(s.display, rec), { x: 20, y: 30, width: 480, height: 720 });
  // Reposition docks whatever the record said.
  assert.equal(await s.invoke("reposition_attendance_window"), null);
  await waitGeometry(s.display, rec, dockedBeside([150, 60, 440]), "docked on request");
  for (const attendanceConfig of [null, {}]) {
    await parkRecord();
    assert.equal(await s.invoke("show_attendance_window", { session: record("unset-1", attendanceConfig) }), null);
    await waitGeometry(s.display, rec, dockedBeside([150, 60, 440]), `docked with ${JSON.stringify(attendanceConfig)}`);
  }
});

test("docked beside the frame a window manager announces; a frame no window manager draws is not taken", async () => {
  const s = last;
  const rec = await s.findRecord();
  await moveMain(s, [150, 60, 440]);
  const announce = (extents) =>
    x11(s.display, "xprop", ["-id", s.mainId, "-f", "_NET_FRAME_EXTENTS", "32c", "-set", "_NET_FRAME_EXTENTS", extents]);
  try {
    // _NET_FRAME_EXTENTS (left, right, top, bottom) → the main window's outer x, y and width.
    for (const [extents, outer] of [
      ["4,4,28,4", [146, 32, 448]],
      ["2147483648,0,0,0", [150, 60, 440]], // past what a signed 32-bit number holds
      ["0,4294967295,0,0", [150, 60, 440]], // -1 read as signed
      ["4,4,4294967268,4", [150, 60, 440]], // -28 read as signed
      ["0,0,0,100000", [150, 60, 440]],
      ["0,0,0,0", [150, 60, 440]],
    ]) {
      announce(extents);
      await until(async () => {
        const told = await s.invoke("window.outer_position");
        return told.x === outer[0] && told.y === outer[1];
      }, `the main window's outer place with the frame ${extents}`, 5000, async () =>
        JSON.stringify([await s.invoke("window.outer_position"), await s.invoke("window.outer_size")]));
      assert.equal((await s.invoke("window.outer_size")).width, outer[2], `the outer width with the frame ${extents}`);
      assert.equal(await s.invoke("reposition_attendance_window"), null);
      await waitGeometry(s.display, rec, dockedBeside(outer), `docked beside the frame ${extents}`, 5000);
    }
  } finally {
    x11(s.display, "xprop", ["-id", s.mainId, "-remove", "_NET_FRAME_EXTENTS"]);
  }
});

test("with the main window hidden, as in the tray, closing the record window leaves the program running", async () => {
  const s = last;
  await s.findRecord();
  assert.equal(await s.invoke("hide_window"), null);
  await until(async () => !findWindow(s.display, MAIN_TITLE).length, "the main window hidden");
  await s.closeRecord();
  // A round trip through the program after the window went: it is still there.
  assert.equal(await s.invoke("window.is_visible"), false);
  assert.equal(s.app.proc.exitCode, null);
  assert.equal(await s.invoke("show_window"), null);
  await until(async () => findWindow(s.display, MAIN_TITLE).length, "the main window back");
});

test("with the main window closed, the record window keeps the program until it closes; then it ends with 0", async () => {
  const s = last;
  assert.equal(await s.invoke("show_attendance_window", { session: record("last-1") }), null);
  await s.findRecord();
  // No tray here: closing the main window ends it, not the program while the record is open.
  void s.invoke("window.close").catch(() => {});
  await until(async () => !findWindow(s.display, MAIN_TITLE).length, "the main window closed");
  const page = await connectPage(s.app.debugPort, "attendance.html");
  try {
    assert.equal(s.app.proc.exitCode, null);
    // On a loaded machine the page may still be loading: its bridge first, or the close is lost.
    await page.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
    void page.eval('window.__quorvaneBridge.invoke("close_attendance_window")').catch(() => {});
    assert.deepEqual(await s.app.waitExit(15000), { code: 0, signal: null });
  } finally {
    page.close();
  }
});
