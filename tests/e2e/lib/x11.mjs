// A private X server (and optional tray host) per test, so tests never share a desktop.
import { spawn, execFileSync } from "node:child_process";
import { once } from "node:events";
import { join } from "node:path";
import { repoRoot } from "./quorvane.mjs";
import { until } from "./wait.mjs";

// `monitors` ({ name, x, y, width, height }) splits the one screen into RandR monitors, which
// the program sees as screens of their own (each may then get its own scale).
export async function startXvfb({ size = "1280x900", monitors = [] } = {}) {
  // Monitors are server state, lost when the server resets as its last client leaves.
  const reset = monitors.length ? ["-noreset"] : [];
  const proc = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", `${size}x24`, ...reset, "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let buf = "";
  for await (const chunk of proc.stdout) {
    buf += chunk;
    if (buf.includes("\n")) break;
  }
  const display = `:${buf.trim()}`;
  for (const m of monitors) {
    // The millimetre sizes only give the monitors a plausible density.
    const geometry = `${m.width}/${Math.round(m.width / 3.78)}x${m.height}/${Math.round(m.height / 3.78)}+${m.x}+${m.y}`;
    x11(display, "xrandr", ["--setmonitor", m.name, geometry, m === monitors[0] ? "screen" : "none"]);
  }
  return {
    display,
    stop() {
      proc.kill("SIGTERM");
    },
  };
}

export async function startTrayer(display) {
  const proc = spawn(
    "trayer",
    ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--height", "32",
     "--transparent", "false", "--tint", "0x336699"],
    { env: { ...process.env, DISPLAY: display }, stdio: "ignore" },
  );
  const stop = () => proc.kill("SIGTERM");
  // The tray is there once its host owns the tray selection of the screen.
  const owner = () => x11(display, join(repoRoot, "build/x11_selection_owner"), ["_NET_SYSTEM_TRAY_S0"]).trim();
  try {
    await until(() => proc.exitCode === null && owner() !== "0x0", "the tray host to own the tray selection", 15000,
      async () => (proc.exitCode !== null ? `trayer ended with ${proc.exitCode}` : ""));
  } catch (err) {
    stop();
    throw err;
  }
  return { stop };
}

export function x11(display, cmd, args) {
  return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
}

export function findWindow(display, name) {
  try {
    return x11(display, "xdotool", ["search", "--onlyvisible", "--name", name]).trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// Xvfb resets when its last client leaves, and after a reset new clients can hang while
// connecting (or are refused for a moment); one client held open for a whole file keeps it
// from resetting between program starts, as the other clients of a desktop do.
export async function holdDisplay(display) {
  const proc = spawn("xprop", ["-root", "-spy", "_NET_ACTIVE_WINDOW"], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "pipe"] });
  await new Promise((resolve, reject) => {
    proc.stdout.once("data", resolve);
    proc.stderr.once("data", resolve);
    proc.once("exit", () => reject(new Error("the X client holder ended")));
  });
  return { stop: () => proc.kill() };
}
