#!/usr/bin/env node
// What a large answer costs the native HTTP client: time to the page's answer
// (or refusal) and the main process's peak memory, for answers below and above
// the 32 MiB limit. Prints figures only.
//   usage: dbus-run-session -- tests/pbx/with-hosts.sh node bench/http/large-answer.mjs
//   (QUORVANE_BIN picks another binary, for a figure beside an older build)
import { readFileSync } from "node:fs";
import { startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { Quorvane } from "../../tests/e2e/lib/quorvane.mjs";
import { startPbx, stopPbx, pbx } from "../../tests/pbx/lib/client.mjs";

const MiB = 1024 * 1024;
const peakMiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

await startPbx();
await pbx.reset();
const x = await startXvfb();
try {
  console.log("answer      result                          time     main-process peak");
  for (const size of [8 * MiB, 30 * MiB, 200 * MiB]) {
    // A fresh process per size, so each peak is its own.
    const app = await Quorvane.start({ display: x.display });
    const page = await app.page("index.html");
    await page.waitFor("!!window.__quorvaneBridge && document.readyState === 'complete'");
    const path = `/api/bench/large-${size}`;
    await pbx.override({ path, stream: { bytes: size } });
    const before = peakMiB(app.proc.pid);
    const t0 = performance.now();
    const r = await page.eval(`window.__quorvaneBridge.invoke("http.fetch", ${JSON.stringify({
      url: `https://api.ombrisel.com.br${path}`, method: "GET", headers: [], body: null, connectTimeout: 0,
    })}).then((a) => "status " + a.status)`);
    const ms = performance.now() - t0;
    const result = (r.value ?? r.error ?? "").slice(0, 30);
    const peak = app.proc.exitCode === null ? `${peakMiB(app.proc.pid).toFixed(0)} MiB (idle ${before.toFixed(0)} MiB)` : "process ended";
    console.log(`${String(size / MiB).padStart(4)} MiB    ${result.padEnd(30)}  ${(ms / 1000).toFixed(2).padStart(6)} s   ${peak}`);
    page.close();
    await app.stop();
  }
} finally {
  x.stop();
  await stopPbx();
}
