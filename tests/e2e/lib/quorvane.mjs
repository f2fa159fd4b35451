// Starts the real quorvane binary in a private profile and display.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "node:net";
import { connectPage } from "./cdp.mjs";
import { launchEnv } from "../../support/launch.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../../..");
export const binary = process.env.QUORVANE_BIN ?? join(repoRoot, "build/quorvane");

// A port for a program to listen on, free now. Nothing holds it between this check and the
// program's bind, so it is taken below the ephemeral range, where the kernel never hands one out
// by itself (to an outgoing connection or a listen on port 0), and never twice by this process.
const givenPorts = new Set();

export async function freePort() {
  let firstEphemeral = 32768;
  try {
    firstEphemeral = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || firstEphemeral;
  } catch {}
  const low = 20000;
  const high = Math.max(low + 1000, firstEphemeral);
  for (let i = 0; i < 100; i++) {
    const port = low + Math.floor(Math.random() * (high - low));
    if (givenPorts.has(port)) continue;
    const srv = createServer();
    const free = await new Promise((res) => {
      srv.once("error", () => res(false));
      srv.listen(port, "127.0.0.1", () => res(true));
    });
    if (!free) continue;
    await new Promise((r) => srv.close(r));
    givenPorts.add(port);
    return port;
  }
  throw new Error(`no free port in ${low}..${high}`);
}

export const alive = (pid) => existsSync(`/proc/${pid}`);

// The program started again by itself (a restart), found through the profile it runs with.
export function processOf(profile, program = binary) {
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (!readFileSync(`/proc/${d}/cmdline`, "utf8").startsWith(program)) continue;
      if (readFileSync(`/proc/${d}/environ`, "utf8").split("\0").includes(`LOCALAPPDATA=${profile.localAppData}`)) return Number(d);
    } catch {}
  }
  return null;
}

// Ends a process this test did not start itself (a restarted program) and waits until it is
// gone, so it holds no port or lock into what runs next.
export async function endProcess(pid, timeoutMs = 10000) {
  const gone = async (ms) => {
    const deadline = Date.now() + ms;
    while (alive(pid) && !/^\S+ \(.*\) Z/.test(statOf(pid))) {
      if (Date.now() > deadline) return false;
      await new Promise((r) => setTimeout(r, 50));
    }
    return true;
  };
  try {
    process.kill(pid, "SIGTERM");
  } catch {
    return;
  }
  if (await gone(timeoutMs)) return;
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    return;
  }
  if (!(await gone(5000))) throw new Error(`process ${pid} did not end`);
}

function statOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return "";
  }
}

export function makeProfile() {
  const root = mkdtempSync(join(tmpdir(), "quorvane-e2e-"));
  const dirs = { root, home: join(root, "home"), localAppData: join(root, "appdata"), runtime: join(root, "run") };
  for (const d of [dirs.home, dirs.localAppData, dirs.runtime]) mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

export class Quorvane {
  constructor({ display, profile = makeProfile(), env = {}, args = [], debugPort = null, program = binary }) {
    this.profile = profile;
    this.display = display;
    this.debugPort = debugPort;
    this.stderr = "";
    this.proc = spawn(program, args, { env: launchEnv({ display, profile, debugPort, extra: env }), stdio: ["ignore", "pipe", "pipe"] });
    this.proc.stderr.on("data", (d) => (this.stderr += d));
    this.proc.stdout.on("data", () => {});
    this.exited = new Promise((res) => this.proc.on("exit", (code, signal) => res({ code, signal })));
  }

  static async start(opts) {
    const debugPort = opts.debug === false ? null : await freePort();
    return new Quorvane({ ...opts, debugPort });
  }

  get logPath() {
    return join(this.profile.localAppData, "Quorvane", "startup.log");
  }

  startupLog() {
    return existsSync(this.logPath) ? readFileSync(this.logPath, "utf8") : "";
  }

  logLines() {
    return this.startupLog().split("\n").filter(Boolean);
  }

  async waitForLog(text, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    while (!this.startupLog().includes(text)) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for log "${text}"\n${this.startupLog()}\n${this.stderr}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async page(urlPart = "index.html") {
    return connectPage(this.debugPort, urlPart);
  }

  async waitExit(timeoutMs = 15000) {
    return Promise.race([
      this.exited,
      new Promise((_, rej) =>
        setTimeout(() => rej(new Error(`process did not exit\n${this.startupLog()}\n${this.stderr.slice(-2000)}`)), timeoutMs),
      ),
    ]);
  }

  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode) return;
    this.proc.kill("SIGTERM");
    await Promise.race([this.exited, new Promise((r) => setTimeout(r, 3000))]);
    if (this.proc.exitCode !== null || this.proc.signalCode) return;
    this.proc.kill("SIGKILL");
    // Gone before the next start: it holds the local endpoint's port until then.
    await this.waitExit(10000);
  }
}
