// The self-updater through the real binary: the page asks the shell to check the stand-in's
// update host over HTTPS, download with progress, verify and install into a temporary install
// folder, then restarts into the new version. Every bad input is refused and the installed
// program stays as it was. The program under test is a copy of the build carrying a key made
// for this run (no private key is kept anywhere) in place of the built-in one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, existsSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { join } from "node:path";
import { startXvfb, findWindow, holdDisplay } from "./lib/x11.mjs";
import { Quorvane, makeProfile, endProcess } from "./lib/quorvane.mjs";
import { makeKey, signBytes } from "./lib/minisign.mjs";
import { updateFixture, runningProgram, CUR, NEXT, MANIFEST, PKG, PLATFORM, pkgUrl, titleOf } from "./lib/update-fixture.mjs";
import { patchedCopy, versionReplacements } from "./lib/minisign.mjs";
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
  // An id that minisign prints without its leading zeros ("C11C123BE746B9").
  otherKey = makeKey({ id: Buffer.from([0xb9, 0x46, 0xe7, 0x3b, 0x12, 0x1c, 0xc1, 0x00]) });
  // The installed program (this build's version) and the package of the next version.
  ({ path: installed, bytes: oldBytes } = fx.install());
  profile = makeProfile();
  // What a run stopped half-way left behind: removed at the start.
  mkdirSync(join(profile.localAppData, "Quorvane", "updates"), { recursive: true });
  for (const f of ["quorvane-1.0.90.package", "quorvane-update.part"]) writeFileSync(join(profile.localAppData, "Quorvane", "updates", f), "x");
  // Started by a link, as a browser starts it: the restart must not pass the link on.
  app = await Quorvane.start({ display: x.display, profile, program: installed, args: ["quorvane://open"] });
  page = await app.page("index.html").catch((e) => {
    throw new Error(`${e.message}\n${app.startupLog()}\n${app.stderr.slice(-3000)}`);
  });
  await page.waitFor("!!window.__quorvaneBridge && document.readyState === 'complete'");
  await listenProgress();
});

// Processes running the installed copy: only this file starts them.
const runningInstalled = () => runningProgram(installed);

after(async () => {
  page?.close();
  await app?.stop();
  if (installed) for (const pid of runningInstalled()) await endProcess(Number(pid));
  xClient?.stop();
  x?.stop();
  await stopPbx();
});

test("bad manifests, signatures and downloads are refused and the installed program stays as it was", async () => {
  assert.deepEqual(leftovers(), [], "packages of an earlier run are removed at the start");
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

// The program answers, the installed file is as it was and nothing lies beside it or in updates/.
async function assertUnharmed(name) {
  assert.deepEqual(await invoke("app_version"), { value: CUR }, `${name}: the program still answers`);
  assert.equal(sha(readFileSync(installed)), sha(oldBytes), `${name}: installed program unchanged`);
  assert.deepEqual(readdirSync(join(work, "install")), ["quorvane"], `${name}: nothing beside it`);
  assert.deepEqual(leftovers(), [], `${name}: nothing left in updates/`);
}

test("hostile manifests end the check with a clear error: the program stays up and writes nothing", async () => {
  const digits = "7".repeat(50000);
  const deep = "[".repeat(100000) + "]".repeat(100000);
  // Where a version with path characters would have put the download.
  const elsewhere = join(profile.localAppData, "elsewhere");
  mkdirSync(elsewhere);
  const escape = `${NEXT}+/../../../elsewhere/x`;
  const good = JSON.stringify(manifest());
  const rows = [
    { name: "pub_date with 50,000 digits", body: manifest({ pub_date: `2026-12-01T10:00:00.${digits}Z` }), error: /manifesto de actualização inválido: o campo pub_date excede 64 bytes/ },
    { name: "a member nested 100,000 deep", body: good.replace(/^\{/, `{"extra":${deep},`), error: /manifesto de actualização inválido: aninhamento acima de 16 níveis/ },
    { name: "deep nesting inside this platform's entry", body: good.replace(`"url":`, `"more":${deep},"url":`), error: /aninhamento acima de 16 níveis/ },
    { name: "version of 50,000 digits", body: manifest({ version: `1.0.${digits}` }), error: /manifesto de actualização inválido: o campo version excede 64 bytes/ },
    { name: "url of 50,000 digits", body: manifest({}, { url: `https://x/${digits}` }), error: /o campo platforms\.[^.]+\.url excede 2048 bytes/ },
    { name: "signature of 50,000 digits", body: manifest({}, { signature: digits }), error: /o campo platforms\.[^.]+\.signature excede 4096 bytes/ },
    { name: "size of 50,000 digits", body: good.replace(`"url":`, `"size":${digits},"url":`), error: /não é JSON válido/ },
    { name: "version as a number", body: good.replace(`"version":"${NEXT}"`, `"version":1.096`), error: /o campo version do manifesto não é texto/ },
    { name: "notes as an object", body: manifest({ notes: { text: "x" } }), error: /o campo notes do manifesto não é texto/ },
    { name: "url as a list", body: manifest({}, { url: [pkgUrl()] }), error: /url do manifesto não é texto/ },
    { name: "huge notes", body: manifest({ notes: "n".repeat(200 * 1024) }), error: /manifesto de actualização inválido: o campo notes excede 65536 bytes/ },
    { name: "path characters in the version", body: manifest({ version: escape }), error: /versão inválida no manifesto/ },
    { name: "a line break in the version", body: manifest({ version: `${NEXT}+a\n[quorvane] linha forjada` }), error: /versão inválida no manifesto: 1\.0\.\d+\+a\\n\[quorvane\] linha forjada/ },
    { name: "a NUL in the version", body: manifest({ version: `${NEXT}+a\u0000b` }), error: /versão inválida no manifesto: 1\.0\.\d+\+a\\x00b/ },
    { name: "the version twice", body: good.replace(/^\{/, `{"version":"9.9.9",`), error: /manifesto de actualização inválido: o campo version aparece mais de uma vez/ },
    { name: "this platform's entry twice", body: good.replace(`"platforms":{`, `"platforms":{"${PLATFORM}":{"url":"https://x/y","signature":"s"},`), error: /o campo platforms\.[^ ]+ aparece mais de uma vez/ },
  ];
  for (const row of rows) {
    await serve(typeof row.body === "string" ? row.body : row.body);
    await pbx.clearRequests();
    const checked = await invoke("updater.check", { timeout: 60000 });
    assert.match(checked.error ?? "", row.error, `${row.name}: ${JSON.stringify(checked).slice(0, 300)}`);
    assert.ok(checked.error.length < 400, `${row.name}: the error does not echo the manifest`);
    assert.equal((await pbx.requests({ path: PKG })).length, 0, `${row.name}: nothing downloaded`);
    await assertUnharmed(row.name);
    assert.deepEqual(readdirSync(elsewhere), [], `${row.name}: nothing written outside updates/`);
  }
  assert.doesNotMatch(app.startupLog(), /^\[quorvane\] linha forjada/m, "no forged line in startup.log");
  assert.equal(app.proc.exitCode, null, "the program is still running");
});

test("hostile packages are refused before they cost memory or disk: replayed, oversize, endless, a large error page, an unwritable install folder", async () => {
  // An older release, properly signed for its own version, replayed under the newer one.
  const OLDER = CUR.replace(/\d+$/, (n) => String(Number(n) - 1));
  const olderFile = join(work, "older");
  const olderBytes = patchedCopy(installed, olderFile, versionReplacements(CUR, OLDER));
  const MiB = 1024 * 1024;
  const peak = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${app.proc.pid}/status`, "utf8"))[1]) / 1024;
  const rows = [
    { name: "older package replayed under a newer version", manifest: manifest({}, { signature: signBytes(key, olderBytes, { version: OLDER }) }), pkg: { file: olderFile },
      download: new RegExp(`o pacote assinado é da versão ${OLDER.replaceAll(".", "\\.")}, não da versão oferecida ${NEXT.replaceAll(".", "\\.")}`), fetched: false },
    { name: "a signature without the version", manifest: manifest({}, { signature: signBytes(key, newBytes) }), download: /não indica a versão/, fetched: false },
    { name: "size over the ceiling in the manifest", manifest: manifest({}, { size: 300 * MiB }), check: /o pacote anunciado tem 314572800 bytes, acima do limite de 256 MiB/ },
    { name: "length over the ceiling from the server", manifest: manifest(), pkg: { fill: 300 * MiB }, download: /o pacote tem 314572800 bytes, acima do limite de 256 MiB/, fetched: true },
    { name: "endless body", manifest: manifest(), pkg: { endless: true }, download: /o pacote excede o limite de 256 MiB/, fetched: true, memory: 64 },
    { name: "500 with a 700 MiB body", manifest: manifest(), pkg: { status: 500, fill: 700 * MiB }, download: /o servidor respondeu 500 a https:\/\/[^ ]+\/quorvane\/linux\/quorvane$/, fetched: true, memory: 64 },
  ];
  for (const row of rows) {
    await serve(row.manifest, row.pkg ?? { file: newFile });
    await pbx.clearRequests();
    await listenProgress();
    const checked = await invoke("updater.check", { timeout: 60000 });
    if (row.check) {
      assert.match(checked.error ?? "", row.check, `${row.name}: ${JSON.stringify(checked)}`);
    } else {
      assert.equal(checked.value?.version, NEXT, `${row.name}: ${JSON.stringify(checked)}`);
      const before = peak();
      const done = await invoke("updater.download_and_install", { rid: checked.value.rid });
      assert.match(done.error ?? "", row.download, `${row.name}: ${JSON.stringify(done)}`);
      if (row.memory) assert.ok(peak() - before < row.memory, `${row.name}: peak grew ${Math.round(peak() - before)} MiB`);
      assert.equal((await pbx.requests({ path: PKG })).length > 0, row.fetched, `${row.name}: package fetched?`);
      assert.ok(!(await progress()).some((e) => e.event === "Finished"), `${row.name}: no Finished`);
    }
    await assertUnharmed(row.name);
  }

  // Too little room for the announced package beside the reserve: refused before a byte is fetched.
  execFileSync("mount", ["-t", "tmpfs", "-o", "size=16m", "tmpfs", updatesDir()]);
  try {
    await serve(manifest({}, { size: newBytes.length }));
    await pbx.clearRequests();
    const checked = await invoke("updater.check", { timeout: 60000 });
    const done = await invoke("updater.download_and_install", { rid: checked.value.rid });
    assert.match(done.error ?? "", /^espaço livre insuficiente em .*updates: \d+ MiB livres, são precisos \d+ MiB$/, JSON.stringify(done));
    assert.equal((await pbx.requests({ path: PKG })).length, 0, "nothing fetched without room for it");
  } finally {
    execFileSync("umount", [updatesDir()]);
  }
  await assertUnharmed("no room for the package");

  // The install folder cannot be written (a read-only bind mount: root writes through permission bits).
  const dir = join(work, "install");
  execFileSync("mount", ["--bind", dir, dir]);
  try {
    execFileSync("mount", ["-o", "remount,bind,ro", dir]);
    await serve(manifest());
    await pbx.clearRequests();
    const checked = await invoke("updater.check", { timeout: 60000 });
    assert.match(checked.error ?? "", new RegExp(`a actualização v${NEXT.replaceAll(".", "\\.")} não pode ser instalada: a pasta do programa \\(${dir.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\) é só de leitura`), JSON.stringify(checked));
    assert.equal((await pbx.requests({ path: PKG })).length, 0, "nothing downloaded for an install that cannot happen");
    await assertUnharmed("unwritable install folder");
  } finally {
    execFileSync("umount", [dir]);
  }
});

test("refused packages with large bodies release their connections: seven in a row, then a check and a fetch still get through", async () => {
  const MiB = 1024 * 1024;
  // More refusals than the client keeps connections to one host (six), each with more body than
  // its read buffer and the sockets hold.
  const refusals = [
    { name: "500 with a 3 MiB error page", pkg: { status: 500, fill: 3 * MiB }, download: /o servidor respondeu 500/ },
    { name: "length over the ceiling", pkg: { fill: 300 * MiB }, download: /acima do limite de 256 MiB/ },
    { name: "404 with a 3 MiB error page", pkg: { status: 404, fill: 3 * MiB }, download: /o servidor respondeu 404/ },
    { name: "endless body", pkg: { endless: true }, download: /o pacote excede o limite de 256 MiB/ },
    { name: "403 with a 3 MiB error page", pkg: { status: 403, fill: 3 * MiB }, download: /o servidor respondeu 403/ },
    { name: "length over the ceiling, again", pkg: { fill: 300 * MiB }, download: /acima do limite de 256 MiB/ },
    { name: "500 with a 3 MiB error page, again", pkg: { status: 500, fill: 3 * MiB }, download: /o servidor respondeu 500/ },
  ];
  for (const [i, row] of refusals.entries()) {
    await serve(manifest(), row.pkg);
    const checked = await invoke("updater.check", { timeout: 60000 });
    assert.equal(checked.value?.version, NEXT, `refusal ${i + 1} (${row.name}): ${JSON.stringify(checked)}`);
    const done = await invoke("updater.download_and_install", { rid: checked.value.rid });
    assert.match(done.error ?? "", row.download, `refusal ${i + 1} (${row.name}): ${JSON.stringify(done)}`);
  }
  await serve(manifest());
  const checked = await invoke("updater.check", { timeout: 60000 });
  assert.equal(checked.value?.version, NEXT, `the check after the refusals: ${JSON.stringify(checked)}`);
  const fetched = await invoke("http.fetch", { url: pkgUrl(MANIFEST), method: "GET", headers: [], body: null, connectTimeout: 15000 });
  assert.equal(fetched.value?.status, 200, `a fetch from the update host: ${JSON.stringify(fetched).slice(0, 300)}`);
  await assertUnharmed("seven refusals");
});

test("a download without a reported length is kept, verified, and installed only when asked", async () => {
  await serve(manifest(), { file: newFile, chunked: true });
  await listenProgress();
  const checked = await invoke("updater.check", { timeout: 60000 });
  assert.equal(checked.value.currentVersion, CUR);
  assert.equal(checked.value.version, NEXT);
  assert.equal(checked.value.body, "Correcções de chamadas\nMais estabilidade");
  assert.equal(checked.value.date, "2026-12-01T10:00:00Z");
  // Only what the page shows leaves the updater, never the manifest itself.
  assert.deepEqual(Object.keys(checked.value).sort(), ["body", "currentVersion", "date", "rid", "version"]);
  assert.deepEqual(await invoke("updater.install", { rid: checked.value.rid }), { error: `a actualização v${NEXT} ainda não foi descarregada` });
  assert.deepEqual(await invoke("updater.download", { rid: checked.value.rid }), { value: null });
  const events = await progress();
  assert.deepEqual(events[0], { rid: checked.value.rid, event: "Started", data: { contentLength: null } });
  assert.deepEqual(events.at(-1), { rid: checked.value.rid, event: "Finished" });
  const chunks = events.slice(1, -1);
  assert.ok(chunks.length > 1 && chunks.every((e) => e.event === "Progress"));
  assert.equal(chunks.reduce((n, e) => n + e.data.chunkLength, 0), newBytes.length);
  assert.deepEqual(leftovers(), ["quorvane-update.package"], "complete package under the program's own name");
  assert.equal(sha(readFileSync(installed)), sha(oldBytes), "a download alone installs nothing");
  // Someone swaps the kept package: the install verifies again and refuses.
  const kept = join(updatesDir(), "quorvane-update.package");
  const swapped = Buffer.from(newBytes);
  swapped[100] ^= 1;
  writeFileSync(kept, swapped);
  assert.match((await invoke("updater.install", { rid: checked.value.rid })).error ?? "", /não corresponde ao pacote/);
  assert.equal(sha(readFileSync(installed)), sha(oldBytes));
  assert.deepEqual(readdirSync(join(work, "install")), ["quorvane"]);
});

test("a newer version downloads with progress, once, installs in place and the restart brings it up without the start's link", async () => {
  // The package stops half-way while a second check and a second download are tried.
  await serve(manifest(), { file: newFile, holdAfter: 64 * 1024 });
  await pbx.clearRequests();
  await listenProgress();
  const checked = await invoke("updater.check", { timeout: 60000 });
  const rid = checked.value.rid;
  const installing = invoke("updater.download_and_install", { rid });
  const deadline0 = Date.now() + 20000;
  while (!(await progress()).some((e) => e.event === "Progress")) {
    assert.ok(Date.now() < deadline0, "the download started");
    await new Promise((r) => setTimeout(r, 50));
  }
  // A check meanwhile finds the same offer, not a new one, and a second download is refused.
  const again = await invoke("updater.check", { timeout: 60000 });
  assert.equal(again.value?.rid, rid, `the offer being downloaded: ${JSON.stringify(again)}`);
  assert.match((await invoke("updater.download_and_install", { rid })).error ?? "", new RegExp(`a actualização v${NEXT.replaceAll(".", "\\.")} já está em curso`));
  await pbx.updateFile(PKG, { holdAfter: null });
  assert.deepEqual(await installing, { value: null });
  assert.equal((await pbx.requests({ path: PKG })).length, 1, "one download");
  // Installed, it counts as the current version until the restart: nothing is offered again.
  assert.deepEqual(await invoke("updater.check", { timeout: 60000 }), { value: null });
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
  const args = readFileSync(`/proc/${running()[0]}/cmdline`, "utf8").split("\0").filter(Boolean);
  assert.deepEqual(args, [installed], "the restart passes no start-up link");
  // The old instance may still hold the debugging port while the new one starts, so the new
  // one is read from its window title and its process, and ended by its id.
  process.kill(Number(running()[0]), "SIGTERM");
  const gone = Date.now() + 20000;
  while (running().length > 0) {
    assert.ok(Date.now() < gone, "the restarted program exits on request");
    await new Promise((r) => setTimeout(r, 100));
  }
});
