// An unlocked Secret Service keyring (gnome-keyring) on the current session bus, with its
// files in a throw-away home, so the shell's credential store works as on a desktop.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const execFileP = promisify(execFile);

export async function startKeyring() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("run under dbus-run-session");
  const home = mkdtempSync(join(tmpdir(), "quorvane-keyring-"));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") };
  const proc = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  proc.stdin.end("quorvane-test");
  // First wait for it to own the bus name, asking without D-Bus activation: a client call made
  // earlier would start a second, locked keyring that asks for a password on the display.
  const deadline = Date.now() + 15000;
  while (!(await ownsSecretsName())) {
    if (proc.exitCode !== null || Date.now() > deadline) throw new Error(`keyring did not start\n${stderr}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  for (;;) {
    try {
      await secret.store("probe", "ready");
      if ((await secret.lookup("probe")) === "ready") break;
    } catch {
      /* not up yet */
    }
    if (Date.now() > deadline) throw new Error(`keyring did not start\n${stderr}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  await secret.clear("probe");
  return {
    stop: () => {
      if (proc.exitCode === null) proc.kill("SIGTERM");
    },
  };
}

async function ownsSecretsName() {
  try {
    const { stdout } = await execFileP("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"]);
    return /boolean true/.test(stdout);
  } catch {
    return false;
  }
}

// Entries as the shell's credential store writes them (service = the application identifier).
export const SERVICE = "com.ombrisel.quorvane";

export const secret = {
  async lookup(key, service = SERVICE) {
    try {
      const { stdout } = await execFileP("secret-tool", ["lookup", "server", service, "user", key]);
      return stdout;
    } catch {
      return null;
    }
  },
  async store(key, value, service = SERVICE) {
    await new Promise((resolve, reject) => {
      const p = spawn("secret-tool", ["store", "--label", key, "server", service, "user", key], { stdio: ["pipe", "ignore", "pipe"] });
      p.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store: ${code}`))));
      p.stdin.end(value);
    });
  },
  async clear(key, service = SERVICE) {
    await execFileP("secret-tool", ["clear", "server", service, "user", key]).catch(() => undefined);
  },
};
