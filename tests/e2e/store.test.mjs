// The key-value store and the credential commands through the real binary:
// damaged files, file format, store names, the logs' modes, loading off the
// event loop, and a keyring that never answers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync, existsSync, readdirSync, mkdirSync, statSync, chmodSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { startXvfb } from "./lib/x11.mjs";
import { Quorvane, makeProfile } from "./lib/quorvane.mjs";
import { projectVersion } from "../../scripts/project-version.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let x, app, page, profile, dir;
const invoke = (cmd, args = {}) => page.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
const asideOf = (name) => readdirSync(dir).filter((f) => f.startsWith(`${name}.corrupt-`)).sort();
const now = () => Math.floor(Date.now() / 1000);
const bigKeys = 130000;
let taken = [];

before(async () => {
  x = await startXvfb();
  profile = makeProfile();
  dir = join(profile.localAppData, "Quorvane");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "latin.json"), Buffer.from('{"nome": "Jos\xe9"}', "latin1"));
  writeFileSync(join(dir, "secret.json"), '{"sipPassword": "hunter2');
  writeFileSync(join(dir, "indented.json"), '{\n  "b": {\n    "x": [\n      1,\n      2.50\n    ]\n  },\n  "a": "texto"\n}');
  writeFileSync(join(dir, "twice.json"), "{ primeiro");
  // Every name the first copy could be given in the next minutes is taken already.
  taken = [];
  for (let s = now() - 1; s < now() + 600; s++) taken.push(`twice.json.corrupt-${s}`);
  for (const f of taken) writeFileSync(join(dir, f), f);
  // What a write killed midway leaves, and two names that only look alike.
  writeFileSync(join(dir, "temps.json"), '{"k":1}');
  for (const f of ["temps.json.tmp-Ab3xY9", "temps.json.tmp-keep", "other.json.tmp-Ab3xY9"]) writeFileSync(join(dir, f), "{");
  const parts = [];
  for (let i = 0; i < bigKeys; i++) parts.push(`"chave-${i}":{"n":${i},"texto":"valor de exemplo"}`);
  writeFileSync(join(dir, "big.json"), `{${parts.join(",")}}`);
  // A log left by an older version, readable by everyone.
  writeFileSync(join(dir, "startup.log"), "[quorvane] antigo\n", { mode: 0o644 });
  chmodSync(join(dir, "startup.log"), 0o644);
  app = await Quorvane.start({ display: x.display, profile });
  page = await app.page("index.html");
  await page.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
});

after(async () => {
  page?.close();
  await app?.stop();
  x?.stop();
});

test("a store file with bytes that are not UTF-8 is reported as damaged, kept aside, and the store starts empty", async () => {
  const r = await invoke("store.get", { path: "latin.json", key: "nome" });
  assert.match(r.error, /^arquivo de armazenamento corrompido: .*latin\.json \(bytes que não formam UTF-8 válido no byte 13 \(linha 1, coluna 14\)\); guardado como .*latin\.json\.corrupt-\d+$/);
  const [copy] = asideOf("latin.json");
  assert.deepEqual(readFileSync(join(dir, copy)), Buffer.from('{"nome": "Jos\xe9"}', "latin1"));
  assert.deepEqual(await invoke("store.get", { path: "latin.json", key: "nome" }), { value: { exists: false, value: null } });
  assert.deepEqual(await invoke("app_version"), { value: projectVersion() }, "the process lives on");
});

test("the damage report gives the kind and place of the damage, never the content", async () => {
  const r = await invoke("store.load", { path: "secret.json" });
  assert.match(r.error, /\(fim inesperado do conteúdo no byte 24 \(linha 1, coluna 25\)\)/);
  assert.doesNotMatch(r.error, /hunter2/);
  await app.waitForLog("secret.json (fim inesperado");
  assert.doesNotMatch(app.startupLog(), /hunter2/);
  assert.doesNotMatch(app.stderr, /hunter2/);
  assert.equal(readFileSync(join(dir, asideOf("secret.json")[0]), "utf8"), '{"sipPassword": "hunter2');
});

test("damaged copies set aside at the same second get names of their own", async () => {
  const first = await invoke("store.load", { path: "twice.json" });
  assert.match(first.error, /guardado como .*twice\.json\.corrupt-\d+-2$/);
  writeFileSync(join(dir, "twice.json"), "{ segundo");
  const second = await invoke("store.reload", { path: "twice.json" });
  assert.match(second.error, /corrompido/);
  for (const f of taken) assert.equal(readFileSync(join(dir, f), "utf8"), f, `${f} kept`);
  const copies = asideOf("twice.json").filter((f) => !taken.includes(f)).map((f) => readFileSync(join(dir, f), "utf8"));
  assert.deepEqual(copies.sort(), ["{ primeiro", "{ segundo"]);
});

test("store files are written compact; indented files of older versions still read in their order", async () => {
  assert.deepEqual(await invoke("store.keys", { path: "indented.json" }), { value: ["b", "a"] });
  assert.deepEqual(await invoke("store.get", { path: "indented.json", key: "b" }), { value: { exists: true, value: { x: [1, 2.5] } } });
  let deep = "fundo";
  for (let i = 0; i < 60; i++) deep = i % 2 ? [deep] : { n: deep };
  assert.deepEqual(await invoke("store.set", { path: "indented.json", key: "deep", value: deep }), { value: null });
  const text = readFileSync(join(dir, "indented.json"), "utf8");
  assert.equal(text, JSON.stringify({ b: { x: [1, 2.5] }, a: "texto", deep }).replace("2.5", "2.50"));
  assert.deepEqual(await invoke("store.entries", { path: "indented.json" }), { value: [["b", { x: [1, 2.5] }], ["a", "texto"], ["deep", deep]] });
  assert.deepEqual(await invoke("store.delete", { path: "indented.json", key: "b" }), { value: true });
  assert.deepEqual(await invoke("store.keys", { path: "indented.json" }), { value: ["a", "deep"] });
  assert.deepEqual(JSON.parse(readFileSync(join(dir, "indented.json"), "utf8")), { a: "texto", deep });
});

test("a store name is a plain .json file name, never one of the program's own files", async () => {
  const refused = ["webview", "startup.log", "call-debug.log", ".window-state.json", "quorvane-device", "../fora.json",
    "sub/x.json", "x.json.corrupt-1", "x.json.tmp-Ab3xY9", ".json", "-x.json", "X.JSON", "", "a b.json"];
  for (const path of refused) {
    const r = await invoke("store.set", { path, key: "k", value: 1 });
    assert.match(r.error ?? "", /^nome de armazenamento inválido: .*terminado em \.json/, JSON.stringify(path));
  }
  assert.ok(statSync(join(dir, "webview")).isDirectory(), "the web view's folder is where it was");
  assert.match(readFileSync(join(dir, "startup.log"), "utf8"), /^\[quorvane\] antigo\n/);
  assert.equal(existsSync(join(dir, "quorvane-device")), false);
  for (const path of ["quorvane-device.json", "notas_2.v1.json"]) assert.deepEqual(await invoke("store.set", { path, key: "k", value: 1 }), { value: null });
});

test("temporary files of a killed write are removed when the store is opened", async () => {
  assert.deepEqual(await invoke("store.get", { path: "temps.json", key: "k" }), { value: { exists: true, value: 1 } });
  const left = readdirSync(dir).filter((f) => f.includes(".tmp-")).sort();
  assert.deepEqual(left, ["other.json.tmp-Ab3xY9", "temps.json.tmp-keep"]);
});

test("the program's logs are readable by the user alone", async () => {
  await invoke("open_call_debug_log");
  await invoke("append_call_debug", { line: "linha" });
  for (const f of ["startup.log", "call-debug.log"]) assert.equal(statSync(join(dir, f)).mode & 0o777, 0o600, f);
  // The folder itself too, though it was made open to all before the program's first start.
  assert.equal(statSync(dir).mode & 0o777, 0o700, "the data folder");
});

test("a large store loads off the event loop: other commands answer meanwhile", async () => {
  const r = await page.eval(`(async () => {
    const b = window.__quorvaneBridge, order = [];
    const loading = b.invoke("store.length", { path: "big.json" }).then((n) => { order.push("store"); return n; });
    await b.invoke("app_version");
    order.push("app_version");
    return { length: await loading, order };
  })()`);
  assert.deepEqual(r.value, { length: bigKeys, order: ["app_version", "store"] });
  assert.deepEqual(await invoke("store.get", { path: "big.json", key: `chave-${bigKeys - 1}` }),
    { value: { exists: true, value: { n: bigKeys - 1, texto: "valor de exemplo" } } });
});

// A session bus of the test's own, so that the keyring it fakes touches nothing
// else; without service activation, so that only the test's keyrings answer.
async function privateBus() {
  const config = join(makeProfile().root, "bus.conf");
  writeFileSync(config, readFileSync("/usr/share/dbus-1/session.conf", "utf8").replace("<standard_session_servicedirs />", ""));
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const [address] = await lines(daemon.stdout, 1);
  return { address: address.trim(), stop: () => daemon.kill() };
}

// Waits until the keyring's default collection answers as unlocked.
async function keyringUnlocked(address) {
  const args = [`--bus=${address}`, "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
    "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Collection", "string:Locked"];
  for (let i = 0; ; i++) {
    const r = spawnSync("dbus-send", args, { encoding: "utf8" });
    if (r.status === 0 && /boolean false/.test(r.stdout)) return;
    assert.ok(i < 200, `keyring not ready: ${r.stderr}`);
    await new Promise((res) => setTimeout(res, 100));
  }
}

async function lines(stream, count) {
  const out = [];
  for await (const line of createInterface({ input: stream })) {
    out.push(line);
    if (out.length === count) break;
  }
  return out;
}

test("values of several MiB travel the bridge in pieces both ways: whole, in order, characters outside the BMP intact", async () => {
  const r = await page.eval(`(async () => {
    const b = window.__quorvaneBridge;
    // Pieces end where the page or the shell cut them: every cut must keep a character whole.
    const unit = "a\u00e7\u20ac\ud83d\ude00z";
    const big = unit.repeat(Math.ceil(3 * 1024 * 1024 / unit.length));
    const other = "x" + big.slice(1);
    // Sent without waiting: the small request behind the large one still runs after it.
    const set1 = b.invoke("store.set", { path: "pieces.json", key: "v", value: big });
    const got1 = b.invoke("store.get", { path: "pieces.json", key: "v" });
    const set2 = b.invoke("store.set", { path: "pieces.json", key: "v", value: other });
    const got2 = b.invoke("store.get", { path: "pieces.json", key: "v" });
    const [a, c] = await Promise.all([got1, got2, set1, set2]);
    return { first: a.value === big, second: c.value === other, length: big.length };
  })()`);
  assert.deepEqual(r.value, { first: true, second: true, length: r.value.length }, JSON.stringify(r).slice(0, 300));
  assert.ok(r.value.length >= 3 * 1024 * 1024);
  assert.deepEqual(await invoke("app_version"), { value: projectVersion() });
});

test("credential commands answer when the keyring never does, and a later retry works", async (t) => {
  const bus = await privateBus();
  t.after(() => bus.stop());
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  const silent = spawn("/usr/bin/python3", [join(here, "lib/silent-keyring.py")], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  t.after(() => silent.kill());
  assert.deepEqual(await lines(silent.stdout, 1), ["ready"]);

  const other = await Quorvane.start({ display: x.display, env: { ...env, QUORVANE_TEST_CREDENTIAL_TIMEOUT_MS: "1500" } });
  t.after(() => other.stop());
  const p = await other.page("index.html");
  t.after(() => p.close());
  await p.waitFor("!!window.__quorvaneBridge");
  const call = (cmd, args) => p.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  const attempts = await p.eval(`Promise.all([
    window.__quorvaneBridge.invoke("credentials.set", { key: "device", value: "segredo" }).then(() => "ok", (e) => e),
    window.__quorvaneBridge.invoke("credentials.get", { key: "device" }).then(() => "ok", (e) => e),
    window.__quorvaneBridge.invoke("credentials.delete", { key: "device" }).then(() => "ok", (e) => e),
  ])`);
  for (const e of attempts.value) assert.match(e, /^cofre de credenciais: sem resposta em 1\.5 s .*tente novamente$/);

  // The keyring comes back (unlocked this time): the next attempts go through.
  silent.kill();
  await new Promise((r) => silent.once("exit", r));
  const keyringHome = makeProfile();
  const keyringEnv = { ...process.env, ...env, HOME: keyringHome.home, XDG_RUNTIME_DIR: keyringHome.runtime };
  delete keyringEnv.XDG_DATA_HOME;
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: keyringEnv, stdio: ["pipe", "ignore", "ignore"],
  });
  t.after(() => keyring.kill());
  keyring.stdin.end("senha-de-teste");
  await keyringUnlocked(bus.address);
  assert.deepEqual(await call("credentials.set", { key: "device", value: "segredo" }), { value: null });
  assert.deepEqual(await call("credentials.get", { key: "device" }), { value: "segredo" });
  assert.deepEqual(await call("credentials.delete", { key: "device" }), { value: null });
  assert.deepEqual(await call("credentials.get", { key: "device" }), { value: null });
});

test("a save that fails answers its own commands with the error and keeps none of their changes; the writer goes on with every store", { timeout: 90000 }, async (t) => {
  // Every save of broken.json fails as a failed allocation would.
  const other = await Quorvane.start({ display: x.display, env: { QUORVANE_DIAG_FORCE_PANIC: "store-save:broken.json" } });
  t.after(() => other.stop());
  const p = await other.page("index.html");
  t.after(() => p.close());
  await p.waitFor("!!window.__quorvaneBridge");
  const call = (cmd, args) => p.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  const failed = /^falha ao gravar .*broken\.json: memória insuficiente$/;
  const rows = [
    { cmd: "store.set", args: { path: "broken.json", key: "a", value: 1 }, error: failed },
    { cmd: "store.set", args: { path: "ok.json", key: "a", value: 1 }, value: null },
    // What was answered with an error is not held either.
    { cmd: "store.get", args: { path: "broken.json", key: "a" }, value: { exists: false, value: null } },
    { cmd: "store.delete", args: { path: "broken.json", key: "a" }, value: false },
    { cmd: "store.set", args: { path: "ok.json", key: "b", value: [2] }, value: null },
    { cmd: "store.clear", args: { path: "broken.json" }, error: failed },
    { cmd: "store.save", args: { path: "broken.json" }, error: failed },
    { cmd: "store.keys", args: { path: "broken.json" }, value: [] },
    { cmd: "store.entries", args: { path: "ok.json" }, value: [["a", 1], ["b", [2]]] },
  ];
  for (const row of rows) {
    const r = await call(row.cmd, row.args);
    const what = `${row.cmd} ${JSON.stringify(row.args)}: ${JSON.stringify(r)}`;
    if (row.error) assert.match(r.error ?? "", row.error, what);
    else assert.deepEqual(r, { value: row.value }, what);
  }
  const folder = join(other.profile.localAppData, "Quorvane");
  assert.deepEqual(JSON.parse(readFileSync(join(folder, "ok.json"), "utf8")), { a: 1, b: [2] });
  assert.ok(!existsSync(join(folder, "broken.json")));
  assert.match(other.startupLog(), /armazenamento: falha ao gravar .*broken\.json: memória insuficiente/);
  assert.equal(other.proc.exitCode, null, "still running");
});
