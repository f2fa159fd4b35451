// The native HTTP client against the stand-in PBX over real TLS and name resolution.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startXvfb } from "./lib/x11.mjs";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { Quorvane, repoRoot } from "./lib/quorvane.mjs";
import { until } from "./lib/wait.mjs";
import { startPbx, stopPbx, pbx } from "../pbx/lib/client.mjs";
import { projectVersion } from "../../scripts/project-version.mjs";

let x, app, page;
const API = "https://api.ombrisel.com.br/api";
const fetchNative = (req) =>
  page.eval(`window.__quorvaneBridge.invoke("http.fetch", ${JSON.stringify({ method: "GET", headers: [], body: null, connectTimeout: 5000, ...req })})`);
const bytesOf = (value) => Buffer.from(value.bodyBase64, "base64");
const alive = async () => assert.deepEqual(await page.eval(`window.__quorvaneBridge.invoke("app_version")`), { value: projectVersion() });

before(async () => {
  await startPbx();
  await pbx.reset();
  x = await startXvfb();
  app = await Quorvane.start({ display: x.display });
  page = await app.page("index.html");
  await page.waitFor("!!window.__quorvaneBridge");
});

after(async () => {
  page?.close();
  await app?.stop();
  x?.stop();
  await stopPbx();
});

test("GET and POST arrive as sent, headers and JSON body included", async () => {
  const token = await pbx.accessToken("ag-9001");
  await pbx.clearRequests();
  const get = await fetchNative({
    url: `${API}/cc/pause-reasons`,
    headers: [["Authorization", `Bearer ${token}`], ["X-Tenant-Slug", "demo"]],
  });
  assert.equal(get.value.status, 200);
  assert.equal(get.value.url, `${API}/cc/pause-reasons`);
  assert.ok(Array.isArray(JSON.parse(bytesOf(get.value))));

  const body = JSON.stringify({ enabled: true });
  const post = await fetchNative({
    url: `${API}/pbx/extensions/dnd`,
    method: "POST",
    headers: [["Authorization", `Bearer ${token}`], ["X-Tenant-Slug", "demo"], ["Content-Type", "application/json"]],
    body,
  });
  assert.ok(post.value.status < 500, JSON.stringify(post));

  const seen = await pbx.requests({ prefix: "/api/" });
  const [g, p] = seen.filter((r) => r.kind !== "socket");
  assert.equal(g.method, "GET");
  assert.equal(g.path, "/api/cc/pause-reasons");
  assert.equal(g.headers.authorization, `Bearer ${token}`);
  assert.equal(g.headers["x-tenant-slug"], "demo");
  assert.equal(p.method, "POST");
  assert.deepEqual(p.body, { enabled: true });
  assert.equal(p.headers["content-type"], "application/json");
});

test("a 401 with a JSON body is a normal response", async () => {
  const r = await fetchNative({ url: `${API}/cc/pause-reasons`, headers: [["Authorization", "Bearer nope"], ["X-Tenant-Slug", "demo"]] });
  assert.equal(r.value.status, 401);
  assert.ok(JSON.parse(bytesOf(r.value)).message);
});

test("outside the allow-list nothing is sent; a stopped server is a transport error", async () => {
  await pbx.clearRequests();
  const refused = await fetchNative({ url: "http://api.ombrisel.com.br/api/pbx/webrtc-config" });
  assert.match(refused.error, /não permitida/);
  assert.equal((await pbx.requests({ prefix: "/api/" })).length, 0);

  await stopPbx();
  const down = await fetchNative({ url: `${API}/pbx/webrtc-config` });
  assert.match(down.error, /error sending request/);
  // In the user's words, and without the address's query (tokens travel there).
  const downWithToken = await fetchNative({ url: `${API}/pbx/webrtc-config?token=s3cr3t#frag` });
  assert.equal(downWithToken.error, `error sending request for url (${API}/pbx/webrtc-config): a ligação foi recusada pelo servidor`);
  await startPbx();
});

// The PBX's port dropped: the request's connection is taken and held unanswered. A request the
// page gave up on must be withdrawn, so that nothing goes out when the network returns (the
// connection itself may still be completed, to be reused).
test("a request given up at its bound or cancelled by the page never reaches the PBX when its port comes back", async (t) => {
  t.after(() => pbx.httpsOutage(false));
  // A connection open before the port drops is cut with it.
  assert.equal((await fetchNative({ url: `${API}/pbx/webrtc-config` })).value?.status, 200);
  await pbx.clearRequests();
  await pbx.httpsOutage(true);
  const rows = [
    { name: "its own bound", args: { timeout: 1500 }, detail: "o servidor deixou de responder" },
    { name: "the page's cancel", args: {}, cancel: true, detail: "a ligação foi cancelada" },
  ];
  for (const [i, row] of rows.entries()) {
    const url = `${API}/given-up/${i}`;
    const requestId = `given-up-${i}`;
    // The page's own requests leave the connection's limit to the shell.
    const pending = fetchNative({ url, method: "POST", body: "{}", headers: [["Content-Type", "application/json"]], connectTimeout: null, requestId, ...row.args });
    // The program's connection is held at the port: the request waits on it, or in the queue
    // behind it (a connection still being made is not opened twice).
    await until(async () => (await pbx.httpsOutageState()).held > 0, `${row.name}: the program's connection held at the port`, 10000);
    if (row.cancel) assert.deepEqual(await page.eval(`window.__quorvaneBridge.invoke("http.fetch_cancel", { requestId: ${JSON.stringify(requestId)} })`), { value: null });
    const answered = await Promise.race([pending, new Promise((res) => setTimeout(() => res({ error: "no answer from the shell within 10 s" }), 10000))]);
    assert.equal(answered.error, `error sending request for url (${url}): ${row.detail}`, `${row.name}: ${JSON.stringify(answered)}`);
  }
  await pbx.httpsOutage(false);
  // The network is back. Once the program has every connection back, a request still queued for
  // one has gone out on it; the next one sent comes after it. The ones given up on never arrive.
  await until(async () => (await pbx.httpsOutageState()).unsettled === 0, "the connections held during the outage back", 10000);
  const after = await fetchNative({ url: `${API}/pbx/webrtc-config` });
  assert.equal(after.value?.status, 200, JSON.stringify(after).slice(0, 300));
  assert.deepEqual(await pbx.requests({ prefix: "/api/given-up/" }), []);

  // A bound or a name the shell cannot take is refused before anything is sent; a name already
  // in flight cannot be given twice.
  for (const args of [{ timeout: 0 }, { timeout: "1000" }, { timeout: 1e12 }, { requestId: "" }, { requestId: 7 }, { requestId: "x".repeat(129) }]) {
    const r = await fetchNative({ url: `${API}/pbx/webrtc-config`, ...args });
    assert.match(r.error ?? "", /argumento "(timeout|requestId)"/, `${JSON.stringify(args).slice(0, 80)}: ${JSON.stringify(r).slice(0, 200)}`);
  }
  await pbx.override({ path: "/api/slow/twice", delayMs: 3000, status: 200, body: {} });
  const first = fetchNative({ url: `${API}/slow/twice`, requestId: "twice" });
  const second = await fetchNative({ url: `${API}/slow/twice`, requestId: "twice" });
  assert.match(second.error ?? "", /já há um pedido em curso/, JSON.stringify(second));
  assert.equal((await first).value?.status, 200);
  assert.deepEqual(await page.eval(`window.__quorvaneBridge.invoke("http.fetch_cancel", { requestId: "twice" })`), { value: null }, "a name no longer in flight is no error");
});

test("no error text carries an address's query, fragment or user info", async () => {
  await pbx.override({ path: "/api/redir/token", status: 302, headers: { Location: "https://localhost/api/landing?token=s3cr3t" } });
  await pbx.override({ path: "/api/huge/token", stream: { bytes: 40 * 1024 * 1024, contentLength: true } });
  const rows = [
    { url: "http://api.ombrisel.com.br/api/x?token=s3cr3t", error: "url não permitida: http://api.ombrisel.com.br/api/x" },
    { url: "https://user:s3cr3t@elsewhere.example/x?token=s3cr3t", error: "url não permitida: https://elsewhere.example/x" },
    { url: `${API}/redir/token?token=s3cr3t`, error: "url não permitida: https://localhost/api/landing" },
    { url: `${API}/huge/token?token=s3cr3t`, error: `resposta maior que o limite de 32 MiB: ${API}/huge/token` },
    { url: "https://api.ombrisel.com.br:99999/x?token=s3cr3t", error: "url inválida: https://api.ombrisel.com.br:99999/x" },
  ];
  for (const row of rows) {
    const r = await fetchNative({ url: row.url });
    assert.equal(r.error, row.error, JSON.stringify(r).slice(0, 300));
  }
  await alive();
});

test("answers of any bytes arrive whole: Latin-1 text, binary, Latin-1 header and reason text", async () => {
  const latin1 = Buffer.from("<p>Olá, ação não autorizada</p>", "latin1");
  const binary = Buffer.from(Array.from({ length: 512 }, (_, i) => (i * 7) % 256));
  await pbx.override({ path: "/api/bytes/latin1", status: 403, statusText: "Proibição", base64: latin1.toString("base64"),
    headers: { "Content-Type": "text/html; charset=iso-8859-1", "X-Nome": "Conceição" } });
  await pbx.override({ path: "/api/bytes/binary", base64: binary.toString("base64") });
  const a = await fetchNative({ url: `${API}/bytes/latin1` });
  assert.equal(a.value?.status, 403, JSON.stringify(a));
  assert.deepEqual(bytesOf(a.value), latin1);
  assert.equal(a.value.statusText, "Proibição");
  assert.deepEqual(a.value.headers.find(([k]) => k === "x-nome"), ["x-nome", "Conceição"]);
  const b = await fetchNative({ url: `${API}/bytes/binary` });
  assert.deepEqual(bytesOf(b.value), binary);

  // Request bodies that are not text go as bytes too.
  await pbx.clearRequests();
  const sent = await fetchNative({ url: `${API}/bytes/upload`, method: "POST", body: null, bodyBase64: binary.toString("base64"),
    headers: [["Content-Type", "application/octet-stream"]] });
  assert.ok(sent.value, JSON.stringify(sent));
  const [upload] = await pbx.requests({ path: "/api/bytes/upload" });
  assert.deepEqual(Buffer.from(upload.rawBase64, "base64"), binary);
  const bad = await fetchNative({ url: `${API}/bytes/upload`, method: "POST", bodyBase64: "não é base64" });
  assert.match(bad.error ?? "", /bodyBase64/);
  await alive();
});

test("methods, header names and values that are not HTTP text, and headers that are ours, are refused unsent", async () => {
  await pbx.clearRequests();
  const cases = [
    { method: "GET\r\nX-Injected: 1" },
    { method: "GE\u0000T" },
    { method: "GET /x" },
    { method: "" },
    { headers: [["X-A\r\nX-Injected", "1"]] },
    { headers: [["X-A", "1\r\nX-Injected: 1"]] },
    { headers: [["X-A", "1\nX-Injected: 1"]] },
    { headers: [["X-A", "a\u0000b"]] },
    { headers: [["", "x"]] },
    { headers: [["X-A"]] },
    ...["Host", "host", "Connection", "Keep-Alive", "Transfer-Encoding", "TE", "Trailer", "Upgrade", "Proxy-Authorization",
      "Proxy-Connection", "Content-Length"].map((name) => ({ headers: [[name, name === "Host" || name === "host" ? "evil.example" : "1"]] })),
  ];
  for (const c of cases) {
    const r = await fetchNative({ url: `${API}/pbx/webrtc-config`, ...c });
    assert.ok(r.error && !r.value, `${JSON.stringify(c)} must be refused: ${JSON.stringify(r)}`);
    assert.match(r.error, /inválid|não permitido/, JSON.stringify(c));
  }
  assert.deepEqual(await pbx.requests({ prefix: "/api/" }), []);
  const ok = await fetchNative({ url: `${API}/pbx/webrtc-config`, headers: [["X-Nota", "texto\tcom tab e ç"]] });
  assert.equal(ok.value?.status, 200, JSON.stringify(ok));
});

test("redirects: credentials and bodies stay with their origin; the allow-list is checked again", async () => {
  const other = "https://pbx.ombrisel.com.br/api";
  const creds = [["Authorization", "Bearer segredo"], ["Cookie", "s=1"], ["X-Tenant-Slug", "demo"]];
  await pbx.override({ path: "/api/redir/cross", status: 302, headers: { Location: `${other}/landing/cross` } });
  await pbx.override({ path: "/api/redir/same307", status: 307, headers: { Location: "/api/landing/same307" } });
  await pbx.override({ path: "/api/redir/cross307", status: 307, headers: { Location: `${other}/landing/cross307` } });
  await pbx.override({ path: "/api/redir/cross307get", status: 307, headers: { Location: `${other}/landing/cross307get` } });
  await pbx.override({ path: "/api/redir/outside", status: 302, headers: { Location: "https://localhost/api/landing/outside" } });
  await pbx.override({ path: "/api/redir/303", method: "POST", status: 303, headers: { Location: "/api/landing/303" } });
  await pbx.clearRequests();
  const seen = async (path) => (await pbx.requests({ path })).filter((r) => r.kind === "http");

  const cross = await fetchNative({ url: `${API}/redir/cross`, headers: creds });
  assert.equal(cross.value?.url, `${other}/landing/cross`, JSON.stringify(cross));
  const [landed] = await seen("/api/landing/cross");
  assert.equal(landed.host, "pbx.ombrisel.com.br");
  assert.equal(landed.headers.authorization, undefined);
  assert.equal(landed.headers.cookie, undefined);
  assert.equal(landed.headers["x-tenant-slug"], "demo");

  const post = { method: "POST", headers: [...creds, ["Content-Type", "application/json"]], body: '{"n":1}' };
  const same = await fetchNative({ url: `${API}/redir/same307`, ...post });
  assert.equal(same.value?.url, `${API}/landing/same307`, JSON.stringify(same));
  const [kept] = await seen("/api/landing/same307");
  assert.equal(kept.method, "POST");
  assert.deepEqual(kept.body, { n: 1 });
  assert.equal(kept.headers.authorization, "Bearer segredo");

  const refused = await fetchNative({ url: `${API}/redir/cross307`, ...post });
  assert.match(refused.error ?? "", /redirecionamento/, JSON.stringify(refused));
  assert.deepEqual(await seen("/api/landing/cross307"), []);
  const bodiless = await fetchNative({ url: `${API}/redir/cross307get`, headers: creds });
  assert.equal(bodiless.value?.url, `${other}/landing/cross307get`, JSON.stringify(bodiless));
  assert.equal((await seen("/api/landing/cross307get"))[0].headers.authorization, undefined);

  const seeOther = await fetchNative({ url: `${API}/redir/303`, ...post });
  assert.equal(seeOther.value?.url, `${API}/landing/303`, JSON.stringify(seeOther));
  const [got] = await seen("/api/landing/303");
  assert.equal(got.method, "GET");
  assert.equal(got.body, null);
  assert.equal(got.headers["content-type"], undefined);

  const outside = await fetchNative({ url: `${API}/redir/outside`, headers: creds });
  assert.match(outside.error ?? "", /não permitida/, JSON.stringify(outside));
  assert.deepEqual((await pbx.requests()).filter((r) => r.host === "localhost"), []);
});

test("an answer over the size limit fails clearly and is not read to its end", async () => {
  const big = 200 * 1024 * 1024;
  for (const contentLength of [false, true]) {
    const path = `/api/huge/${contentLength ? "declared" : "chunked"}`;
    await pbx.override({ path, stream: { bytes: big, contentLength } });
    const r = await fetchNative({ url: `https://api.ombrisel.com.br${path}` });
    assert.match(r.error ?? "", /32 MiB/, `${path}: ${JSON.stringify(r).slice(0, 300)}`);
    let rec;
    const deadline = Date.now() + 30000;
    while (!(rec = (await pbx.requests({ path })).find((x) => x.streamed !== undefined))) {
      assert.ok(Date.now() < deadline, "the stand-in saw the answer end");
      await new Promise((res) => setTimeout(res, 100));
    }
    assert.equal(rec.complete, false, path);
    assert.ok(rec.streamed < big / 2, `${path}: ${rec.streamed} bytes were written`);
  }
  await alive();
});

test("a large answer whose encoding fails is answered with the error; the program and later fetches go on", { timeout: 90000 }, async (t) => {
  // The encoding task fails as a failed allocation would.
  const other = await Quorvane.start({ display: x.display, env: { QUORVANE_DIAG_FORCE_PANIC: "http-answer" } });
  t.after(() => other.stop());
  const p = await other.page("index.html");
  t.after(() => p.close());
  await p.waitFor("!!window.__quorvaneBridge");
  const fetchOther = (req) =>
    p.eval(`window.__quorvaneBridge.invoke("http.fetch", ${JSON.stringify({ method: "GET", headers: [], body: null, connectTimeout: 5000, ...req })})`);
  const path = "/api/large-answer";
  await pbx.override({ path, stream: { bytes: 4 * 1024 * 1024 } });
  for (let i = 0; i < 2; i++) {
    const r = await fetchOther({ url: `https://api.ombrisel.com.br${path}?token=segredo` });
    assert.match(r.error ?? "", /^a resposta de https:\/\/api\.ombrisel\.com\.br\/api\/large-answer não pôde ser entregue: memória insuficiente$/, JSON.stringify(r).slice(0, 300));
  }
  await other.waitForLog("PANIC: panicked on the HTTP client's answer task:\nstd::bad_alloc");
  // A small answer is encoded where it arrives, and still comes.
  await pbx.override({ path: "/api/small-answer", stream: { bytes: 1000 } });
  const small = await fetchOther({ url: `${API}/small-answer` });
  assert.equal(small.value?.status, 200, JSON.stringify(small).slice(0, 300));
  assert.equal(bytesOf(small.value).length, 1000);
  assert.equal(other.proc.exitCode, null, "still running");
});

test("a program ended while an answer is still being encoded ends within its time, with the code asked for", { timeout: 180000 }, async (t) => {
  // The encoding task waits as long as each row says before it starts (see the library).
  const slow = join(repoRoot, "build/libslow_pooled_task.so");
  assert.ok(existsSync(slow), `${slow} is built with the native tests`);
  const path = "/api/slow-answer";
  await pbx.override({ path, stream: { bytes: 1024 * 1024 } });
  // The end gives pooled tasks 10 s: one that wakes just after, as the program ends, and one long after.
  for (const slowMs of [11000, 60000]) {
    const other = await Quorvane.start({ display: x.display, env: { LD_PRELOAD: slow, QUORVANE_TEST_SLOW_TASK_MS: String(slowMs) } });
    t.after(() => other.stop());
    const p = await other.page("index.html");
    t.after(() => p.close());
    await p.waitFor("!!window.__quorvaneBridge");
    p.eval(`window.__quorvaneBridge.invoke("http.fetch", ${JSON.stringify({ method: "GET", url: `${API}/slow-answer`, headers: [], body: null, connectTimeout: 5000 })})`).catch(() => {});
    await until(() => other.stderr.includes("[slow task] started"), `the slow task (${slowMs} ms)`, 20000, async () => other.stderr.slice(-2000));
    const asked = Date.now();
    p.eval(`window.__quorvaneBridge.invoke("process.exit", { code: 7 })`).catch(() => {});
    assert.deepEqual(await other.waitExit(45000), { code: 7, signal: null }, `${slowMs} ms: ${other.stderr.slice(-2000)}`);
    // The page's goodbye (at most 2 s), the pooled tasks' 10 s, and the rest of the end.
    assert.ok(Date.now() - asked < 22000, `${slowMs} ms: ended ${Date.now() - asked} ms after the request`);
  }
});
