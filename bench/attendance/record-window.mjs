#!/usr/bin/env node
// The client-record window through the real binary: time from the main page's
// "show_attendance_window" to the window's page painted with its record
// delivered (median), and the memory the open window adds. Prints figures only.
//   usage: dbus-run-session -- node bench/attendance/record-window.mjs [runs] [chromium switches]
import { readFileSync, readdirSync } from "node:fs";
import { startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { Quorvane } from "../../tests/e2e/lib/quorvane.mjs";
import { connectPage } from "../../tests/e2e/lib/cdp.mjs";
import { median, treePssKiB } from "../lib.mjs";

const runs = Number(process.argv[2] ?? 20);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const record = (n) => ({
  sessionVersion: Date.now(), callId: `bench-${n}`, linkedId: `bench-${n}`, callerNumber: null, queueName: "Vendas",
  campaignId: "camp-vendas", campaignName: "Vendas Ativas", bridgedAt: new Date().toISOString(), tenantSlug: "demo",
  agentId: "ag-9001", agentName: "Carla Mendes", agentExtension: "2001",
  clientData: { fields: Array.from({ length: 12 }, (_, i) => ({ key: `k${i}`, label: `Campo ${i}`, value: `valor ${i}`, fieldType: "text" })) },
  attendanceConfig: { docked: true, wrapUpTimeoutSeconds: 60 },
});

// Renderer processes among the binary's descendants.
function renderers(rootPid) {
  const children = new Map();
  const cmdline = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${d}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      cmdline.set(Number(d), readFileSync(`/proc/${d}/cmdline`, "utf8"));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  let n = 0;
  const walk = (p) => {
    if ((cmdline.get(p) ?? "").includes("--type=renderer")) n++;
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(rootPid);
  return n;
}

// Settled memory: the smallest of a few readings a second apart.
async function settledPss(pid) {
  const xs = [];
  for (let i = 0; i < 5; i++) {
    xs.push(treePssKiB(pid));
    await sleep(1000);
  }
  return Math.min(...xs);
}

const x = await startXvfb();
// Extra Chromium switches to compare process models, e.g. "--process-per-site".
const extra = process.argv[3] ?? "";
const app = await Quorvane.start({ display: x.display, env: { QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu ${extra}`.trim() } });
try {
  const main = await app.page("index.html");
  await main.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
  await main.eval(`(async () => {
    await window.__quorvaneBridge.invoke("event.listen", { event: "attendance:session_init" });
    window.__inits = [];
    window.__quorvaneBridge.onEvent((n, p) => { if (n === "attendance:session_init") window.__inits.push([p.callId, performance.timeOrigin + performance.now()]); });
  })()`);
  await sleep(3000);
  const before = await settledPss(app.proc.pid);
  const renderersBefore = renderers(app.proc.pid);

  const times = [];
  let open = { pss: 0, renderers: 0 };
  for (let i = 0; i < runs; i++) {
    const s = record(i);
    const t0 = (await main.eval(`(async () => {
      const t = performance.timeOrigin + performance.now();
      await window.__quorvaneBridge.invoke("show_attendance_window", { session: ${JSON.stringify(s)} });
      return t;
    })()`)).value;
    const page = await connectPage(app.debugPort, "attendance.html", 30000);
    const painted = await page.waitFor(
      "(() => { const e = performance.getEntriesByType('paint').find(p => p.name === 'first-contentful-paint' || p.name === 'first-paint'); return e ? performance.timeOrigin + e.startTime : 0; })()",
      30000,
    );
    const delivered = await main.waitFor(
      `(() => { const e = window.__inits.find(([c]) => c === ${JSON.stringify(s.callId)}); return e ? e[1] : 0; })()`,
      30000,
    );
    times.push(Math.max(painted, delivered) - t0);
    if (i === runs - 1) {
      await sleep(2000);
      open = { pss: await settledPss(app.proc.pid), renderers: renderers(app.proc.pid) };
    }
    page.close();
    await main.eval(`window.__quorvaneBridge.invoke("close_attendance_window")`);
  }
  await sleep(2000);
  const closed = await settledPss(app.proc.pid);
  const flags = extra;
  console.log(`record window: show → page painted with its record delivered, median of ${runs}: ${median(times).toFixed(0)} ms ` +
    `(min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}; the 300 ms delivery delay included)`);
  console.log(`PSS: ${(before / 1024).toFixed(1)} MiB without the record window, ${(open.pss / 1024).toFixed(1)} MiB with it: ` +
    `+${((open.pss - before) / 1024).toFixed(1)} MiB; ${(closed / 1024).toFixed(1)} MiB once closed again: ` +
    `the open window holds ${((open.pss - closed) / 1024).toFixed(1)} MiB`);
  console.log(`renderer processes: ${renderersBefore} → ${open.renderers}${flags ? ` (extra flags: ${flags})` : ""}`);
} finally {
  await app.stop();
  x.stop();
}
