// useBlfPresence and the BLF screen in real Chromium against the stand-in PBX's "/blf" namespace.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import { buildHarness } from "./presence-harness/build.mjs";
import { serveStatic } from "../support/serve.mjs";
import { until } from "./lib/wait.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(here, "../.run/presence-harness");
const SOCKET_URL = /^wss:\/\/api\.ombrisel\.com\.br\/socket\.io\//;

let browser, server, harnessUrl, startedHere;

before(async () => {
  assert.equal(process.env.PBX_WITH_HOSTS, "1", "run inside tests/pbx/with-hosts.sh");
  startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  await startPbx();
  await buildHarness(outDir);
  ({ server, url: harnessUrl } = await serveStatic(outDir));
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
  if (startedHere) await stopPbx();
});

// Each page sees the real "/blf" namespace through a pass-through route that the test can cut.
async function openHarness(t, token) {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  const link = { blocked: false, open: new Set() };
  await page.routeWebSocket(SOCKET_URL, (ws) => {
    if (link.blocked) return ws.close();
    const upstream = ws.connectToServer();
    link.open.add(ws);
    ws.onClose(() => link.open.delete(ws));
    upstream.onClose(() => link.open.delete(ws));
  });
  link.cut = async () => {
    link.blocked = true;
    for (const ws of [...link.open]) await ws.close();
  };
  link.restore = () => {
    link.blocked = false;
  };
  await page.goto(`${harnessUrl}?token=${encodeURIComponent(token)}`);
  return { page, link };
}

const rows = (page) =>
  page.$$eval("[data-testid=blf-row]", (els) =>
    els.map((el) => {
      const spans = el.querySelectorAll("span");
      return [spans[1].textContent, spans[2].textContent, el.querySelector("[data-testid=blf-status]").textContent];
    }),
  );
const mark = (page) => page.getAttribute("[data-testid=blf-connection]", "title");
const footer = (page) => page.locator("text=/^Atualizado /");

async function mySocketCount(token) {
  return (await pbx.sockets()).filter((s) => s.namespace === "/blf" && s.auth?.token === token).length;
}

test("initial state replaces the list, changes upsert, unknown status sorts last as Offline", async (t) => {
  const token = await pbx.accessToken("ag-9001");
  const { page } = await openHarness(t, token);

  await until(async () => (await mark(page)) === "Tempo real ativo", "connection");
  await until(() => mySocketCount(token), "socket at the PBX");
  // The stand-in's own initial list arrives first; ours replaces it wholesale.
  await until(async () => (await rows(page)).length > 0, "stand-in initial list");
  assert.equal(await footer(page).count(), 1);

  await pbx.emit("/blf", "blf:initial_state", [
    { extension: "2001", name: "Ana", status: "available" },
    { extension: "2002", name: "Bruno", status: "mystery" },
    { extension: "2003", name: "Caio", status: "offline" },
    { extension: "2004", name: null, status: "busy" },
  ], token);
  await until(async () => (await rows(page)).length === 4 && (await rows(page))[0][0] === "2004", "replaced list");
  assert.deepEqual(await rows(page), [
    ["2004", "", "Em chamada"],
    ["2001", "Ana", "Livre"],
    ["2003", "Caio", "Offline"],
    ["2002", "Bruno", "Offline"],
  ]);

  await pbx.emit("/blf", "blf:state_changed", { extension: "2001", name: "Ana", status: "ringing" }, token);
  await pbx.emit("/blf", "blf:state_changed", { name: "sem ramal", status: "busy" }, token);
  await pbx.emit("/blf", "blf:state_changed", { extension: "2005", name: "Dora", status: "dnd" }, token);
  await until(async () => (await rows(page)).length === 5, "appended entry");
  assert.deepEqual(await rows(page), [
    ["2001", "Ana", "Chamando..."],
    ["2004", "", "Em chamada"],
    ["2005", "Dora", "DND"],
    ["2003", "Caio", "Offline"],
    ["2002", "Bruno", "Offline"],
  ]);

  // The unknown status can still be called; offline cannot.
  await page.locator("[data-testid=blf-row]", { hasText: "Bruno" }).getByRole("button").click();
  assert.equal(await page.locator("[data-testid=blf-row]", { hasText: "Caio" }).getByRole("button").isDisabled(), true);
  assert.deepEqual(await page.evaluate(() => window.__calls), ["2002"]);
});

test("the connection mark follows disconnect and reconnection; the footer stays", async (t) => {
  const token = await pbx.accessToken("ag-9002");
  const { page, link } = await openHarness(t, token);
  await until(async () => (await mark(page)) === "Tempo real ativo", "connection");
  await until(async () => (await footer(page).count()) === 1, "footer");

  await link.cut();
  await until(async () => (await mark(page)) === "Reconectando...", "disconnect mark");
  assert.equal(await footer(page).count(), 1);
  assert.ok((await rows(page)).length > 0, "the list is kept while reconnecting");

  link.restore();
  await until(async () => (await mark(page)) === "Tempo real ativo", "reconnection", 20000);
  await until(() => mySocketCount(token), "socket back at the PBX");
});

test("a refused token never connects", async (t) => {
  const { page } = await openHarness(t, "not-a-token");
  await until(async () => {
    const reqs = await pbx.requests({ kind: "socket" });
    return reqs.some((r) => r.path === "/blf" && r.body?.token === "not-a-token" && r.accepted === false);
  }, "refused handshake");
  assert.equal(await mark(page), "Reconectando...");
  assert.equal(await page.locator("text=Conectando...").count(), 1);
  assert.equal(await footer(page).count(), 0);
  assert.equal(await mySocketCount("not-a-token"), 0);
});
