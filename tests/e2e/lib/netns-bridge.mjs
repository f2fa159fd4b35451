// Runs inside a network namespace of its own that has only the loopback interface (started
// through `unshare -n`): brings the loopback up, forwards the given loopback ports to Unix
// sockets served from outside, serves the program's debugging port on a Unix socket, starts an
// X server of its own in here, then runs the program on it and ends with it.
//   node netns-bridge.mjs '{"dir": "...", "ports": [443, ...], "debugPort": 9222}' PROGRAM [ARGS...]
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
// The display is served in here, not relayed from a shared one: a relayed X connection is only as
// sound as the relaying processes under load, and on a shared display the window's id is one a
// window of an earlier program had, so a close request meant for that one can reach this one.
// The program finds the server by its socket in the abstract namespace, which belongs to this
// network namespace. No reset when a client leaves: the program's own check of the display is one.
// Ended with this process even when it is killed outright.
const xvfb = spawn("setpriv", ["--pdeathsig", "SIGTERM", "--", "Xvfb", "-displayfd", "1", "-screen", "0", "1280x900x24", "-noreset", "-nolisten", "tcp"], {
  stdio: ["ignore", "pipe", "inherit"],
});
let number = "";
for await (const chunk of xvfb.stdout) {
  number += chunk;
  if (number.includes("\n")) break;
}
if (!/^\d+\n/.test(number)) {
  console.error(`Xvfb gave no display: ${JSON.stringify(number)}`);
  process.exit(1);
}
const display = `:${number.trim()}`;

const child = spawn(program, args, { stdio: "inherit", env: { ...process.env, DISPLAY: display } });
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => child.kill(signal));
child.on("exit", (code) => {
  xvfb.kill("SIGTERM");
  process.exit(code ?? 1);
});
