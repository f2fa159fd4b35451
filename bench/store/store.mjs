#!/usr/bin/env node
// Key-value store through the real binary: load, get and set with 1k, 50k
// and 130k keys, and how long other bridge commands wait meanwhile (the
// longest round trip of back-to-back "app_version" calls during the load,
// which bounds how long the event loop was held). Prints figures only.
//   usage: dbus-run-session -- node bench/store/store.mjs [runs]
//   QUORVANE_BIN=/path/to/quorvane measures another build.
import { mkdirSync, writeFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { Quorvane, makeProfile } from "../../tests/e2e/lib/quorvane.mjs";
import { median } from "../lib.mjs";

const runs = Number(process.argv[2] ?? 3);
const sizes = [1000, 50000, 130000];

function storeText(n) {
  const parts = [];
  for (let i = 0; i < n; i++) parts.push(`${JSON.stringify(`chave-${i}`)}:${JSON.stringify({ n: i, texto: "valor de exemplo", ok: true })}`);
  return `{${parts.join(",")}}`;
}

const x = await startXvfb();
const rows = [];
try {
  for (const n of sizes) {
    const text = storeText(n);
    const samples = { load: [], wait: [], idle: [], get: [], set: [], size: 0 };
    for (let run = 0; run < runs; run++) {
      const profile = makeProfile();
      const dir = join(profile.localAppData, "Quorvane");
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, "bench.json"), text);
      const app = await Quorvane.start({ display: x.display, profile });
      try {
        const page = await app.page("index.html").catch((e) => {
          throw new Error(`${e.message}\n${app.startupLog()}\n${app.stderr.slice(-3000)}`);
        });
        await page.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
        const r = (await page.eval(`(async () => {
          const b = window.__quorvaneBridge;
          const idle = [];
          for (let i = 0; i < 20; i++) { const t = performance.now(); await b.invoke("app_version"); idle.push(performance.now() - t); }
          let done = false, maxWait = 0;
          const t0 = performance.now();
          const loading = b.invoke("store.length", { path: "bench.json" }).finally(() => { done = true; });
          const pinger = (async () => {
            while (!done) { const t = performance.now(); await b.invoke("app_version"); maxWait = Math.max(maxWait, performance.now() - t); }
          })();
          const length = await loading;
          const load = performance.now() - t0;
          await pinger;
          const gets = [], sets = [];
          for (let i = 0; i < 5; i++) {
            let t = performance.now();
            await b.invoke("store.get", { path: "bench.json", key: "chave-" + Math.floor(${n} * i / 5) });
            gets.push(performance.now() - t);
            t = performance.now();
            await b.invoke("store.set", { path: "bench.json", key: "nova-" + i, value: { i } });
            sets.push(performance.now() - t);
          }
          return { length, load, maxWait, idle: Math.max(...idle), gets, sets };
        })()`)).value;
        if (r.length !== n) throw new Error(`expected ${n} keys, the store has ${r.length}`);
        samples.load.push(r.load);
        samples.wait.push(r.maxWait);
        samples.idle.push(r.idle);
        samples.get.push(median(r.gets));
        samples.set.push(median(r.sets));
        samples.size = statSync(join(dir, "bench.json")).size;
        page.close();
      } finally {
        await app.stop();
      }
    }
    rows.push({ n, ...samples });
  }
} finally {
  x.stop();
}

const f = (v) => v.toFixed(1).padStart(9);
console.log(`store benchmark, median of ${runs} runs (ms)`);
console.log("     keys   file KiB      load  cmd wait   idle rt    get 1     set 1");
for (const r of rows)
  console.log(`${String(r.n).padStart(9)} ${String(Math.round(r.size / 1024)).padStart(10)} ${f(median(r.load))} ${f(median(r.wait))} ${f(median(r.idle))} ${f(median(r.get))} ${f(median(r.set))}`);
console.log("cmd wait: the longest wait of another bridge command while the store loads; idle rt: the same with nothing loading.");
