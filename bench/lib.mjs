// Pieces the benchmarks share.
import { createRequire } from "node:module";
import { closeSync, openSync, readdirSync, readFileSync, readSync } from "node:fs";
import { join, resolve } from "node:path";

const repo = resolve(import.meta.dirname, "..");
export const { chromium } = createRequire(join(repo, "tests/e2e/package.json"))("playwright-core");

export { median } from "../tests/support/stats.mjs";

// A page in a fresh browser context with the microphone granted, once `ready` holds.
export async function openPage(browser, url, ready) {
  const context = await browser.newContext();
  await context.grantPermissions(["microphone"], { origin: new URL(url).origin });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(ready);
  return { page, context, run: (expr) => page.evaluate(expr) };
}

// Live instances of a page class, e.g. the streams calls leave behind. The
// query's own array is released at once, or it would keep them alive.
export async function countLive(cdp, className) {
  const group = "bench-count";
  try {
    const { result: proto } = await cdp.send("Runtime.evaluate", { expression: `${className}.prototype`, objectGroup: group });
    const { objects } = await cdp.send("Runtime.queryObjects", { prototypeObjectId: proto.objectId, objectGroup: group });
    const { result } = await cdp.send("Runtime.callFunctionOn", {
      objectId: objects.objectId, functionDeclaration: "function () { return this.length; }", returnByValue: true,
    });
    return result.value;
  } finally {
    await cdp.send("Runtime.releaseObjectGroup", { objectGroup: group });
  }
}

// A process and all its descendants.
export function processTree(rootPid) {
  const children = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${d}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  const pids = [];
  const walk = (p) => {
    pids.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(rootPid);
  return pids;
}

// Proportional memory (PSS, KiB) of a process and all its descendants.
export function treePssKiB(rootPid, { includeRoot = true } = {}) {
  const pids = processTree(rootPid);
  let total = 0;
  for (const p of includeRoot ? pids : pids.slice(1)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) total += Number(m[1]);
    } catch {}
  }
  return total;
}

// Resident memory of a process tree with each physical page counted once
// (KiB), whoever else maps it: unlike PSS it does not move with other
// processes. Reads the page frame numbers from /proc/PID/pagemap (root only);
// pages in swap are counted per process. Null when the frames are hidden.
export function treeUniqueKiB(rootPid) {
  const frames = new Set();
  let swapped = 0;
  let hidden = false;
  for (const pid of processTree(rootPid)) {
    let maps, fd;
    try {
      maps = readFileSync(`/proc/${pid}/smaps`, "utf8");
      fd = openSync(`/proc/${pid}/pagemap`, "r");
    } catch {
      continue;
    }
    try {
      let range = null;
      for (const line of maps.split("\n")) {
        const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
        if (head) {
          range = [parseInt(head[1], 16) / 4096, parseInt(head[2], 16) / 4096];
          continue;
        }
        const rss = /^Rss:\s+(\d+) kB/.exec(line);
        if (!rss || !range || rss[1] === "0") continue;
        const pages = range[1] - range[0];
        const buf = Buffer.alloc(pages * 8);
        const got = readSync(fd, buf, 0, buf.length, range[0] * 8);
        for (let off = 0; off + 8 <= got; off += 8) {
          const lo = buf.readUInt32LE(off);
          const hi = buf.readUInt32LE(off + 4);
          if (hi & 0x80000000) {
            const pfn = (hi & 0x7fffff) * 2 ** 32 + lo;
            if (pfn === 0) hidden = true;
            else frames.add(pfn);
          } else if (hi & 0x40000000) {
            swapped++;
          }
        }
        range = null;
      }
    } finally {
      closeSync(fd);
    }
  }
  return hidden ? null : (frames.size + swapped) * 4;
}

// A web engine process by its role (renderer, audio service, …), any other by its name.
function processLabel(pid, read) {
  const comm = (read(`/proc/${pid}/comm`) ?? "?").trim();
  // The web engine rewrites its processes' titles: the arguments may be one text with spaces.
  const args = (read(`/proc/${pid}/cmdline`) ?? "").split(/[\0 ]/);
  const arg = (name) => args.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
  const type = arg("type");
  if (!type) return comm;
  const sub = arg("utility-sub-type");
  return sub ? `${type}(${sub.replace(/\.mojom\..*$/, "")})` : type;
}

// What every thread of a process tree has cost so far: its run time (ns, from the scheduler's
// own accounting, finer than the clock ticks of /proc/PID/stat) and its context switches, with
// the names of the thread and of its process. Voluntary switches are the thread's wake-ups
// after sleeping.
export function treeCost(rootPid) {
  const threads = new Map();
  const read = (path) => {
    try {
      return readFileSync(path, "utf8");
    } catch {
      return null;
    }
  };
  for (const pid of processTree(rootPid)) {
    const proc = processLabel(pid, read);
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {}
    for (const tid of tids) {
      const status = read(`/proc/${pid}/task/${tid}/status`);
      const sched = read(`/proc/${pid}/task/${tid}/schedstat`);
      if (!status || !sched) continue;
      const num = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? 0);
      threads.set(`${pid}/${tid}`, {
        proc,
        name: (read(`/proc/${pid}/task/${tid}/comm`) ?? "?").trim(),
        voluntary: num("voluntary_ctxt_switches"),
        involuntary: num("nonvoluntary_ctxt_switches"),
        runNs: Number(sched.split(" ")[0]),
      });
    }
  }
  return { at: performance.now(), threads };
}

// The cost between two `treeCost` readings: CPU as a percentage of one core, wake-ups per second
// (voluntary switches), and the threads that woke most (`top`: name, wake-ups per second, CPU %).
// Threads that started in between count from zero; those that ended are lost.
export function costBetween(a, b, top = 8) {
  const seconds = (b.at - a.at) / 1000;
  let wakeups = 0;
  let runNs = 0;
  const byName = new Map();
  for (const [key, t] of b.threads) {
    const before = a.threads.get(key);
    const n = t.voluntary - (before?.voluntary ?? 0);
    const ns = t.runNs - (before?.runNs ?? 0);
    wakeups += n;
    runNs += ns;
    const name = `${t.proc}:${t.name}`;
    const sum = byName.get(name) ?? [0, 0];
    byName.set(name, [sum[0] + n, sum[1] + ns]);
  }
  const percent = (ns) => (ns / 1e9 / seconds) * 100;
  const busiest = [...byName]
    .sort((x, y) => y[1][0] - x[1][0])
    .slice(0, top)
    .map(([name, [n, ns]]) => [name, n / seconds, percent(ns)]);
  return { seconds, cpu: percent(runNs), wakeups: wakeups / seconds, busiest };
}

// The stand-in PBX (started here unless one runs already), the engine harness
// served on its address and one Chromium; `close` undoes what was started.
export async function startBench({ serve } = {}) {
  const { startPbx, stopPbx, pbx, CONTROL_URL } = await import("../tests/pbx/lib/client.mjs");
  const { buildHarness, CHROMIUM_ARGS, serveHarness } = await import("../tests/e2e/harness/serve.mjs");
  const startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  const info = await startPbx();
  await pbx.reset();
  const site = serve ? await serve(info) : (buildHarness(), await serveHarness(info.ip));
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  return {
    info,
    site,
    browser,
    async close() {
      await browser.close();
      site.server.close();
      if (startedHere) await stopPbx();
    },
  };
}
