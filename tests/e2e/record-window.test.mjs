// The client-record window of the real binary as the window system sees it (xwininfo, xprop):
// docked 8 physical pixels right of the main window's outer edge, tops aligned, at display
// scales of 100, 125 and 150 % and on two screens of different scale, both when the window is
// created and when it is docked again; the main window's outer geometry as the pages are told
// it; a saved maximised state that must not open it maximised; and the program's life around
// its closing (kept with the main window in the tray, ended with the main window gone).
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

const record = (callId) => ({
  sessionVersion: Date.now(), callId, linkedId: `L-${callId}`, callerNumber: "11987654321", queueName: "Vendas",
  campaignId: "camp-vendas", campaignName: "Vendas Ativas", bridgedAt: new Date().toISOString(), tenantSlug: "demo",
  agentId: "ag-9001", agentName: "Carla Mendes", agentExtension: "2001", clientData: { fields: [] },
  attendanceConfig: { docked: true },
});

function geometry(display, id) {
  const out = x11(display, "xwininfo", ["-id", id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
}

async function waitGeometry(display, id, want, what) {
  let last;
  await until(async () => {
    last = geometry(display, id);
    return Object.entries(want).every(([k, v]) => last[k] === v);
  }, what, 15000, async () => `wanted ${JSON.stringify(want)}, last ${JSON.stringify(last)}`);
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
  // Places the main window's outer rectangle in physical pixels, as a window manager would.
  s.placeMain = async ([mx, my, width]) => {
    const { height } = geometry(x.display, s.mainId);
    x11(x.display, "xdotool", ["windowsize", s.mainId, String(width), String(height)]);
    x11(x.display, "xdotool", ["windowmove", s.mainId, String(mx), String(my)]);
    await waitGeometry(x.display, s.mainId, { x: mx, y: my, width }, `the main window at ${mx},${my}, ${width} wide`);
    // The program has taken the new place once its pages are told the physical one.
    await until(async () => {
      const [pos, size] = [await s.invoke("window.outer_position"), await s.invoke("window.outer_size")];
      return pos.x === mx && pos.y === my && size.width === width;
    }, "the main window's place as the program reports it", 10000, async () =>
      JSON.stringify([await s.invoke("window.outer_position"), await s.invoke("window.outer_size")]));
  };
  s.recordId = () => until(async () => findWindow(x.display, RECORD_TITLE)[0], "the record window");
  s.closeRecord = async () => {
    await s.invoke("close_attendance_window");
    await until(async () => !findWindow(x.display, RECORD_TITLE).length, "the record window closed");
  };
  return s;
}

// One docking: a new record window (first docking), then a re-dock after the main window moved.
// `size` is the record window's physical size on the screen it lands on.
async function dockCase(s, { main, size, moved }, t) {
  const want = (m) => ({ x: m[0] + m[2] + 8, y: m[1] });
  await s.placeMain(main);
  assert.equal(await s.invoke("show_attendance_window", { session: record(`dock-${main.join("-")}`) }), null);
  const rec = await s.recordId();
  const first = await waitGeometry(s.display, rec, { ...want(main), width: size[0], height: size[1] }, `the first docking beside ${main}`);
  t.diagnostic(`main ${main[0]},${main[1]} width ${main[2]}: record lands at ${first.x},${first.y} (wanted ${want(main).x},${want(main).y})`);
  await s.placeMain(moved);
  assert.equal(await s.invoke("reposition_attendance_window"), null);
  await waitGeometry(s.display, rec, want(moved), `the re-dock beside ${moved}`);
  await s.closeRecord();
}

test("docked right at 100, 125 and 150 % display scale, when created and when docked again", async (t) => {
  // [scale, the main window's outer x, y and width in physical pixels]; the last is the Part's example.
  for (const [scale, main] of [[1, [300, 150, 440]], [1.25, [300, 150, 550]], [1.5, [300, 150, 660]]]) {
    const s = await stage({ env: { QT_SCALE_FACTOR: String(scale) } });
    assert.equal(await s.invoke("window.scale_factor"), scale);
    await dockCase(s, { main, size: [480 * scale, 720 * scale], moved: [60, 30, main[2]] }, t);
    await s.stop();
    stages.splice(stages.indexOf(s), 1);
  }
});

test("two screens of different scale: each window converts through its own screen", async (t) => {
  // Screen A (left) at 100 %, screen B (right) at 150 %, side by side in one X screen.
  const s = await stage({
    env: { QT_SCREEN_SCALE_FACTORS: "A=1;B=1.5" },
    xvfb: {
      size: "2560x900",
      monitors: [{ name: "A", x: 0, y: 0, width: 1280, height: 900 }, { name: "B", x: 1280, y: 0, width: 1280, height: 900 }],
    },
  });
  // The main window on B: its place and scale as the pages are told them.
  await s.placeMain([1310, 150, 600]);
  assert.equal(await s.invoke("window.scale_factor"), 1.5);
  assert.deepEqual(await s.invoke("window.outer_position"), { x: 1310, y: 150 });
  // Every main place is a whole logical pixel on its screen, so each docking can be exact.
  // [main x, y, width] → the record's physical size on the screen it lands on.
  const cases = [
    { main: [1310, 150, 600], size: [720, 1080], moved: [1340, 30, 600] }, // both on B
    { main: [300, 150, 440], size: [480, 720], moved: [60, 30, 440] }, // both on A
    // Docked across the edge: the record's middle lies on B, so B's scale places it.
    { main: [700, 150, 440], size: [720, 1080], moved: [703, 60, 440] },
    // The main window on B, the record off every screen to the right: still at B's scale.
    { main: [2030, 150, 600], size: [720, 1080], moved: [2060, 90, 600] },
  ];
  for (const c of cases) await dockCase(s, c, t);
});

// One program for the last three tests, in order.
let last;

test("a saved maximised state does not open the record window maximised", async () => {
  // An earlier run saved the record window maximised and larger than its own size.
  const profile = trustingProfile();
  mkdirSync(join(profile.localAppData, "Quorvane"), { recursive: true });
  writeFileSync(join(profile.localAppData, "Quorvane", ".window-state.json"), JSON.stringify({
    attendance: { width: 600, height: 800, x: 5, y: 5, maximized: true, visible: true, decorated: false, fullscreen: false },
  }));
  const s = (last = await stage({ profile }));
  await s.placeMain([100, 40, 440]);
  assert.equal(await s.invoke("show_attendance_window", { session: record("max-1") }), null);
  const rec = await s.recordId();
  await waitGeometry(s.display, rec, { x: 548, y: 40, width: 480, height: 720 }, "the record window at its own size, docked");
  assert.doesNotMatch(x11(s.display, "xprop", ["-id", rec, "_NET_WM_STATE"]), /MAXIMIZED|FULLSCREEN/);
});

test("with the main window hidden, as in the tray, closing the record window leaves the program running", async () => {
  const s = last;
  await s.recordId();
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
  await s.recordId();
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
