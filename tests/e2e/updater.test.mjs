// The self-updater through the real binary: the page asks the shell to check the stand-in's
// update host over HTTPS, download with progress, verify and install into a temporary install
// folder, then restarts into the new version. Every bad input is refused and the installed
// program stays as it was. The program under test is a copy of the build carrying a key made
// for this run (no private key is kept anywhere) in place of the built-in one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, existsSync, statSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { join } from "node:path";
import { startXvfb, findWindow, holdDisplay } from "./lib/x11.mjs";
import { Quorvane, makeProfile } from "./lib/quorvane.mjs";
import { makeKey, signBytes } from "./lib/minisign.mjs";
import { updateFixture, runningProgram, CUR, NEXT, MANIFEST, PKG, PLATFORM, pkgUrl, titleOf } from "./lib/update-fixture.mjs";
import { startPbx, stopPbx, pbx } from "../pbx/lib/client.mjs";
import { UPDATE_HOST } from "../pbx/lib/config.mjs";

let x, xClient, app, page, profile, fx, installed, work, key, otherKey;
let oldBytes, newBytes, newFile;
const sha = (b) => createHash("sha256").update(b).digest("hex");
const invoke = (cmd, args = {}) =>
  page.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
const updatesDir = () => join(profile.localAppData, "Quorvane", "updates");
const leftovers = () => (existsSync(updatesDir()) ? readdirSync(updatesDir()) : []);

async function listenProgress() {
  await page.eval(`(async () => {
    const b = window.__quorvaneBridge;
    window.__updates = [];
    if (!window.__updatesOff) window.__updatesOff = b.onEvent((n, p) => { if (n === "updater:download") window.__updates.push(p); });
    await b.invoke("event.listen", { event: "updater:download" });
    return true;
  })()`);
}
const progress = async () => (await page.eval("window.__updates")).value;
const manifest = (over, entry) => fx.manifest(over, entry);
const serve = (body, pkg) => fx.serve(body, pkg);

before(async () => {
  await startPbx();
  await pbx.reset();
  x = await startXvfb();
  fx = updateFixture();
  ({ key, work, newFile, newBytes } = fx);
  otherKey = makeKey();
  // The installed program (this build's version) and the package of the next version.
  ({ path: installed, bytes: oldBytes } = fx.install());
  profile = makeProfile();
  app = await Quorvane.start({ display: x.display, profile, program: installed });
  page = await app.page("index.html");
  await page.waitFor("!!window.__quorvaneBridge && document.readyState === 'complete'");
  await listenProgress();
});

// Processes running the installed copy: only this file starts them.
const runningInstalled = () => runningProgram(installed);

after(async () => {
  page?.close();
  await app?.stop();
  if (installed) for (const pid of runningInstalled()) process.kill(Number(pid), "SIGKILL");
  xClient?.stop();
  x?.stop();
  await stopPbx();
});

test("bad manifests, signatures and downloads are refused and the installed program stays as it was", async () => {
  const tampered = Buffer.from(newBytes);
  tampered[Math.floor(tampered.length / 2)] ^= 0x55;
  const tamperedFile = join(work, "tampered");
  writeFileSync(tamperedFile, tampered);
  const noSignature = manifest();
  delete noSignature.platforms[PLATFORM].signature;
  const rows = [
    { name: "manifest not JSON", manifest: "<html>502 Bad Gateway</html>", check: /o manifesto de actualização não é JSON válido/ },
    { name: "manifest without platforms", manifest: { version: NEXT, notes: "" }, check: /não tem o campo platforms/ },
    { name: "manifest without a signature field", manifest: noSignature, check: new RegExp(`não tem o campo platforms\\.${PLATFORM}\\.signature`) },
    { name: "manifest without this platform", manifest: manifest({ platforms: { "windows-x86_64": { url: pkgUrl(), signature: "x" } } }), check: /sem entrada para a plataforma/ },
    { name: "malformed version", manifest: manifest({ version: `${NEXT}-beta.` }), check: /versão inválida no manifesto/ },
    { name: "same version", manifest: manifest({ version: CUR }), none: true },
    { name: "older version", manifest: manifest({ version: "v1.0.94" }), none: true },
    { name: "same version, listed for other platforms only", manifest: manifest({ version: CUR, platforms: { "windows-x86_64": { url: pkgUrl(), signature: "x" } } }), none: true },
    { name: "same version, package on another host", manifest: manifest({ version: CUR }, { url: "https://downloads.example.org/quorvane" }), none: true },
    { name: "package on another host", manifest: manifest({}, { url: "https://downloads.example.org/quorvane" }), check: /url do pacote não permitida/ },
    { name: "package over plain http", manifest: manifest({}, { url: `http://${UPDATE_HOST}${PKG}` }), check: /url do pacote não permitida/ },
    { name: "check time-out", manifest: manifest(), manifestDelayMs: 4000, timeout: 1000, check: /excedeu o tempo limite de 1 s/ },
    { name: "tampered package", manifest: manifest(), pkg: { file: tamperedFile }, download: /não corresponde ao pacote/, fetched: true },
    { name: "signed by another key", manifest: manifest({}, { signature: signBytes(otherKey, newBytes) }), download: new RegExp(`outra chave \\(id ${otherKey.idHex}, esperado ${key.idHex}\\)`), fetched: false },
    { name: "empty signature", manifest: manifest({}, { signature: "" }), download: /não tem assinatura/, fetched: false },
    { name: "malformed signature", manifest: manifest({}, { signature: Buffer.from("untrusted comment: x\nAAAA\n").toString("base64") }), download: /assinatura do pacote está mal formada/, fetched: false },
    { name: "download cut half-way", manifest: manifest(), pkg: { file: newFile, cutAfter: Math.floor(newBytes.length / 2) }, download: /interrompida|incompleta/, fetched: true },
    { name: "download without length cut half-way", manifest: manifest(), pkg: { file: newFile, chunked: true, cutAfter: Math.floor(newBytes.length / 2) }, download: /interrompida|incompleta|não corresponde/, fetched: true },
    { name: "redirect off the allow-list", manifest: manifest(), pkg: { status: 302, headers: { Location: "https://downloads.example.org/quorvane" }, body: "" }, download: /url não permitida: https:\/\/downloads\.example\.org\/quorvane/, fetched: true },
  ];
  for (const row of rows) {
    await serve(row.manifest, row.pkg);
    if (row.manifestDelayMs) await pbx.updateFile(MANIFEST, { delayMs: row.manifestDelayMs });
    await pbx.clearRequests();
    await listenProgress();
    const checked = await invoke("updater.check", { timeout: row.timeout ?? 60000 });
    if (row.check) {
      assert.match(checked.error ?? "", row.check, `${row.name}: ${JSON.stringify(checked)}`);
    } else if (row.none) {
      assert.deepEqual(checked, { value: null }, row.name);
    } else {
      assert.equal(checked.value?.version, NEXT, `${row.name}: ${JSON.stringify(checked)}`);
      const done = await invoke("updater.download_and_install", { rid: checked.value.rid });
      assert.match(done.error ?? "", row.download, `${row.name}: ${JSON.stringify(done)}`);
      const events = await progress();
      assert.ok(!events.some((e) => e.event === "Finished"), `${row.name}: no Finished for a refused package`);
      const asked = (await pbx.requests({ path: PKG })).length;
      assert.equal(asked > 0, row.fetched, `${row.name}: package requested ${asked} times`);
    }
    assert.equal(sha(readFileSync(installed)), sha(oldBytes), `${row.name}: installed program unchanged`);
    assert.deepEqual(readdirSync(join(work, "install")), ["quorvane"], `${row.name}: nothing beside it`);
    assert.deepEqual(leftovers(), [], `${row.name}: no partial download left`);
  }
  // Requests without a known offer or with bad arguments change nothing either.
  assert.match((await invoke("updater.download_and_install", {})).error ?? "", /argumento obrigatório "rid" ausente/);
  assert.match((await invoke("updater.install", { rid: "1" })).error ?? "", /"rid" deve ser um número inteiro/);
  assert.match((await invoke("updater.download", { rid: 987654 })).error ?? "", /actualização desconhecida/);
  assert.match((await invoke("updater.check", { timeout: -1 })).error ?? "", /"timeout" deve ser um número inteiro/);
  assert.equal(sha(readFileSync(installed)), sha(oldBytes));
  // The program still answers as the old version.
  assert.deepEqual(await invoke("app_version"), { value: CUR });
  assert.match(app.startupLog(), /Actualização v1\.0\.96 recusada: a assinatura não corresponde ao pacote/);
});

test("a download without a reported length is kept, verified, and installed only when asked", async () => {
  await serve(manifest(), { file: newFile, chunked: true });
  await listenProgress();
  const checked = await invoke("updater.check", { timeout: 60000 });
  assert.equal(checked.value.currentVersion, CUR);
  assert.equal(checked.value.version, NEXT);
  assert.equal(checked.value.body, "Correcções de chamadas\nMais estabilidade");
  assert.equal(checked.value.date, "2026-12-01T10:00:00Z");
  assert.equal(checked.value.rawJson.platforms[PLATFORM].url, pkgUrl());
  assert.deepEqual(await invoke("updater.install", { rid: checked.value.rid }), { error: `a actualização v${NEXT} ainda não foi descarregada` });
  assert.deepEqual(await invoke("updater.download", { rid: checked.value.rid }), { value: null });
  const events = await progress();
  assert.deepEqual(events[0], { rid: checked.value.rid, event: "Started", data: { contentLength: null } });
  assert.deepEqual(events.at(-1), { rid: checked.value.rid, event: "Finished" });
  const chunks = events.slice(1, -1);
  assert.ok(chunks.length > 1 && chunks.every((e) => e.event === "Progress"));
  assert.equal(chunks.reduce((n, e) => n + e.data.chunkLength, 0), newBytes.length);
  assert.deepEqual(leftovers(), [`quorvane-${NEXT}.package`], "complete package under its final name");
  assert.equal(sha(readFileSync(installed)), sha(oldBytes), "a download alone installs nothing");
  // Someone swaps the kept package: the install verifies again and refuses.
  const kept = join(updatesDir(), `quorvane-${NEXT}.package`);
  const swapped = Buffer.from(newBytes);
  swapped[100] ^= 1;
  writeFileSync(kept, swapped);
  assert.match((await invoke("updater.install", { rid: checked.value.rid })).error ?? "", /não corresponde ao pacote/);
  assert.equal(sha(readFileSync(installed)), sha(oldBytes));
  assert.deepEqual(readdirSync(join(work, "install")), ["quorvane"]);
});

test("a newer version downloads with progress, installs in place and the restart brings it up", async () => {
  await serve(manifest(), { file: newFile });
  await listenProgress();
  const checked = await invoke("updater.check", { timeout: 60000 });
  const rid = checked.value.rid;
  assert.deepEqual(await invoke("updater.download_and_install", { rid }), { value: null });
  const events = await progress();
  assert.deepEqual(events[0], { rid, event: "Started", data: { contentLength: newBytes.length } });
  assert.deepEqual(events.at(-1), { rid, event: "Finished" });
  assert.equal(events.filter((e) => e.event === "Progress").reduce((n, e) => n + e.data.chunkLength, 0), newBytes.length);
  assert.equal(sha(readFileSync(installed)), sha(newBytes), "the new program is in place");
  assert.equal(statSync(installed).mode & 0o777, 0o755);
  assert.deepEqual(readdirSync(join(work, "install")), ["quorvane"]);
  assert.deepEqual(leftovers(), [], "the package is removed once installed");
  assert.match(app.startupLog(), new RegExp(`Actualização v1\\.0\\.96 instalada em ${installed.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
  assert.match((await invoke("updater.download_and_install", { rid })).error ?? "", /já foi instalada; reinicie/);

  // A bare X server resets when its last client leaves, which would refuse the new program for a
  // moment; a desktop always has other clients, so one stays connected here too.
  xClient = await holdDisplay(x.display);
  // The running program is untouched until the restart, which starts the new one.
  assert.deepEqual(await invoke("app_version"), { value: CUR });
  await invoke("process.restart").catch(() => {});
  page.close();
  assert.equal((await app.waitExit(20000)).code, 0);
  page = null;
  const deadline = Date.now() + 20000;
  while (findWindow(x.display, titleOf(NEXT)).length === 0) {
    assert.ok(Date.now() < deadline, `the new version's main window is shown\n${app.startupLog()}\n${app.stderr.slice(-3000)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  // The restarted program is the installed file, not the old one's deleted inode.
  const running = runningInstalled;
  assert.equal(running().length, 1, "one process runs the installed program");
  // The old instance may still hold the debugging port while the new one starts, so the new
  // one is read from its window title and its process, and ended by its id.
  process.kill(Number(running()[0]), "SIGTERM");
  const gone = Date.now() + 20000;
  while (running().length > 0) {
    assert.ok(Date.now() < gone, "the restarted program exits on request");
    await new Promise((r) => setTimeout(r, 100));
  }
});
