// The main window as the desktop sees it: found by its title, closed by the window manager,
// hidden to a tray host.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { startXvfb, startTrayer, findWindow } from "./x11.mjs";
import { Quorvane, repoRoot } from "./quorvane.mjs";
import { projectVersion } from "../../../scripts/project-version.mjs";
import { until } from "./wait.mjs";

// The main window's title, "Quorvane v" and the project version, as an anchored pattern.
export const mainTitlePattern = `^Quorvane v${projectVersion().replaceAll(".", "\\.")}$`;

// Activates the demo company's device with CODE on the activation screen, then waits for "Online".
export async function activate(view, code) {
  await view.waitText("Ativação do ramal");
  await view.type("input[placeholder='nome-da-empresa']", "demo");
  await view.type("input[placeholder='XXX-XXXX']", code);
  await view.click("Ativar Quorvane");
  await view.waitOnline();
}

// The main window once it is on screen (findWindow lists viewable windows only).
export async function mainWindowId(display) {
  let ids = [];
  await until(() => (ids = findWindow(display, mainTitlePattern)).length > 0, "main window", 20000);
  return ids[0];
}

// The window manager's close request. The helper waits until the X server has
// handled it, so it cannot be dropped on the way.
export function closeFromSystem(display, id) {
  execFileSync(join(repoRoot, "build/x11_close"), [id], { env: { ...process.env, DISPLAY: display } });
}

// A display of its own with a tray host, and the program started on it with its icon in the
// tray. `stop` ends all three.
export async function startWithTray(opts = {}) {
  const x = await startXvfb();
  const tray = await startTrayer(x.display);
  const app = await Quorvane.start({ ...opts, display: x.display });
  const stop = async () => {
    await app.stop();
    tray.stop();
    x.stop();
  };
  try {
    await app.waitForLog("Bandeja do sistema activa.");
  } catch (err) {
    await stop();
    throw err;
  }
  return { x, tray, app, stop };
}

// Closes the main window from the window manager; with the tray active it only hides.
export async function hideToTray(app, display) {
  closeFromSystem(display, await mainWindowId(display));
  await app.waitForLog("Fechar main → minimizar para bandeja.");
  await until(() => findWindow(display, mainTitlePattern).length === 0, "window hidden", 10000);
}
