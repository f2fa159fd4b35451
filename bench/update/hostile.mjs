#!/usr/bin/env node
// What a hostile update host costs the program, through the real binary and the stand-in's
// update host: the main process's peak memory and the disk the download holds, for a package
// signed in the legacy (non-prehashed) form, an endless body, and an error status with a large
// body. Each case runs in a fresh process; a case that has not ended after 30 s is stopped and
// reported as such. Prints figures only.
//   usage: dbus-run-session -- tests/pbx/with-hosts.sh node bench/update/hostile.mjs
//   (QUORVANE_BIN picks another build, for a figure beside an older one; an argument runs only
//   the cases whose name contains it)
import { readFileSync, readdirSync, readlinkSync, statSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { Quorvane, makeProfile } from "../../tests/e2e/lib/quorvane.mjs";
import { signBytes } from "../../tests/e2e/lib/minisign.mjs";
import { updateFixture, NEXT } from "../../tests/e2e/lib/update-fixture.mjs";
import { startPbx, stopPbx, pbx } from "../../tests/pbx/lib/client.mjs";

const MiB = 1024 * 1024;
const status = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
// Bytes held by the process's open files under updates/ (named or not).
function downloadBytes(pid) {
  let total = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`).includes("/updates/")) total += statSync(`/proc/${pid}/fd/${fd}`).size;
    } catch {}
  }
  return total;
}

await startPbx();
await pbx.reset();
const x = await startXvfb();
const fx = updateFixture();
const legacyFile = join(fx.work, "legacy-200m");
const legacyBytes = randomBytes(200 * MiB);
writeFileSync(legacyFile, legacyBytes);
const cases = [
  { name: "legacy signature, 200 MiB package", manifest: fx.manifest({}, { signature: signBytes(fx.key, legacyBytes, { prehashed: false, version: NEXT }) }), pkg: { file: legacyFile } },
  { name: "endless body", manifest: fx.manifest(), pkg: { endless: true } },
  { name: "500 with a 700 MiB body", manifest: fx.manifest(), pkg: { status: 500, fill: 700 * MiB } },
].filter((c) => !process.argv[2] || c.name.includes(process.argv[2]));
try {
  console.log("case                                 result                                      time   idle RSS  peak RSS  peak disk");
  for (const c of cases) {
    const inst = fx.install(`install-${cases.indexOf(c)}`);
    const app = await Quorvane.start({ display: x.display, profile: makeProfile(), program: inst.path });
    const page = await app.page("index.html");
    await page.waitFor("!!window.__quorvaneBridge && document.readyState === 'complete'");
    await fx.serve(c.manifest, c.pkg);
    const pid = app.proc.pid;
    const idle = status(pid, "VmRSS");
    let peakRss = idle, peakDisk = 0;
    const sampler = setInterval(() => {
      try {
        peakRss = Math.max(peakRss, status(pid, "VmRSS"));
        peakDisk = Math.max(peakDisk, downloadBytes(pid));
      } catch {}
    }, 25);
    const t0 = performance.now();
    const r = await page.eval(`(async () => {
      const b = window.__quorvaneBridge;
      const offer = await b.invoke("updater.check", { timeout: 60000 });
      if (!offer) return "no offer";
      return b.invoke("updater.download_and_install", { rid: offer.rid }).then(() => "installed", (e) => "refused: " + e);
    })()`).catch((e) => ({ error: String(e) }));
    const timed = await Promise.race([r, new Promise((res) => setTimeout(() => res({ value: "still running after 30 s" }), 30000))]);
    const ms = performance.now() - t0;
    clearInterval(sampler);
    const result = String(timed.value ?? timed.error ?? "").slice(0, 42);
    console.log(`${c.name.padEnd(36)} ${result.padEnd(42)} ${(ms / 1000).toFixed(1).padStart(5)} s ${idle.toFixed(0).padStart(5)} MiB ${peakRss.toFixed(0).padStart(5)} MiB ${(peakDisk / MiB).toFixed(0).padStart(5)} MiB`);
    page.close();
    await app.stop();
  }
} finally {
  x.stop();
  await stopPbx();
}
