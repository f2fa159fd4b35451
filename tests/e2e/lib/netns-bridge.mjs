// Runs inside a network namespace of its own that has only the loopback interface (started
// through `unshare -n`): brings the loopback up, forwards the given loopback ports and the X
// display to Unix sockets served from outside, serves the program's debugging port on a Unix
// socket, then runs the program and ends with it.
//   node netns-bridge.mjs '{"dir": "...", "ports": [443, ...], "debugPort": 9222, "display": 3}' PROGRAM [ARGS...]
import { execFileSync, spawn } from "node:child_process";
import net from "node:net";
import { join } from "node:path";

const [specText, program, ...args] = process.argv.slice(2);
const spec = JSON.parse(specText);

const pipe = (a, b) => {
  a.pipe(b).pipe(a);
  a.on("error", () => b.destroy());
  b.on("error", () => a.destroy());
};
const listen = (server, ...where) =>
  new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(...where, resolve);
  });

execFileSync("ip", ["link", "set", "lo", "up"]);
for (const port of spec.ports) {
  await listen(net.createServer((c) => pipe(c, net.connect(join(spec.dir, `port-${port}.sock`)))), port, "127.0.0.1");
}
await listen(net.createServer((c) => pipe(c, net.connect(spec.debugPort, "127.0.0.1"))), join(spec.dir, "debug.sock"));
// The X server's socket in the abstract namespace, which belongs to the network namespace: the
// file under /tmp/.X11-unix is not to be trusted on a shared machine (another X server of the
// same number elsewhere may have taken it over).
await listen(net.createServer((c) => pipe(c, net.connect(join(spec.dir, "x11.sock")))), `\0/tmp/.X11-unix/X${spec.display}`);

const child = spawn(program, args, { stdio: "inherit" });
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => child.kill(signal));
child.on("exit", (code) => process.exit(code ?? 1));
