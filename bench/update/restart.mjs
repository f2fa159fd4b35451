#!/usr/bin/env node
// What an update costs the user, through the real binary's banner and the stand-in's update
// host: from "Actualizar agora" to "Reiniciar" (download + verification + install of the next
// version), then from the click on "Reiniciar" to the new version's main window shown.
// Prints figures only.
//   usage: dbus-run-session -- tests/pbx/with-hosts.sh node bench/update/restart.mjs [runs]
import { startXvfb, findWindow, holdDisplay } from "../../tests/e2e/lib/x11.mjs";
import { AppWindow, until } from "../../tests/e2e/lib/app-window.mjs";
import { updateFixture, runningProgram, NEXT, titleOf } from "../../tests/e2e/lib/update-fixture.mjs";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../../tests/pbx/lib/client.mjs";
import { median } from "../lib.mjs";

const runs = Number(process.argv[2] ?? 3);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.now();
const BANNER = `[role=status][aria-label="Actualização"]`;
const bannerButton = (label) =>
  `[...document.querySelectorAll(${JSON.stringify(`${BANNER} button`)})].find((b) => b.textContent.trim() === ${JSON.stringify(label)}) ?? null`;

const startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
await startPbx();
await pbx.reset();
const x = await startXvfb();
// Keeps the bare X server from resetting when the old program, its last client, leaves.
const keeper = await holdDisplay(x.display);

const fx = updateFixture();
await fx.serve(fx.manifest());

const installs = [], restarts = [];
for (let i = 0; i < runs; i++) {
  const installed = fx.install(`install-${i}`).path;
  const phone = await AppWindow.start({ display: x.display, program: installed });
  // The start's own check offers the update in the banner.
  await until(() => phone.eval(`!!(${bannerButton("Actualizar agora")})`), "the banner's offer", 60000, phone.why);
  const t0 = now();
  await phone.eval(`(${bannerButton("Actualizar agora")}).click(), true`);
  await until(() => phone.eval(`!!(${bannerButton("Reiniciar")})`), "the banner's Reiniciar", 120000, phone.why);
  installs.push(now() - t0);
  const t1 = now();
  phone.eval(`(${bannerButton("Reiniciar")}).click(), true`).catch(() => {});
  while (findWindow(x.display, titleOf(NEXT)).length === 0) await sleep(10);
  restarts.push(now() - t1);
  phone.page.close();
  await phone.app.waitExit(20000);
  for (const pid of runningProgram(installed)) process.kill(Number(pid), "SIGTERM");
  while (runningProgram(installed).length) await sleep(50);
}

await AppWindow.stopAll();
keeper.stop();
x.stop();
if (startedHere) await stopPbx();
const mib = fx.newBytes.length / (1 << 20);
console.log(`update of a ${mib.toFixed(1)} MiB program over the stand-in's HTTPS, through the banner, ${runs} runs (median):`);
console.log(`  "Actualizar agora" -> "Reiniciar" (download + verify + install)   ${median(installs).toFixed(0)} ms  (${(median(installs) / mib).toFixed(1)} ms/MiB)`);
console.log(`  "Reiniciar" -> new main window shown                             ${median(restarts).toFixed(0)} ms`);
