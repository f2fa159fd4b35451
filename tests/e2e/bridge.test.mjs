// Pages talking to the native side through the real binary: grants, commands,
// events, the call-debug file, notifications, the store and the local endpoint.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync, existsSync, readdirSync, mkdirSync, rmSync, mkdtempSync, copyFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import WebSocket from "ws";
import { startXvfb, x11, findWindow } from "./lib/x11.mjs";
import { Quorvane, makeProfile, binary as binaryPath, processOf, endProcess } from "./lib/quorvane.mjs";
import { until } from "./lib/wait.mjs";
import { projectVersion } from "../../scripts/project-version.mjs";

// The main window's title, "Quorvane v" and the project version, as an anchored pattern.
const mainTitlePattern = `^Quorvane v${projectVersion().replaceAll(".", "\\.")}$`;

let x, app, page, profile, monitor, dunst;
let monitorOut = "";
const invoke = (cmd, args = {}) => page.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
const appData = () => join(profile.localAppData, "Quorvane");
// A process's session and process group, as /proc shows them.
function sessionOf(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return { session: Number(f[3]), group: Number(f[2]) };
}

before(async () => {
  x = await startXvfb();
  dunst = spawn("dunst", [], { env: { ...process.env, DISPLAY: x.display }, stdio: "ignore" });
  monitor = spawn("dbus-monitor", ["--session", "interface='org.freedesktop.Notifications',member='Notify'"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  monitor.stdout.on("data", (d) => (monitorOut += d));
  profile = makeProfile();
  // A damaged store file from an earlier run must be reported and kept.
  mkdirSync(join(profile.localAppData, "Quorvane"), { recursive: true });
  writeFileSync(join(profile.localAppData, "Quorvane", "broken.json"), "{ not json");
  app = await Quorvane.start({ display: x.display, profile });
  page = await app.page("index.html");
  await page.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
});

after(async () => {
  page?.close();
  await app?.stop();
  monitor?.kill();
  dunst?.kill();
  x?.stop();
});

test("the embedded pages load: markup, module scripts and sheets from the application's origin", async () => {
  const r = await page.eval(`(async () => {
    const sheets = [...document.styleSheets].filter((s) => s.href).map((s) => new URL(s.href).pathname);
    return {
      origin: location.origin, lang: document.documentElement.lang, title: document.title,
      rendered: !!document.querySelector("#root > *"), sheets,
    };
  })()`);
  assert.equal(r.value.origin, "quorvane-app://ui");
  assert.equal(r.value.lang, "pt-BR");
  assert.equal(r.value.title, "Quorvane");
  assert.equal(r.value.rendered, true, "the module script ran");
  assert.match(r.value.sheets.join(" "), /^\/assets\/index-[\w-]+\.css \/assets\/main-[\w-]+\.css$/);
});

test("presence signs and granted commands", async () => {
  assert.deepEqual(await page.eval("[window.__QUORVANE_SHELL__, window.__quorvaneBridge.label]"), { value: [true, "main"] });
  assert.deepEqual(await invoke("app_version"), { value: projectVersion() });
  assert.deepEqual(await invoke("app.version"), { value: projectVersion() });
  assert.deepEqual(await invoke("updater_manifest_url"), { value: "https://updates.ombrisel.com.br/quorvane/ombrisel.json" });
  assert.deepEqual(await invoke("window.is_decorated"), { value: true });
});

test("refused and unknown commands reject and change nothing", async () => {
  const refused = await invoke("window.set_title", { title: "hacked" });
  assert.match(refused.error, /não permitido/);
  const id = findWindow(x.display, mainTitlePattern)[0];
  assert.ok(id, "title unchanged");
  assert.match(x11(x.display, "xprop", ["-id", id, "WM_NAME"]), new RegExp(`"${mainTitlePattern.slice(1, -1)}"`));
  for (const name of ["App_version", "app_version ", "window.start_dragging"]) {
    const r = await invoke(name);
    assert.ok(r.error, `${JSON.stringify(name)} must be refused`);
  }
  const missing = await invoke("notify_incoming_call", { callerName: "Ana" });
  assert.match(missing.error, /callerNumber/);
  const wrongType = await invoke("append_call_debug", { line: 42 });
  assert.match(wrongType.error, /line/);
});

test("events reach the emitting page's own listeners; bad names are refused", async () => {
  // Events arrive in the order they were emitted: once "test:done", sent last, is in, a
  // "test:ping" sent after the unlisten would be in too.
  const r = await page.eval(`new Promise((resolve, reject) => {
    const b = window.__quorvaneBridge;
    const seen = [];
    const off = b.onEvent((name, payload) => {
      seen.push([name, payload]);
      if (name === "test:done") { off(); b.invoke("event.unlisten", { event: "test:done" }).then(() => resolve(seen), reject); }
    });
    b.invoke("event.listen", { event: "test:ping" })
      .then(() => b.invoke("event.emit", { event: "test:ping", payload: { n: 1 } }))
      .then(() => b.invoke("event.unlisten", { event: "test:ping" }))
      .then(() => b.invoke("event.emit", { event: "test:ping", payload: { n: 2 } }))
      .then(() => b.invoke("event.listen", { event: "test:done" }))
      .then(() => b.invoke("event.emit", { event: "test:done", payload: null }))
      .catch(reject);
  })`);
  assert.deepEqual(r, { value: [["test:ping", { n: 1 }], ["test:done", null]] });
  const bad = await invoke("event.emit", { event: "bad name!", payload: null });
  assert.ok(bad.error);
});

test("large events arrive whole and in the order emitted, small ones between them included", async () => {
  const r = await page.eval(`(async () => {
    const b = window.__quorvaneBridge;
    const seen = [];
    const off = b.onEvent((name, payload) => { if (name === "test:order") seen.push(payload); });
    await b.invoke("event.listen", { event: "test:order" });
    // Pieces are cut between whole characters: two- and four-byte ones sit on every boundary.
    const text = "é😀a".repeat(400000);
    const sent = [
      { i: 1, text },
      { i: 2 },
      { i: 3, list: Array.from({ length: 60000 }, (_, k) => ({ k, s: "ção" })) },
      { i: 4 },
    ];
    await Promise.all(sent.map((payload) => b.invoke("event.emit", { event: "test:order", payload })));
    await b.invoke("event.emit", { event: "test:order", payload: "marker" });
    const deadline = Date.now() + 15000;
    while (seen.at(-1) !== "marker") {
      if (Date.now() > deadline) throw new Error("the marker did not come: " + seen.length + " events seen");
      await new Promise((r) => setTimeout(r, 20));
    }
    off();
    await b.invoke("event.unlisten", { event: "test:order" });
    return { order: seen.map((p) => p.i ?? p), same: JSON.stringify(seen.slice(0, 4)) === JSON.stringify(sent) };
  })()`);
  assert.deepEqual(r.value, { order: [1, 2, 3, 4, "marker"], same: true });
});

test("the native side counts subscriptions: each listen holds one until its own unlisten", async () => {
  // Events arrive in the order they were emitted, so "test:done" arriving means
  // a "test:count" emitted before it would have arrived too.
  const r = await page.eval(`(async () => {
    const b = window.__quorvaneBridge;
    const seen = [];
    const off = b.onEvent((name, payload) => seen.push(payload));
    const probe = async (n) => {
      await b.invoke("event.listen", { event: "test:done" });
      await b.invoke("event.emit", { event: "test:count", payload: n });
      await b.invoke("event.emit", { event: "test:done", payload: "done" + n });
      await new Promise((res) => { const t = setInterval(() => { if (seen.includes("done" + n)) { clearInterval(t); res(); } }, 10); });
      await b.invoke("event.unlisten", { event: "test:done" });
    };
    await b.invoke("event.listen", { event: "test:count" });
    await b.invoke("event.listen", { event: "test:count" });
    await b.invoke("event.unlisten", { event: "test:count" });
    await probe(1);
    await b.invoke("event.unlisten", { event: "test:count" });
    await probe(2);
    off();
    return seen;
  })()`);
  assert.deepEqual(r, { value: [1, "done1", "done2"] });
});

test("a reloaded page starts with no subscriptions of the document before it", async () => {
  // A probe: "test:stale" emitted before "test:done" arrives before it, if at all.
  const probe = `(async () => {
    const b = window.__quorvaneBridge;
    const seen = [];
    const off = b.onEvent((name) => seen.push(name));
    await b.invoke("event.listen", { event: "test:done" });
    await b.invoke("event.emit", { event: "test:stale", payload: null });
    await b.invoke("event.emit", { event: "test:done", payload: null });
    await new Promise((res) => { const t = setInterval(() => { if (seen.includes("test:done")) { clearInterval(t); res(); } }, 10); });
    await b.invoke("event.unlisten", { event: "test:done" });
    off();
    return seen;
  })()`;
  await page.eval(`window.__quorvaneBridge.invoke("event.listen", { event: "test:stale" })`);
  assert.deepEqual(await page.eval(probe), { value: ["test:stale", "test:done"] });
  await page.eval("window.__before = true");
  await page.send("Page.reload");
  const deadline = Date.now() + 20000;
  for (;;) {
    const r = await page.eval("!window.__before && !!window.__quorvaneBridge && document.readyState === 'complete'").catch(() => ({}));
    if (r.value) break;
    assert.ok(Date.now() < deadline, "the page loaded again");
    await new Promise((res) => setTimeout(res, 100));
  }
  assert.deepEqual(await page.eval(probe), { value: ["test:done"] });
});

test("arguments nested past the limit are refused before they are read; the process lives on", async () => {
  const nested = (depth) => `"[".repeat(${depth}) + "]".repeat(${depth})`;
  const fine = await page.eval(`window.__quorvaneBridge.invoke("event.emit", { event: "test:deep", payload: JSON.parse(${nested(100)}) })`);
  assert.deepEqual(fine, { value: null });
  // The page's own JSON.stringify gives up long before 100,000 levels; any script
  // can still talk to the channel itself, so send the text that way.
  const r = await page.eval(`new Promise((resolve) => {
    const transport = qt.webChannelTransport;
    const own = transport.onmessage;
    const text = '{"event":"test:deep","payload":' + ${nested(100000)} + "}";
    new QWebChannel(transport, (channel) => {
      channel.objects.bridge.request(-7, "event.emit", text).then((reply) => {
        transport.onmessage = own;
        resolve({ ok: reply[0] === "+", value: JSON.parse(reply.slice(1)) });
      });
    });
  })`);
  assert.deepEqual(r, { value: { ok: false, value: "argumentos do comando event.emit com mais de 128 níveis de aninhamento" } });
  assert.deepEqual(await invoke("app_version"), { value: projectVersion() });
});

test("call-debug lines land in order; open creates the header once", async () => {
  // The main page's application logs its start to this file; once that line is there, start
  // from no file at all (each line opens the file anew, so removing it is safe).
  const expected = join(appData(), "call-debug.log");
  const deadline = Date.now() + 15000;
  while (!(existsSync(expected) && readFileSync(expected, "utf8").includes("Quorvane UI carregada"))) {
    assert.ok(Date.now() < deadline, "the application's start-up line");
    await new Promise((r) => setTimeout(r, 50));
  }
  rmSync(expected);
  const path = (await invoke("call_debug_log_path")).value;
  assert.equal(path, expected);
  assert.equal(existsSync(path), false, "the path query creates nothing");
  await invoke("open_call_debug_log");
  assert.equal(readFileSync(path, "utf8"), "[quorvane] call-debug.log\n");
  assert.match(app.startupLog(), new RegExp(`\\[quorvane\\] A abrir log: ${path.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\n`));
  for (const line of ["um", "dois", "três — ok"]) assert.deepEqual(await invoke("append_call_debug", { line }), { value: null });
  await invoke("open_call_debug_log");
  assert.equal(readFileSync(path, "utf8"), "[quorvane] call-debug.log\num\ndois\ntrês — ok\n");
});

test("incoming-call notifications reach the desktop notification server, as plain text where it reads markup", async () => {
  await invoke("notify_incoming_call", { callerName: "Ana Souza", callerNumber: "1002" });
  await invoke("notify_incoming_call", { callerName: "", callerNumber: "1003" });
  await invoke("notify_incoming_call", { callerName: "Bruno", callerNumber: "" });
  await invoke("notify_incoming_call", { callerName: "<b>Ana</b> & <a href='x'>Co</a>", callerNumber: "1004" });
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline && (monitorOut.match(/Chamada recebida — Quorvane/g) ?? []).length < 4)
    await new Promise((r) => setTimeout(r, 100));
  const bodies = [...monitorOut.matchAll(/string "Chamada recebida — Quorvane"\s+string "([^"]*)"/g)].map((m) => m[1]);
  // dunst reads body markup (it lists "body-markup" among its capabilities).
  assert.deepEqual(bodies, ["Ana Souza (1002)", "1003", "Bruno ()", "&lt;b&gt;Ana&lt;/b&gt; &amp; &lt;a href='x'&gt;Co&lt;/a&gt; (1004)"]);
  assert.deepEqual(await page.eval("Notification.permission"), { value: "granted" });
});

test("key-value store: writes are whole files; a damaged file is reported and kept aside", async () => {
  assert.deepEqual(await invoke("store.set", { path: "quorvane-device.json", key: "deviceSession", value: { id: 7 } }), { value: null });
  assert.deepEqual(await invoke("store.get", { path: "quorvane-device.json", key: "deviceSession" }), { value: { exists: true, value: { id: 7 } } });
  assert.deepEqual(JSON.parse(readFileSync(join(appData(), "quorvane-device.json"), "utf8")), { deviceSession: { id: 7 } });
  assert.deepEqual(await invoke("store.keys", { path: "quorvane-device.json" }), { value: ["deviceSession"] });

  const broken = await invoke("store.load", { path: "broken.json" });
  assert.match(broken.error, /corrompido/);
  const aside = readdirSync(appData()).filter((f) => f.startsWith("broken.json.corrupt-"));
  assert.equal(aside.length, 1);
  assert.equal(readFileSync(join(appData(), aside[0]), "utf8"), "{ not json");
  const escape = await invoke("store.get", { path: "../outside.json", key: "x" });
  assert.match(escape.error, /inválido/);
});

test("the HTTP client refuses addresses outside the window's allow-list before connecting", async () => {
  for (const url of ["http://127.0.0.1:9/", "http://api.ombrisel.com.br/api/x", "https://evil.example/"]) {
    const r = await invoke("http.fetch", { url, method: "GET", headers: [], body: null, connectTimeout: 2000 });
    assert.match(r.error, /não permitida/, url);
  }
});

test("local endpoint: a client without Origin reaches the pages; an untrusted origin gets 403", async () => {
  await page.eval(`(() => { window.__wsTexts = []; const b = window.__quorvaneBridge;
    b.onEvent((n, p) => { if (n === "ws-local:message") window.__wsTexts.push(p); });
    return b.invoke("event.listen", { event: "ws-local:message" }); })()`);
  const ws = new WebSocket("ws://127.0.0.1:45678/");
  await new Promise((res, rej) => { ws.once("open", res); ws.once("error", rej); });
  ws.send('{"action":"open"}');
  await page.waitFor("window.__wsTexts.length === 1");
  assert.deepEqual(await page.eval("window.__wsTexts"), { value: ['{"action":"open"}'] });
  ws.close(); // a close frame without a reason delivers the empty text
  await page.waitFor("window.__wsTexts.length === 2");
  assert.equal((await page.eval("window.__wsTexts[1]")).value, "");

  const status = await new Promise((res) => {
    const bad = new WebSocket("ws://127.0.0.1:45678/", { origin: "https://evil.example" });
    bad.once("unexpected-response", (_req, r) => res(r.statusCode));
    bad.once("open", () => res("opened"));
    bad.once("error", () => {});
  });
  assert.equal(status, 403);
  // The endpoint hands texts on in the order they came: a text sent after the refusal, once in,
  // shows that the refused client delivered nothing.
  const marker = new WebSocket("ws://127.0.0.1:45678/");
  await new Promise((res, rej) => { marker.once("open", res); marker.once("error", rej); });
  marker.send("marker");
  await page.waitFor("window.__wsTexts.length >= 3");
  assert.deepEqual((await page.eval("window.__wsTexts")).value, ['{"action":"open"}', "", "marker"]);
  marker.close();
});

test("start-up deep link, process restart and exit", async (t) => {
  const other = await Quorvane.start({ display: x.display, args: ["quorvane://autologin?token=abc&tenant=demo"] });
  t.after(() => other.stop());
  const p = await other.page("index.html");
  await p.waitFor("!!window.__quorvaneBridge");
  const call = (page, cmd, args = {}) => page.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  assert.deepEqual(await call(p, "deep_link.get_current"), { value: ["quorvane://autologin?token=abc&tenant=demo"] });
  // The page goes away with the process: its answer may never arrive.
  call(p, "process.restart").catch(() => {});
  // The new process is not this test's child: it is ended through its profile, whatever fails.
  t.after(async () => {
    const pid = processOf(other.profile);
    if (pid) await endProcess(pid);
  });
  assert.equal((await other.waitExit()).code, 0);
  p.close();
  const deadline = Date.now() + 20000;
  while (other.logLines().filter((l) => l.endsWith("setup() iniciado")).length < 2) {
    assert.ok(Date.now() < deadline, "started again");
    await new Promise((r) => setTimeout(r, 100));
  }
  // The link was the first start's (its token is spent): the new process starts without it.
  const pid = processOf(other.profile);
  assert.ok(pid, "the restarted process runs");
  assert.equal(readFileSync(`/proc/${pid}/cmdline`, "utf8"), `${binaryPath}\0`);
  // It leads a session of its own: nothing sent to the old one's session or group reaches it.
  assert.deepEqual(sessionOf(pid), { session: pid, group: pid });
});

test("a restart whose program cannot start is refused with the reason; the program stays", { timeout: 120000 }, async (t) => {
  const folder = mkdtempSync(join(tmpdir(), "quorvane-restart-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const program = join(folder, "quorvane");
  copyFileSync(binaryPath, program);
  chmodSync(program, 0o755);
  const other = await Quorvane.start({ display: x.display, program });
  t.after(() => other.stop());
  const p = await other.page("index.html");
  t.after(() => p.close());
  await p.waitFor("!!window.__quorvaneBridge");
  const call = (cmd, args = {}) => p.eval(`window.__quorvaneBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  // The running program's file is replaced, never written to (a running program's file cannot be).
  const rows = [
    { name: "missing", put: () => {}, why: "não existe" },
    { name: "not executable", put: () => copyFileSync(binaryPath, program), why: "não tem permissão de execução" },
    { name: "not a program", put: () => writeFileSync(program, "Quorvane\n", { mode: 0o755 }), why: "não é um programa" },
    { name: "a script whose interpreter is missing", put: () => writeFileSync(program, "#!/nao/existe\n", { mode: 0o755 }), why: "o seu interpretador /nao/existe não existe" },
  ];
  for (const row of rows) {
    rmSync(program, { force: true });
    row.put();
    if (row.name === "not executable") chmodSync(program, 0o644);
    assert.deepEqual(await call("process.restart"), { error: `o programa ${program} não pode ser iniciado: ${row.why}` }, row.name);
    assert.deepEqual(await call("app_version"), { value: projectVersion() }, `${row.name}: still answering`);
    assert.equal(other.proc.exitCode, null, `${row.name}: still running`);
    assert.match(other.startupLog(), new RegExp(`Falha ao reiniciar: o programa .* não pode ser iniciado: ${row.why}`), row.name);
  }
  // Once the program is there again, the restart goes ahead.
  rmSync(program, { force: true });
  copyFileSync(binaryPath, program);
  chmodSync(program, 0o755);
  t.after(async () => {
    const pid = processOf(other.profile, program);
    if (pid) await endProcess(pid);
  });
  call("process.restart").catch(() => {});
  assert.equal((await other.waitExit(30000)).code, 0);
  await until(() => processOf(other.profile, program), "the restarted program", 20000, async () => other.startupLog());
});

test("process.exit ends with the code asked for", async (t) => {
  const other = await Quorvane.start({ display: x.display });
  t.after(() => other.stop());
  const p = await other.page("index.html");
  await p.waitFor("!!window.__quorvaneBridge");
  p.eval(`window.__quorvaneBridge.invoke("process.exit", { code: 3 })`).catch(() => {});
  assert.equal((await other.waitExit()).code, 3);
  p.close();
});

test("SIGTERM, SIGINT and SIGHUP end the program as its quit does: what the page stored just before is kept", { timeout: 150000 }, async () => {
  const kept = makeProfile();
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    const other = await Quorvane.start({ display: x.display, profile: kept });
    try {
      const p = await other.page("index.html");
      // The signals are taken in the same turn of the event loop that creates the window, so
      // by the time its page runs they are.
      await p.waitFor("!!window.__quorvaneBridge && document.readyState === 'complete'");
      assert.deepEqual(await p.eval(`localStorage.setItem("ended-by-${signal}", "sim")`), {});
      const sent = Date.now();
      other.proc.kill(signal);
      assert.deepEqual(await other.waitExit(20000), { code: 0, signal: null }, signal);
      assert.ok(Date.now() - sent < 15000, `${signal}: ended in ${Date.now() - sent} ms`);
      assert.match(other.startupLog(), new RegExp(`Sinal ${signal} recebido; a terminar\\.`));
      p.close();
    } finally {
      await other.stop();
    }
  }
  const again = await Quorvane.start({ display: x.display, profile: kept });
  try {
    const p = await again.page("index.html");
    await p.waitFor("document.readyState === 'complete'");
    const stored = await p.eval(`["SIGTERM", "SIGINT", "SIGHUP"].map((s) => localStorage.getItem("ended-by-" + s))`);
    assert.deepEqual(stored, { value: ["sim", "sim", "sim"] });
    p.close();
  } finally {
    await again.stop();
  }
});

test("a link that is not the only argument, or of another scheme, is not taken", async (t) => {
  for (const args of [["quorvane://open", "extra"], ["https://example.com/"]]) {
    const other = await Quorvane.start({ display: x.display, args });
    const p = await other.page("index.html");
    await p.waitFor("!!window.__quorvaneBridge");
    assert.deepEqual(await p.eval(`window.__quorvaneBridge.invoke("deep_link.get_current")`), { value: null }, args.join(" "));
    p.close();
    await other.stop();
  }
});

test("large arguments whose reading fails answer that command with the error; later commands are answered in order", { timeout: 90000 }, async (t) => {
  // The argument task fails as a failed allocation would.
  const other = await Quorvane.start({ display: x.display, env: { QUORVANE_DIAG_FORCE_PANIC: "bridge-args" } });
  t.after(() => other.stop());
  const p = await other.page("index.html");
  t.after(() => p.close());
  await p.waitFor("!!window.__quorvaneBridge");
  // Two large requests and small ones behind each: every one is answered, in the order sent.
  const r = await p.eval(`(async () => {
    const b = window.__quorvaneBridge, order = [];
    const note = (name, promise) => promise.then((v) => order.push([name, "ok", v]), (e) => order.push([name, "error", String(e)]));
    const big = "x".repeat(1024 * 1024);
    await Promise.all([
      note("large 1", b.invoke("event.emit", { event: "test:big", payload: big })),
      note("small 1", b.invoke("app_version")),
      note("large 2", b.invoke("store.set", { path: "args.json", key: "k", value: big })),
      note("small 2", b.invoke("app_version")),
    ]);
    return order;
  })()`);
  const refused = (cmd) => ["error", `argumentos do comando ${cmd} não puderam ser lidos: memória insuficiente`];
  assert.deepEqual(r.value, [
    ["large 1", ...refused("event.emit")],
    ["small 1", "ok", projectVersion()],
    ["large 2", ...refused("store.set")],
    ["small 2", "ok", projectVersion()],
  ]);
  await other.waitForLog("PANIC: panicked on the bridge's argument task:\nstd::bad_alloc");
  assert.equal(other.proc.exitCode, null, "still running");
});
