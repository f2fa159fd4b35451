// The native HTTP client against the stand-in PBX over real TLS and name resolution.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startXvfb } from "./lib/x11.mjs";
import { Quorvane } from "./lib/quorvane.mjs";
import { startPbx, stopPbx, pbx } from "../pbx/lib/client.mjs";

let x, app, page;
const API = "https://api.ombrisel.com.br/api";
const fetchNative = (req) =>
  page.eval(`window.__quorvaneBridge.invoke("http.fetch", ${JSON.stringify({ method: "GET", headers: [], body: null, connectTimeout: 5000, ...req })})`);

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
  assert.ok(Array.isArray(JSON.parse(get.value.body)));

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
  assert.ok(JSON.parse(r.value.body).message);
});

test("outside the allow-list nothing is sent; a stopped server is a transport error", async () => {
  await pbx.clearRequests();
  const refused = await fetchNative({ url: "http://api.ombrisel.com.br/api/pbx/webrtc-config" });
  assert.match(refused.error, /não permitida/);
  assert.equal((await pbx.requests({ prefix: "/api/" })).length, 0);

  await stopPbx();
  const down = await fetchNative({ url: `${API}/pbx/webrtc-config` });
  assert.match(down.error, /error sending request/);
  await startPbx();
});
