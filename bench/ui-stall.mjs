#!/usr/bin/env node
// How long large answers and arguments hold the program's GUI thread: while the page runs one
// large request, build/bench_ui_ping pings the main window back to back (Qt answers from its
// event loop) and reports the longest wait and the time the loop was busy. Cases: http.fetch
// answers of 8 and 30 MiB, a 16 MiB store.set, a 16 MiB event.emit to a listening page,
// store.entries over 130k keys. Also the main process's peak memory per case. Prints figures only.
//   usage: dbus-run-session -- tests/pbx/with-hosts.sh node bench/ui-stall.mjs [TEXT]
//   (TEXT: only the cases whose name holds it, e.g. "event.emit")
//   (QUORVANE_BIN picks another build, for a figure beside an older one)
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startXvfb, findWindow } from "../tests/e2e/lib/x11.mjs";
import { Quorvane, makeProfile, repoRoot } from "../tests/e2e/lib/quorvane.mjs";
import { titleOf, CUR } from "../tests/e2e/lib/update-fixture.mjs";
import { startPbx, stopPbx, pbx } from "../tests/pbx/lib/client.mjs";

const MiB = 1024 * 1024;
const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

function storeText(n) {
  const parts = [];
  for (let i = 0; i < n; i++) parts.push(`${JSON.stringify(`chave-${i}`)}:${JSON.stringify({ n: i, texto: "valor de exemplo", ok: true })}`);
  return `{${parts.join(",")}}`;
}

async function pinger(display, win) {
  const proc = spawn(join(repoRoot, "build/bench_ui_ping"), [win], { env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  proc.stdout.on("data", (d) => (out += d));
  while (!out.includes("ready")) await new Promise((r) => setTimeout(r, 10));
  return async () => {
    proc.stdin.end();
    await new Promise((r) => proc.on("exit", r));
    const m = /pings (\d+) longest ([\d.]+) busy ([\d.]+)/.exec(out);
    return { pings: Number(m[1]), longest: Number(m[2]), busy: Number(m[3]) };
  };
}

await startPbx();
await pbx.reset();
const x = await startXvfb();
const entriesText = storeText(130000);
const cases = [
  { name: "http.fetch answer 8 MiB", mib: 8, op: (path) => `b.invoke("http.fetch", { url: "https://api.ombrisel.com.br${path}", method: "GET", headers: [], body: null, connectTimeout: 0 }).then((a) => a.bodyBase64.length)`, bytes: 8 * MiB },
  { name: "http.fetch answer 30 MiB", mib: 30, op: (path) => `b.invoke("http.fetch", { url: "https://api.ombrisel.com.br${path}", method: "GET", headers: [], body: null, connectTimeout: 0 }).then((a) => a.bodyBase64.length)`, bytes: 30 * MiB },
  { name: "store.set of 16 MiB", mib: 16, op: () => `b.invoke("store.set", { path: "bench.json", key: "big", value: "x".repeat(${16 * MiB}) })` },
  // Emitted to the page itself, which listens: the time until the page has the whole payload.
  { name: "event.emit of 16 MiB", mib: 16, op: () => `b.invoke("event.listen", { event: "bench-big" }).then(() => new Promise((resolve, reject) => {
      const off = b.onEvent((n, p) => { if (n === "bench-big") { off(); resolve(p.length); } });
      b.invoke("event.emit", { event: "bench-big", payload: "x".repeat(${16 * MiB}) }).catch(reject);
    }))` },
  { name: "store.entries of 130k keys", mib: entriesText.length / MiB, op: () => `b.invoke("store.entries", { path: "bench.json" }).then((e) => e.length)`, file: entriesText },
];
try {
  console.log("case                          result       longest stall  busy     busy/MiB  longest/MiB  peak RSS (idle)");
  for (const c of cases.filter((c) => c.name.includes(process.argv[2] ?? ""))) {
    const profile = makeProfile();
    if (c.file) {
      mkdirSync(join(profile.localAppData, "Quorvane"), { recursive: true });
      writeFileSync(join(profile.localAppData, "Quorvane", "bench.json"), c.file);
    }
    const app = await Quorvane.start({ display: x.display, profile });
    const page = await app.page("index.html");
    await page.waitFor("!!window.__quorvaneBridge && document.readyState === 'complete'");
    let win;
    for (let i = 0; i < 200 && !win; i++) {
      win = findWindow(x.display, titleOf(CUR))[0];
      if (!win) await new Promise((r) => setTimeout(r, 50));
    }
    const path = `/api/bench/ui-${c.bytes ?? 0}`;
    if (c.bytes) await pbx.override({ path, stream: { bytes: c.bytes } });
    if (c.file) await page.eval(`window.__quorvaneBridge.invoke("store.length", { path: "bench.json" })`);
    const idle = rss(app.proc.pid);
    let peak = idle;
    const sampler = setInterval(() => { try { peak = Math.max(peak, rss(app.proc.pid)); } catch {} }, 20);
    const stop = await pinger(x.display, win);
    const r = await page.eval(`(async () => { const b = window.__quorvaneBridge; return ${c.op(path)}; })()`);
    const s = await stop();
    clearInterval(sampler);
    const result = String(r.value ?? r.error ?? "").slice(0, 12);
    console.log(`${c.name.padEnd(29)} ${result.padEnd(12)} ${s.longest.toFixed(0).padStart(6)} ms ${s.busy.toFixed(0).padStart(8)} ms ${(s.busy / c.mib).toFixed(1).padStart(7)} ms ${(s.longest / c.mib).toFixed(1).padStart(8)} ms   ${peak.toFixed(0)} MiB (${idle.toFixed(0)})`);
    page.close();
    await app.stop();
  }
} finally {
  x.stop();
  await stopPbx();
}
