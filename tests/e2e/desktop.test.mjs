// The program installed into a prefix of its own: the desktop entry claims the link scheme, and a
// link opened through the desktop's own opener reaches the running program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { findWindow } from "./lib/x11.mjs";
import { makeProfile } from "./lib/quorvane.mjs";
import { startWithTray, hideToTray, mainTitlePattern } from "./lib/main-window.mjs";
import { until } from "./lib/wait.mjs";

const here = new URL(".", import.meta.url).pathname;
const repo = join(here, "../..");
const prefix = mkdtempSync(join(tmpdir(), "quorvane-prefix-"));
execFileSync("cmake", ["--install", join(repo, "build"), "--prefix", prefix], { stdio: "ignore" });
const installed = join(prefix, "bin/quorvane");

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
  assert.equal(entry.match(/^Exec=(.*)$/m)[1], `${installed} %u`);
  assert.match(entry, /^Icon=quorvane$/m);
  readFileSync(join(prefix, "share/icons/hicolor/scalable/apps/quorvane.svg"));
  const answer = execFileSync("xdg-mime", ["query", "default", "x-scheme-handler/quorvane"], {
    env: desktopEnv(),
    encoding: "utf8",
  });
  assert.equal(answer.trim(), "quorvane.desktop");
});

test("xdg-open quorvane://open brings the hidden running window forward", async (t) => {
  const profile = makeProfile();
  const { x, app, stop } = await startWithTray({ profile, debug: false, program: installed });
  t.after(stop);
  await hideToTray(app, x.display);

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
  await until(() => findWindow(x.display, mainTitlePattern).length > 0, "window shown again", 10000);
  assert.equal(app.proc.exitCode, null, "the first instance keeps running");
  assert.equal(app.startupLog().split("setup() iniciado").length - 1, 1, "the opened link made no second window");
});
