// Starts the real quorvane binary in a private profile and display.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "node:net";
import { connectPage } from "./cdp.mjs";
import { launchEnv } from "../../support/launch.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../../..");
export const binary = process.env.QUORVANE_BIN ?? join(repoRoot, "build/quorvane");

export async function freePort() {
  const srv = createServer();
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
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
    if (this.proc.exitCode === null) this.proc.kill("SIGKILL");
  }
}
