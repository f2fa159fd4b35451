// The demo run, scripts/run.sh, as a newcomer uses it: on a machine without a desktop and
// without a sound card it makes a virtual display of the chosen number, adds a synthetic
// microphone, and keeps the stand-in PBX, the keyring and its D-Bus session up while the program
// restarts itself; the next run restores the enrolment without a code; a display number already
// taken is reported with the X server's own words.
// Run: tests/pbx/netns-run.sh dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/run-script.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CONTROL_URL } from "../pbx/lib/client.mjs";
import { until, PageView, trustingProfile } from "./lib/app-window.mjs";
import { connectPage } from "./lib/cdp.mjs";
import { closeFromSystem, mainWindowId } from "./lib/main-window.mjs";
import { alive, endProcess, freePort, processOf, repoRoot } from "./lib/quorvane.mjs";
import { holdDisplay, startXvfb } from "./lib/x11.mjs";

const runScript = join(repoRoot, "scripts/run.sh");
const standInUp = () => fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false);

let runDir, profile, xvfb, holder;
const started = new Set();

// run.sh with the environment of a user without a desktop (or with `display`) and without a
// session bus: its output, its end, and the page of the program it runs.
function demo({ display = null, env = {} } = {}) {
  const base = { ...process.env };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PBX_RUN_DIR", "QTWEBENGINE_CHROMIUM_FLAGS"]) delete base[name];
  const proc = spawn(runScript, [], {
    env: {
      ...base,
      ...(display ? { DISPLAY: display } : {}),
      QUORVANE_RUN_DIR: runDir,
      HOME: profile.home,
      LOCALAPPDATA: profile.localAppData,
      XDG_RUNTIME_DIR: profile.runtime,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  started.add(proc);
  const run = { proc, output: "" };
  proc.stdout.on("data", (d) => (run.output += d));
  proc.stderr.on("data", (d) => (run.output += d));
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  // Its exit code, once it ends (allowing for the build it starts with).
  run.ended = (ms = 300000) => {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`run.sh did not end\n${run.output.slice(-3000)}`)), ms);
    });
    return Promise.race([exited, late]).finally(() => clearTimeout(timer));
  };
  return run;
}

// The program's main page once it is up (the build comes first: allow for it).
async function mainPage(port, run) {
  let page;
  await until(async () => (page = await connectPage(port, "index.html", 2000).catch(() => null)), "the program's page", 300000,
    async () => run.output.slice(-3000));
  const view = new PageView(page, "main window", async () => `\n--- run.sh:\n${run.output.slice(-2000)}`);
  await until(() => view.eval("!!document.querySelector('.qv-shell')"), "the application", 60000, view.why);
  return view;
}

const headerState = (view) => view.eval("document.querySelector('.qv-agent-header__status-label')?.textContent ?? null");
const waitOnline = (view) => until(async () => (await headerState(view)) === "Online", "the header's Online", 60000, view.why);

const programPid = () => processOf(profile);

// A display number nobody on this machine holds.
function freeDisplay() {
  for (let n = 150; n < 400; n++) if (!existsSync(`/tmp/.X${n}-lock`)) return `:${n}`;
  throw new Error("no free display number");
}

before(async () => {
  assert.equal(process.env.PBX_WITH_HOSTS, "1", "run inside tests/pbx/with-hosts.sh");
  assert.equal(await standInUp(), false, "no stand-in running: run.sh starts its own");
  runDir = mkdtempSync(join(tmpdir(), "quorvane-demo-"));
  profile = trustingProfile();
  xvfb = await startXvfb();
  holder = await holdDisplay(xvfb.display);
});

after(async () => {
  const pid = programPid();
  if (pid) await endProcess(pid);
  for (const proc of started) if (proc.exitCode === null) process.kill(-proc.pid, "SIGTERM");
  holder?.stop();
  xvfb?.stop();
});

test("without a desktop or a sound card: a virtual display of the chosen number and a synthetic microphone; a restart keeps the stand-in and the keyring", async () => {
  const display = freeDisplay();
  const port = await freePort();
  const run = demo({ env: { QUORVANE_DISPLAY: display, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` } });
  let view = await mainPage(port, run);
  assert.match(run.output, new RegExp(`virtual display ${display}`));
  assert.match(run.output, /x11vnc -display/);
  assert.match(run.output, /No sound capture device found: a synthetic microphone stands in\./);
  assert.ok(await mainWindowId(display), `the window is on ${display}`);

  await view.waitText("Ativação do ramal");
  await view.type("input[placeholder='nome-da-empresa']", "demo");
  await view.type("input[placeholder='XXX-XXXX']", "DEM-1001");
  await view.click("Ativar Quorvane");
  await waitOnline(view);

  // The program restarts itself, as after an update's "Reiniciar".
  const first = programPid();
  view.eval("window.__quorvaneBridge.invoke('process.restart', {})").catch(() => {});
  await until(async () => !alive(first), "the first process to end", 20000);
  view.page.close();
  view = await mainPage(port, run);
  // Restored with its token from the keyring, and registered through the stand-in.
  await waitOnline(view);
  assert.equal(run.proc.exitCode, null, "run.sh still runs");

  // Closing the window ends the program and then the run, with everything it started.
  closeFromSystem(display, await mainWindowId(display));
  assert.equal(await run.ended(30000), 0, run.output.slice(-2000));
  view.page.close();
  assert.equal(await standInUp(), false, "the stand-in stopped");
  await until(async () => !existsSync(`/tmp/.X${display.slice(1)}-lock`), "the virtual display to stop", 10000);
});

test("the next run, on a desktop (a display given) without a sound card, restores the enrolment without a code, and builds nothing", async () => {
  const port = await freePort();
  // Nothing changed since the last run: neither the pages nor the program are made again.
  const built = ["build/quorvane", "build/generated/embedded_assets.cpp", "apps/desktop/dist/index.html"].map((f) => [f, statSync(join(repoRoot, f)).mtimeMs]);
  const run = demo({ display: xvfb.display, env: { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` } });
  const view = await mainPage(port, run);
  assert.deepEqual(built.map(([f]) => [f, statSync(join(repoRoot, f)).mtimeMs]), built, run.output.slice(-2000));
  assert.match(run.output, /No sound capture device found: a synthetic microphone stands in\./);
  assert.doesNotMatch(run.output, /virtual display/);
  await waitOnline(view);
  assert.ok(!(await view.text()).includes("Ativação do ramal"));
  closeFromSystem(xvfb.display, await mainWindowId(xvfb.display));
  assert.equal(await run.ended(30000), 0, run.output.slice(-2000));
  view.page.close();
});

test("a display number already taken is reported with the X server's own words", async () => {
  const run = demo({ env: { QUORVANE_DISPLAY: xvfb.display } });
  assert.equal(await run.ended(), 1, run.output.slice(-2000));
  assert.match(run.output, new RegExp(`The virtual display ${xvfb.display} could not start`));
  assert.match(run.output, /Fatal server error/);
  assert.equal(await standInUp(), false);
});
