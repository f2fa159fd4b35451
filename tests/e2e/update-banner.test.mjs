// The update as a user meets it, through the real binary and the stand-in's update host over
// HTTPS: the start's own check finds a newer version and the banner offers it; the settings
// tab's check reports no update, or a server version the updater did not offer; the banner
// follows the download and its "Reiniciar" brings up the new version, installed into a
// temporary install folder.
// Run: unshare -n bash -c 'ip link set lo up && dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/update-banner.test.mjs'
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pbx } from "../pbx/lib/client.mjs";
import { UPDATE_HOST } from "../pbx/lib/config.mjs";
import { findWindow } from "./lib/x11.mjs";
import { until, AppWindow, startStage } from "./lib/app-window.mjs";
import { endProcess, repoRoot } from "./lib/quorvane.mjs";
import { updateFixture, runningProgram, CUR, NEXT, MANIFEST, PKG, titleOf } from "./lib/update-fixture.mjs";

const BANNER = `[role=status][aria-label="Actualização"]`;
const sha = (b) => createHash("sha256").update(b).digest("hex");

let stage, fx, inst, phone;

// The banner's lines and buttons, or null when it is not shown.
const banner = () =>
  phone.eval(`(() => {
    const b = document.querySelector(${JSON.stringify(BANNER)});
    if (!b) return null;
    return {
      lines: [...b.querySelectorAll(":scope > div:not([role]) > div")].map((d) => d.textContent),
      buttons: [...b.querySelectorAll("button")].map((x) => x.textContent.trim() || x.getAttribute("aria-label")),
      bar: b.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow") ?? null,
      spinning: !!b.querySelector(".animate-spin"),
    };
  })()`);
const waitBanner = (pred, what, timeoutMs = 30000) =>
  until(async () => {
    const b = await banner();
    return pred(b) && (b ?? true);
  }, what, timeoutMs, phone.why);
const status = () => phone.eval(`(() => { const p = document.querySelector(".qv-update-status"); return p ? { text: p.textContent, colour: getComputedStyle(p).color } : null; })()`);
const waitStatus = (text) => until(async () => (await status())?.text === text, `the settings' status "${text}"`, 30000, phone.why);
// Pictures of the banner's states for a person to look at, in tests/.run/screens/.
const shotsDir = join(repoRoot, "tests/.run/screens");
async function shoot(name) {
  mkdirSync(shotsDir, { recursive: true });
  await phone.eval("document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))))");
  const { data } = await phone.page.send("Page.captureScreenshot", { format: "png" });
  writeFileSync(join(shotsDir, `update-banner-${name}.png`), Buffer.from(data, "base64"));
}
// A process as /proc shows it, told apart from a later one with the same number by its start time.
function procStat(pid) {
  try {
    const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    return { pid, ppid: Number(f[1]), start: f[19] };
  } catch {
    return null;
  }
}
const alive = (p) => procStat(p.pid)?.start === p.start;
// Every process below `root`.
function descendants(root) {
  const all = readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(procStat).filter(Boolean);
  const found = [];
  const walk = (pid) => all.filter((p) => p.ppid === pid).forEach((p) => { found.push(p); walk(p.pid); });
  walk(root);
  return found;
}
const manifestAsked = async () => (await pbx.requests({ path: MANIFEST })).length;

before(async () => {
  // The stage holds the display open: the restart leaves it without the program for a moment.
  stage = await startStage();
  fx = updateFixture();
  inst = fx.install();
});

after(async () => {
  await AppWindow.stopAll();
  if (inst) for (const pid of runningProgram(inst.path)) await endProcess(Number(pid));
  await stage?.stop();
});

test("the start's own check finds a newer version: the banner offers it with the notes' first line; \"Agora não\" puts it aside", async () => {
  await fx.serve(fx.manifest());
  await pbx.clearRequests();
  phone = await AppWindow.start({ display: stage.display, program: inst.path, media: true });
  const offer = await waitBanner((b) => b?.lines[0] === `Nova versão disponível: v${NEXT}`, "the banner's offer");
  assert.deepEqual(offer.lines, [`Nova versão disponível: v${NEXT}`, "Deseja actualizar o Quorvane agora?", "Correcções de chamadas"]);
  assert.deepEqual(offer.buttons, ["Actualizar agora", "Agora não", "Fechar aviso"]);
  assert.equal(offer.bar, null);
  await shoot("offer-default");
  // Nobody asked: the check was the start's own, once.
  assert.equal(await manifestAsked(), 1);
  assert.equal((await pbx.requests({ path: PKG })).length, 0, "nothing downloaded before the user asks");
  // The strip sits right under the title bar.
  assert.equal(await phone.eval(`(() => { const b = document.querySelector(${JSON.stringify(BANNER)}); return !!b.previousElementSibling && b.previousElementSibling === b.parentElement.firstElementChild; })()`), true);
  await phone.click("Agora não", { within: BANNER });
  await waitBanner((b) => b === null, "the banner put aside", 10000);
});

test("the settings tab's check: no update gives the up-to-date text; a server newer than the offer gives the error text in red, without a banner", async () => {
  await phone.click("Login Contact Center");
  await phone.signIn("demo", "9001", "demo123");
  await phone.waitText("Ramal 2001");
  await phone.click("Config");
  // The put-aside offer is still there for the settings.
  await waitStatus(`Nova versão disponível: v${NEXT}`);
  await phone.waitText(`Actualizar para v${NEXT}`);

  await fx.serve(fx.manifest({ version: CUR }));
  await phone.click("Verificar actualizações");
  await waitStatus(`Já está na última versão do canal PROD (v${CUR}; servidor: v${CUR}).`);
  assert.equal((await status()).colour, "rgb(129, 199, 132)");
  assert.equal(await banner(), null);
  assert.equal((await phone.text()).includes(`Actualizar para v${NEXT}`), false, "the old offer is gone");

  // The updater reads the older manifest; the page's own reading right after finds the newer one.
  await pbx.putUpdateFile(MANIFEST, { body: fx.manifest({ version: CUR }), next: { body: fx.manifest() } });
  await pbx.clearRequests();
  await phone.click("Verificar actualizações");
  await waitStatus(
    `Existe v${NEXT} no canal PROD, mas o updater não a detectou (instalada: v${CUR}). Reinstale a partir de https://${UPDATE_HOST}/quorvane ou contacte o suporte.`,
  );
  assert.equal((await status()).colour, "rgb(239, 154, 154)");
  assert.equal(await manifestAsked(), 2, "the updater's reading and the page's");
  assert.equal(await banner(), null, "no banner for an update the updater did not offer");
});

test("a refused download says why in the banner, in Portuguese, and the offer stays", async () => {
  // The connection drops half-way through the package.
  await fx.serve(fx.manifest(), { file: fx.newFile, cutAfter: Math.floor(fx.newBytes.length / 2) });
  await phone.click("Verificar actualizações");
  await waitBanner((b) => b?.lines[0] === `Nova versão disponível: v${NEXT}`, "the offer");
  await phone.click("Actualizar agora", { within: BANNER });
  const failed = await waitBanner((b) => b?.lines[1]?.startsWith("Falha ao descarregar: "), "the failure in the banner");
  assert.match(failed.lines[1], new RegExp(`^Falha ao descarregar: a transferência de https://${UPDATE_HOST.replaceAll(".", "\\.")}/quorvane/linux/quorvane (foi interrompida \\(\\d+ bytes recebidos\\): a ligação foi fechada pelo servidor|ficou incompleta \\(\\d+ de \\d+ bytes\\))$`));
  assert.equal(failed.lines[0], `Nova versão disponível: v${NEXT}`);
  assert.deepEqual(failed.buttons, ["Actualizar agora", "Agora não", "Fechar aviso"], "the update is still offered");
  assert.equal(sha(readFileSync(inst.path)), sha(inst.bytes), "nothing installed");
  await waitStatus(failed.lines[1]);
});

test("a later check offers it again; the banner follows the download and \"Reiniciar\" brings up the new version from the install folder", async () => {
  // The package stops half-way until the test has seen the progress.
  const chunk = 64 * 1024; // the size of the stand-in's writes
  const holdAfter = Math.ceil(fx.newBytes.length / 2 / chunk) * chunk;
  const halfway = Math.round((holdAfter * 100) / fx.newBytes.length);
  await fx.serve(fx.manifest(), { file: fx.newFile, holdAfter });
  await phone.click("Verificar actualizações");
  await waitBanner((b) => b?.lines[0] === `Nova versão disponível: v${NEXT}`, "the banner shown again for a new offer");
  await waitStatus(`Nova versão disponível: v${NEXT}`);
  // The rest in the other theme.
  await phone.click("Azul-Verde");
  await shoot("offer-azul-verde");

  await phone.click("Actualizar agora", { within: BANNER });
  const downloading = await waitBanner((b) => b?.lines[0] === `A descarregar v${NEXT}… ${halfway}%`, `the banner at ${halfway}%`);
  assert.equal(downloading.bar, String(halfway));
  assert.equal(downloading.spinning, true);
  assert.deepEqual(downloading.buttons, [], "no button while downloading");
  await waitStatus(`A descarregar v${NEXT}… ${halfway}%`);
  assert.equal(sha(readFileSync(inst.path)), sha(inst.bytes), "nothing installed while downloading");
  // A check meanwhile finds the same version: the banner keeps following the download.
  const debugLog = join(phone.app.profile.localAppData, "Quorvane", "call-debug.log");
  const offers = () => (readFileSync(debugLog, "utf8").match(/Update disponível: v/g) ?? []).length;
  const before = offers();
  await phone.click("Verificar actualizações");
  await until(async () => offers() > before, "the check's answer during the download", 30000, phone.why);
  assert.equal((await banner())?.lines[0], `A descarregar v${NEXT}… ${halfway}%`, "still downloading, not offered again");
  await shoot("downloading-azul-verde");

  await pbx.updateFile(PKG, { holdAfter: null });
  const ready = await waitBanner((b) => b?.lines[0] === `v${NEXT} pronta para instalar`, "the banner's ready state");
  assert.deepEqual(ready.buttons, ["Reiniciar"]);
  assert.equal(ready.spinning, false);
  await waitStatus(`v${NEXT} instalada. Reinicie o Quorvane.`);
  // "Ready" comes only after the installation: the new program is already in place.
  assert.equal(sha(readFileSync(inst.path)), sha(fx.newBytes));
  await shoot("ready-azul-verde");

  const old = phone.app;
  const helpers = descendants(old.proc.pid);
  assert.ok(helpers.length > 0, "the web engine's helper processes run");
  // One click: the program may end before the click's answer comes back.
  phone.eval(`[...document.querySelectorAll(${JSON.stringify(`${BANNER} button`)})].find((b) => b.textContent.trim() === "Reiniciar").click()`).catch(() => {});
  assert.equal((await old.waitExit(20000)).code, 0);
  // The new one is read from its window and its process: the old one may still have held the
  // debugging port while the new one started.
  await until(async () => findWindow(stage.display, titleOf(NEXT)).length > 0, `the main window of v${NEXT}`, 30000, async () => `${old.startupLog()}\n${old.stderr.slice(-3000)}`);
  assert.equal(findWindow(stage.display, titleOf(CUR)).length, 0, "no window of the old version");
  // The new program holds nothing of the old one's, so the old helpers see their browser gone.
  await until(async () => helpers.every((h) => !alive(h)), "the old program's web-engine helpers end with it", 15000,
    async () => JSON.stringify(helpers.filter(alive)));
  const running = runningProgram(inst.path);
  assert.equal(running.length, 1, "one process runs the installed program");
  process.kill(Number(running[0]), "SIGTERM");
  await until(async () => runningProgram(inst.path).length === 0, "the new version's exit", 20000);
});
