// The program installed into a prefix of its own: the desktop entry claims the link scheme, and a
// link opened through the desktop's own opener reaches the running program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startXvfb, startTrayer, findWindow } from "./lib/x11.mjs";

const here = new URL(".", import.meta.url).pathname;
const repo = join(here, "../..");
const prefix = mkdtempSync(join(tmpdir(), "quorvane-prefix-"));
execFileSync("cmake", ["--install", join(repo, "build"), "--prefix", prefix], { stdio: "ignore" });
process.env.QUORVANE_BIN = join(prefix, "bin/quorvane");
const { Quorvane, makeProfile } = await import("./lib/quorvane.mjs");

const title = "^Quorvane v1\\.0\\.95$";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(pred, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!(await pred())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Only our prefix is searched for entries and preferences: the machine's own never answer.
function desktopEnv(extra = {}) {
  const config = join(prefix, "config");
  mkdirSync(config, { recursive: true });
  return {
    ...process.env,
    XDG_DATA_HOME: join(prefix, "share"),
    XDG_DATA_DIRS: join(prefix, "share"),
    XDG_CONFIG_HOME: config,
    XDG_CONFIG_DIRS: config,
    XDG_CURRENT_DESKTOP: "",
    DE: "",
    BROWSER: "false",
    ...extra,
  };
}

test("install lays out the executable, the icon and an entry that claims quorvane links", () => {
  const entry = readFileSync(join(prefix, "share/applications/quorvane.desktop"), "utf8");
  assert.match(entry, /^MimeType=x-scheme-handler\/quorvane;$/m);
  assert.equal(entry.match(/^Exec=(.*)$/m)[1], `${join(prefix, "bin/quorvane")} %u`);
  assert.match(entry, /^Icon=quorvane$/m);
  readFileSync(join(prefix, "share/icons/hicolor/scalable/apps/quorvane.svg"));
  const answer = execFileSync("xdg-mime", ["query", "default", "x-scheme-handler/quorvane"], {
    env: desktopEnv(),
    encoding: "utf8",
  });
  assert.equal(answer.trim(), "quorvane.desktop");
});

test("xdg-open quorvane://open brings the hidden running window forward", async (t) => {
  const x = await startXvfb();
  const tray = await startTrayer(x.display);
  const profile = makeProfile();
  const app = await Quorvane.start({ display: x.display, profile, debug: false });
  t.after(async () => {
    await app.stop();
    tray.stop();
    x.stop();
  });
  await app.waitForLog("Bandeja do sistema activa.");
  let ids = [];
  await waitFor(() => (ids = findWindow(x.display, title)).length > 0, 20000, "main window");
  execFileSync(join(repo, "build/x11_close"), [ids[0]], { env: { ...process.env, DISPLAY: x.display } });
  await app.waitForLog("Fechar main → minimizar para bandeja.");
  await waitFor(() => findWindow(x.display, title).length === 0, 10000, "window hidden");

  execFileSync("xdg-open", ["quorvane://open"], {
    env: desktopEnv({
      DISPLAY: x.display,
      HOME: profile.home,
      LOCALAPPDATA: profile.localAppData,
      XDG_RUNTIME_DIR: profile.runtime,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
    }),
    stdio: "ignore",
    timeout: 60000,
  });
  await app.waitForLog("Segunda instância detectada — a focar janela existente.");
  await waitFor(() => findWindow(x.display, title).length > 0, 10000, "window shown again");
  assert.equal(app.proc.exitCode, null, "the first instance keeps running");
  assert.equal(app.startupLog().split("setup() iniciado").length - 1, 1, "the opened link made no second window");
});
