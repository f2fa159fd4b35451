// The program on a machine whose only network interface is the loopback: it runs in a network
// namespace of its own (lib/netns-bridge.mjs), on an X display of its own there, and reaches the
// stand-in PBX, and the test reaches its debugging port, through Unix sockets. WebRTC ignores the loopback interface, so the
// program's calls find no local address, as on a computer without a usable network.
import { mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binary, freePort, Quorvane } from "./quorvane.mjs";
import { AppWindow, trustingProfile, until } from "./app-window.mjs";

const bridgeScript = join(import.meta.dirname, "netns-bridge.mjs");

function serve(server, ...where) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(...where, resolve);
  });
}

function relay(connectTo) {
  return net.createServer((c) => {
    const other = connectTo();
    c.pipe(other).pipe(c);
    c.on("error", () => other.destroy());
    other.on("error", () => c.destroy());
  });
}

// `ports`: the loopback ports of `host` the program needs (the PBX's HTTPS and SIP ports).
export async function startLoopbackOnly({ host, ports, env = {}, profile = trustingProfile() }) {
  const dir = mkdtempSync(join(tmpdir(), "quorvane-netns-"));
  const servers = [];
  for (const port of ports) {
    const server = relay(() => net.connect(port, host));
    await serve(server, join(dir, `port-${port}.sock`));
    servers.push(server);
  }
  // The same port number on both sides: inside, the program's; outside, the relay to it.
  const debugPort = await freePort();
  const debug = relay(() => net.connect(join(dir, "debug.sock")));
  await serve(debug, debugPort, "127.0.0.1");
  servers.push(debug);

  const spec = JSON.stringify({ dir, ports, debugPort });
  const app = new Quorvane({
    profile,
    debugPort,
    env,
    program: "unshare",
    args: ["-n", "--", process.execPath, bridgeScript, spec, binary],
  });
  AppWindow.track(app);
  app.exited.then(() => {
    for (const s of servers) s.close();
    rmSync(dir, { recursive: true, force: true });
  });
  const win = new AppWindow(app, profile);
  try {
    win.page = await app.page("index.html");
  } catch (err) {
    throw new Error(`${err.message}\n${app.startupLog()}\n${app.stderr.slice(-3000)}`);
  }
  await until(() => win.eval("!!document.querySelector('.qv-shell')"), "the application", 30000, win.why);
  return win;
}
