// The real binary under Xvfb: start-up log, window limits, single instance, tray and close rules.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { readFileSync, mkdirSync, writeFileSync, statSync, lstatSync, chmodSync, chownSync, symlinkSync, existsSync } from "node:fs";
import { startXvfb, x11, findWindow } from "./lib/x11.mjs";
import { Quorvane, makeProfile } from "./lib/quorvane.mjs";
import { projectVersion } from "../../scripts/project-version.mjs";
import { mainTitlePattern, mainWindowId, closeFromSystem, startWithTray, hideToTray } from "./lib/main-window.mjs";
import { until } from "./lib/wait.mjs";

const P = "[quorvane] ";

test("clean start logs every step in order and sets title and limits", async (t) => {
  const x = await startXvfb();
  const app = await Quorvane.start({ display: x.display });
  t.after(async () => {
    await app.stop();
    x.stop();
  });
  await app.waitForLog("Bandeja indisponível: ");
  const lines = app.logLines();
  assert.deepEqual(lines.slice(0, 7), [
    P + "Quorvane a arrancar...",
    P + "setup() iniciado",
    P + "Plugin updater registado.",
    P + "Janela main: limites 360–440 × 580–780 (default 400×720 no 1.º arranque)",
    P + "Janela principal mostrada.",
    P + "setup() concluído.",
    P + "A iniciar bandeja do sistema (adiado)...",
  ]);
  assert.match(lines[7], /^\[quorvane\] Bandeja indisponível: .+/);

  const id = await mainWindowId(x.display);
  assert.match(x11(x.display, "xprop", ["-id", id, "WM_NAME"]), new RegExp(`"${mainTitlePattern.slice(1, -1)}"`));
  const hints = x11(x.display, "xprop", ["-id", id, "WM_NORMAL_HINTS"]);
  assert.match(hints, /program specified minimum size: 360 by 580/);
  assert.match(hints, /program specified maximum size: 440 by 780/);
  // First start: the configured 800 × 600 clamped into the limits.
  const geo = x11(x.display, "xwininfo", ["-id", id]);
  assert.match(geo, /Width: 440/);
  assert.match(geo, /Height: 600/);
});

test("without a tray host, closing the main window quits", async (t) => {
  const x = await startXvfb();
  const app = await Quorvane.start({ display: x.display, debug: false });
  t.after(async () => {
    await app.stop();
    x.stop();
  });
  await app.waitForLog("Bandeja indisponível: ");
  closeFromSystem(x.display, await mainWindowId(x.display));
  const { code } = await app.waitExit();
  assert.equal(code, 0);
  const log = app.startupLog();
  assert.ok(log.includes(P + "Fechar main → sair (bandeja inactiva).\n"));
  assert.ok(log.includes(P + "Janela destruída.\n"));
});

test("with a tray host: close hides, a second start brings it back, Sair exits 0", async (t) => {
  const profile = makeProfile();
  const { x, app, stop } = await startWithTray({ profile, debug: false });
  t.after(stop);
  await hideToTray(app, x.display);
  assert.equal(app.proc.exitCode, null, "still running while hidden");

  const second = await Quorvane.start({ display: x.display, profile, debug: false });
  const { code } = await second.waitExit();
  assert.equal(code, 0);
  // Handed over before the web engine existed: the engine prints nothing in that process.
  assert.equal(second.stderr, P + "Quorvane a arrancar...\n");
  await app.waitForLog("Segunda instância detectada — a focar janela existente.");
  await mainWindowId(x.display);
  const log = app.startupLog();
  assert.equal(log.split(P + "Quorvane a arrancar...").length - 1, 2, "the second start logs its own start line");
  assert.equal(log.split("setup() iniciado").length - 1, 1, "the second start creates no window");

  // Quit through the tray menu: right-click the icon, then choose "Sair".
  const icon = findTrayIcon(x.display);
  x11(x.display, "xdotool", ["mousemove", String(icon.x), String(icon.y), "click", "3"]);
  let menu = [];
  await until(() => (menu = findPopupMenu(x.display)).length > 0, "tray menu", 20000);
  const m = geometry(x.display, menu[0]);
  // Entries: "Abrir Quorvane", separator, "Sair": the last entry sits at the bottom.
  x11(x.display, "xdotool", ["mousemove", String(m.x + 20), String(m.y + m.height - 12), "click", "1"]);
  const exit = await app.waitExit();
  assert.equal(exit.code, 0);
});

test("no display: exit 1 with both failure texts", async () => {
  const app = await Quorvane.start({ display: null, env: { DISPLAY: null, WAYLAND_DISPLAY: null, QT_QPA_PLATFORM: null }, debug: false });
  const { code } = await app.waitExit();
  assert.equal(code, 1);
  assert.match(app.startupLog(), /\[quorvane\] Falha fatal ao iniciar: cannot open display/);
  assert.match(app.stderr, /Erro ao iniciar Quorvane: cannot open display/);
});

function geometry(display, id) {
  const out = x11(display, "xwininfo", ["-id", id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
}

function quorvaneWindows(display) {
  const tree = x11(display, "xwininfo", ["-root", "-tree"]);
  return [...tree.matchAll(/(0x[0-9a-f]+) "([^"]*)": \("quorvane" "Quorvane"\) +(\d+)x(\d+)\+-?\d+\+-?\d+ +\+(-?\d+)\+(-?\d+)/g)].map(
    (m) => ({ id: m[1], name: m[2], w: +m[3], h: +m[4], x: +m[5], y: +m[6] }),
  );
}

function findTrayIcon(display) {
  // The icon is docked inside trayer's panel at the top right of the screen.
  const icon = quorvaneWindows(display).find((w) => w.w <= 32 && w.h <= 32 && w.y < 32);
  assert.ok(icon, "tray icon window");
  return { x: icon.x + Math.floor(icon.w / 2), y: icon.y + Math.floor(icon.h / 2) };
}

function findPopupMenu(display) {
  return quorvaneWindows(display)
    .filter((w) => w.name === "Quorvane" && w.w > 50 && w.h > 30 && w.h < 200)
    .map((w) => w.id);
}

test("fatal errors: main thread and configuration end with 101; the tray thread's ends only that thread", async (t) => {
  const x = await startXvfb();
  t.after(() => x.stop());
  // The switch holds a comma-separated list; the other names in it fail parts these starts never reach.
  for (const where of ["http-answer,main", "config,bridge-args"]) {
    const app = await Quorvane.start({ display: x.display, env: { QUORVANE_DIAG_FORCE_PANIC: where }, debug: false });
    const { code } = await app.waitExit(20000);
    assert.equal(code, 101, where);
    assert.match(app.startupLog(), /\[quorvane\] PANIC: .*\n?.*forced failure/, where);
  }
  const app = await Quorvane.start({ display: x.display, env: { QUORVANE_DIAG_FORCE_PANIC: "store-save:x.json,tray" } });
  t.after(() => app.stop());
  await app.waitForLog("PANIC: panicked on the tray thread:\nforced failure");
  const page = await app.page("index.html");
  assert.deepEqual(await page.eval(`window.__quorvaneBridge.invoke("app_version")`), { value: projectVersion() });
  page.close();
  assert.equal(app.proc.exitCode, null, "still running");
});

test("the main window comes back with the size and place it was closed with", async (t) => {
  const x = await startXvfb();
  t.after(() => x.stop());
  const profile = makeProfile();
  const first = await Quorvane.start({ display: x.display, profile, debug: false });
  await first.waitForLog("Bandeja indisponível: ");
  const id = await mainWindowId(x.display);
  x11(x.display, "xdotool", ["windowsize", id, "400", "700", "windowmove", id, "120", "80"]);
  await until(() => {
    const g = geometry(x.display, id);
    return g.width === 400 && g.height === 700;
  }, "resize applied", 5000);
  closeFromSystem(x.display, id);
  const exit = await first.waitExit();
  assert.equal(exit.code, 0);
  const saved = JSON.parse(readFileSync(join(profile.localAppData, "Quorvane", ".window-state.json"), "utf8"));
  assert.equal(saved.main.width, 400);
  assert.equal(saved.main.height, 700);

  const second = await Quorvane.start({ display: x.display, profile, debug: false });
  t.after(() => second.stop());
  const geo = geometry(x.display, await mainWindowId(x.display));
  assert.deepEqual([geo.width, geo.height, geo.x, geo.y], [400, 700, 120, 80]);
});

const uid = process.getuid();
const lockName = `com.ombrisel.quorvane-${uid}.lock`;

test("an instance lock that cannot be made is a failed start, not a second one", async (t) => {
  const x = await startXvfb();
  t.after(() => x.stop());
  const profile = makeProfile();
  mkdirSync(join(profile.runtime, lockName)); // something in the way of the lock file
  const app = await Quorvane.start({ display: x.display, profile, debug: false });
  const { code } = await app.waitExit();
  assert.equal(code, 1);
  assert.match(app.startupLog(), new RegExp(`\\[quorvane\\] Falha fatal ao iniciar: .*${lockName}`));
  assert.match(app.stderr, /Erro ao iniciar Quorvane: /);
});

test("without a usable runtime folder the key lives in a private folder of the user; others' folders are refused", async (t) => {
  const x = await startXvfb();
  t.after(() => x.stop());
  const fresh = makeProfile();
  const tmp = join(fresh.root, "tmp");
  mkdirSync(tmp);
  chmodSync(tmp, 0o1777);
  // A runtime folder others may enter is not used either.
  chmodSync(fresh.runtime, 0o755);
  const app = await Quorvane.start({ display: x.display, profile: fresh, env: { TMPDIR: tmp }, debug: false });
  t.after(() => app.stop());
  await app.waitForLog("setup() concluído.");
  const dir = join(tmp, `quorvane-${uid}`);
  const st = statSync(dir);
  assert.ok(st.isDirectory());
  assert.equal(st.mode & 0o777, 0o700);
  assert.equal(st.uid, uid);
  assert.ok(existsSync(join(dir, lockName)));
  assert.equal(existsSync(join(fresh.runtime, lockName)), false);
  await app.stop();

  const cases = {
    "open to others": (d) => { mkdirSync(d); chmodSync(d, 0o777); },
    "owned by another user": (d) => { mkdirSync(d, { mode: 0o700 }); chownSync(d, 65534, 65534); },
    "a link to a private folder": (d) => { const real = `${d}-real`; mkdirSync(real, { mode: 0o700 }); symlinkSync(real, d); },
    "a file": (d) => writeFileSync(d, ""),
  };
  for (const [name, make] of Object.entries(cases)) {
    const profile = makeProfile();
    const tmp = join(profile.root, "tmp");
    mkdirSync(tmp);
    make(join(tmp, `quorvane-${uid}`));
    const refused = await Quorvane.start({ display: null, profile, env: { TMPDIR: tmp, XDG_RUNTIME_DIR: null }, debug: false });
    const { code } = await refused.waitExit();
    assert.equal(code, 1, name);
    assert.match(refused.startupLog(), /\[quorvane\] Falha fatal ao iniciar: .*quorvane-\d+/, name);
    assert.equal(lstatSync(join(tmp, `quorvane-${uid}`)).isSymbolicLink(), name === "a link to a private folder", name);
  }
});

test("a hand-over the running instance never confirms is logged and ends non-zero", async (t) => {
  const x = await startXvfb();
  const profile = makeProfile();
  const first = await Quorvane.start({ display: x.display, profile, debug: false });
  t.after(async () => {
    first.proc.kill("SIGCONT");
    await first.stop();
    x.stop();
  });
  await first.waitForLog("setup() concluído.");
  first.proc.kill("SIGSTOP"); // alive and holding the key, but answering nothing
  const second = await Quorvane.start({ display: x.display, profile, debug: false });
  const { code } = await second.waitExit(30000);
  first.proc.kill("SIGCONT");
  assert.equal(code, 1);
  assert.match(second.startupLog(), /\[quorvane\] Não foi possível passar o arranque à instância em execução: .+/);
  assert.equal(first.proc.exitCode, null, "the running instance is left alone");

  const third = await Quorvane.start({ display: x.display, profile, debug: false });
  assert.equal((await third.waitExit()).code, 0);
  await first.waitForLog("Segunda instância detectada — a focar janela existente.");
});

test("tray: a left click shows the hidden window, a press or a double click does not; Abrir Quorvane; window commands", async (t) => {
  const { x, app, stop } = await startWithTray();
  t.after(stop);
  const page = await app.page("index.html");
  t.after(() => page.close());
  await page.waitFor("!!window.__quorvaneBridge");
  const invoke = (cmd) => page.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)})`);
  assert.deepEqual(await invoke("tray.is_active"), { value: true });
  await mainWindowId(x.display);
  const visible = () => findWindow(x.display, mainTitlePattern).length > 0;
  const xdo = (...args) => x11(x.display, "xdotool", args.map(String));
  let icon;
  await until(() => {
    try {
      icon = findTrayIcon(x.display);
      return true;
    } catch {
      return false;
    }
  }, "icon docked in the tray", 10000);

  // The right button opens the menu; by then every earlier pointer event was handled.
  async function menuAfterEarlierEvents() {
    xdo("mousemove", icon.x, icon.y, "click", "3");
    let menu = [];
    await until(() => (menu = findPopupMenu(x.display)).length > 0, "tray menu", 20000);
    return geometry(x.display, menu[0]);
  }
  async function closeMenu() {
    xdo("key", "Escape");
    await until(() => findPopupMenu(x.display).length === 0, "menu closed", 20000);
  }

  assert.deepEqual(await invoke("hide_window"), { value: null });
  await until(() => !visible(), "hidden by hide_window", 20000);

  // A left press that ends away from the icon is no click.
  xdo("mousemove", icon.x, icon.y, "mousedown", "1");
  xdo("mousemove", 300, 300, "mouseup", "1");
  await menuAfterEarlierEvents();
  assert.equal(visible(), false, "a press alone does not show the window");
  await closeMenu();

  // A double click: its first press (or click) does not show it either.
  xdo("mousemove", icon.x, icon.y, "click", "--repeat", "2", "--delay", "60", "1");
  await menuAfterEarlierEvents();
  assert.equal(visible(), false, "a double click does not show the window");
  await closeMenu();

  xdo("mousemove", icon.x, icon.y, "click", "1");
  await until(visible, "shown by a left click", 20000);

  await invoke("hide_window");
  await until(() => !visible(), "hidden again", 20000);
  const m = await menuAfterEarlierEvents();
  // Entries: "Abrir Quorvane", separator, "Sair": the first sits at the top.
  xdo("mousemove", m.x + 20, m.y + 12, "click", "1");
  await until(visible, "shown by Abrir Quorvane", 20000);

  assert.deepEqual(await invoke("minimize_window"), { value: null });
  await until(async () => (await invoke("window.is_minimized")).value === true, "minimized", 20000);
  assert.deepEqual(await invoke("show_window"), { value: null });
  await until(async () => (await invoke("window.is_minimized")).value === false && visible(), "shown again", 20000);
});

test("without a tray host the pages learn that the tray is not active", async (t) => {
  const x = await startXvfb();
  const app = await Quorvane.start({ display: x.display });
  t.after(async () => {
    await app.stop();
    x.stop();
  });
  await app.waitForLog("Bandeja indisponível: ");
  const page = await app.page("index.html");
  t.after(() => page.close());
  await page.waitFor("!!window.__quorvaneBridge");
  assert.deepEqual(await page.eval(`window.__quorvaneBridge.invoke("tray.is_active")`), { value: false });
});
