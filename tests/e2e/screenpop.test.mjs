// The main window's screen-pop pipeline in real Chromium against the stand-in PBX's
// "/cc" namespace and REST endpoints; the shell's window commands are recorded.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startPbx, stopPbx, pbx, CONTROL_URL } from "../pbx/lib/client.mjs";
import { serveStatic } from "../support/serve.mjs";
import { buildHarness } from "./attendance-harness/build.mjs";
import { RECORD_KEYS as KEYS, screenPop as pop } from "./lib/screen-pop.mjs";
import { until } from "./lib/wait.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(here, "../.run/attendance-harness");
const AGENT = "ag-9001";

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
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", "--disable-quic"],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
  if (startedHere) await stopPbx();
});

async function openHarness(t, query) {
  const token = await pbx.accessToken(AGENT);
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  const q = new URLSearchParams({ token, extension: "2001", tenant: "demo", campaign: "camp-vendas", agentId: AGENT, ...query });
  await page.goto(`${harnessUrl}?${q}`);
  await until(async () => (await pbx.sockets()).some((s) => s.namespace === "/cc" && s.auth?.token === token), "the /cc channel");
  const calls = (name) => page.evaluate((n) => window.__shellCalls.filter(([c]) => c === n).map(([, a]) => a), name);
  return { page, token, calls };
}

test("a screen pop by channel and the same call by poll open the record once, with all 14 keys", async (t) => {
  await pbx.reset();
  const { page, calls } = await openHarness(t, { sip: "1" });
  // Pending for the poll and sent on the channel.
  const r = await pbx.screenPop(AGENT, pop("cc-call-1"));
  assert.equal(r.delivered, 1);
  const [first] = await until(async () => {
    const shows = await calls("show_attendance_window");
    return shows.length ? shows : null;
  }, "show_attendance_window");
  // Several polls at 1,500 ms later, still one show.
  const polls = async () => (await pbx.requests({ path: "/api/cc/agents/me/pending-screen-pop" })).length;
  const seen = await polls();
  await until(async () => (await polls()) >= seen + 2, "two more polls");
  assert.equal((await calls("show_attendance_window")).length, 1);

  const s = first.session;
  assert.deepEqual(Object.keys(s), KEYS);
  assert.equal(s.callId, "cc-call-1");
  assert.equal(s.linkedId, "cc-call-1");
  assert.equal(s.callerNumber, null);
  assert.equal(s.tenantSlug, "demo");
  assert.equal(s.agentId, AGENT);
  assert.equal(s.agentExtension, "2001");
  assert.equal(s.campaignName, "Vendas Ativas");
  assert.equal(s.attendanceConfig.docked, true);
  assert.equal(s.attendanceConfig.generatedProtocol, "VND-000123");
  assert.equal(s.clientData.fields[0].value, "João Pereira");
  assert.equal(await page.textContent("#pop"), "cc-call-1");
});

test("wrap-up reaching the campaign time posts the automatic finalisation and frees the agent", async (t) => {
  await pbx.reset();
  await pbx.patch("campaigns", "camp-vendas", { wrapUpTimeoutSeconds: 2 });
  const { page, calls } = await openHarness(t, { sip: "1" });
  await pbx.screenPop(AGENT, pop("cc-call-2"), { emit: true });
  await until(async () => (await calls("show_attendance_window")).length === 1, "show");
  await pbx.emit("/cc", "cc:call_hangup", { byClient: true, talkTime: 30 });
  await until(async () => (await page.evaluate(() => window.__attendance?.callHangupReason)) === "caller", "hang-up reason");
  const endingFrom = Date.now();
  await page.evaluate(() => window.__setSipCall(false));
  const fin = await until(async () => (await pbx.state("finalizations")).find((f) => f.callId === "cc-call-2"), "finalisation");
  assert.equal(fin.agentId, AGENT);
  assert.equal(fin.outcomeId, null);
  assert.equal(fin.protocol, "VND-000123");
  assert.equal(fin.initiatedHangup, false);
  assert.ok(!("outcomeNote" in fin));
  // Talk time runs from bridging to the finalisation, 2 s of wrap-up after the call's end.
  const bridged = Date.parse((await calls("show_attendance_window"))[0].session.bridgedAt);
  const [low, high] = [endingFrom + 2000, Date.parse(fin.at)].map((t) => Math.floor((t - bridged) / 1000));
  assert.ok(fin.talkDuration >= low && fin.talkDuration <= high, `talk ${fin.talkDuration} vs ${low}..${high}`);
  await until(async () => (await calls("close_attendance_window")).length === 1, "the window closed");
  await until(async () => (await page.evaluate(() => window.__attendance?.screenPop)) === null, "pop dropped");
  assert.deepEqual(await page.evaluate(() => window.__statuses), [{ status: "available", autoTriggered: true }]);
});

test("a failed automatic finalisation is tried again for a bounded time, then the record closes and the agent is free, with the failure shown", async (t) => {
  await pbx.reset();
  await pbx.patch("campaigns", "camp-vendas", { wrapUpTimeoutSeconds: 1 });
  await pbx.override({ method: "POST", path: "re:^/api/cc/calls/[^/]+/finalize$", status: 500, body: { message: "Erro interno" } });
  const { page, calls } = await openHarness(t, { sip: "0" });
  const finalizations = async (callId) => (await pbx.requests({ method: "POST", path: `/api/cc/calls/${callId}/finalize` })).length;

  // The PBX's own end during the attempts ends them.
  await pbx.screenPop(AGENT, pop("cc-call-3"));
  await until(async () => (await calls("show_attendance_window")).length === 1, "show");
  await until(async () => (await finalizations("cc-call-3")) === 1, "the refused finalisation");
  assert.equal((await calls("close_attendance_window")).length, 0);
  assert.deepEqual(await page.evaluate(() => window.__statuses), []);
  // As the PBX does once a call is finalised: nothing pending any more, then the event.
  await pbx.merge({ screenPops: { [AGENT]: null } });
  await pbx.emit("/cc", "cc:session_finalized", { callId: "cc-call-3" });
  await until(async () => (await calls("close_attendance_window")).length === 1, "closed on session_finalized");
  assert.deepEqual(await page.evaluate(() => window.__statuses), [{ status: "available", autoTriggered: true }]);

  // Refused every time: given up within the bound.
  const from = Date.now();
  await pbx.screenPop(AGENT, pop("cc-call-4"));
  await until(async () => (await calls("close_attendance_window")).length === 2, "the record closed after the last attempt", 60_000);
  const spent = Date.now() - from;
  assert.ok(spent < (1 + 30 + 5) * 1000, `given up after ${spent} ms`);
  assert.equal(await finalizations("cc-call-4"), 5);
  assert.equal(await finalizations("cc-call-3"), 1, "the first call was not tried again");
  assert.equal(await page.evaluate(() => window.__attendance.screenPop), null);
  assert.equal(await page.evaluate(() => window.__attendance.finalizeFailure), "Atendimento não finalizado no PBX: Erro interno (HTTP 500)");
  assert.equal((await page.evaluate(() => window.__statuses)).length, 2);
  // The stand-in still lists the call as pending; a call given up on is not taken again. The polls
  // answer in turn: once another call, pending after it, is taken, the given-up one would have been.
  const polls = async () => (await pbx.requests({ path: "/api/cc/agents/me/pending-screen-pop" })).length;
  const seen = await polls();
  await until(async () => (await polls()) >= seen + 1, "another poll");
  await pbx.screenPop(AGENT, pop("cc-call-5"), { emit: false });
  await until(async () => (await calls("show_attendance_window")).length >= 3, "the next pending call taken", 20_000);
  assert.deepEqual((await calls("show_attendance_window")).map((a) => a.session.callId), ["cc-call-3", "cc-call-4", "cc-call-5"]);
});

test("an older pop whose record is prepared after a newer one's never replaces it", async (t) => {
  await pbx.reset();
  const campaign = await pbx.state("campaigns/camp-vendas");
  await pbx.merge({ campaigns: { "camp-lenta": { ...campaign, campaignId: "camp-lenta" } } });
  // The older call's campaign settings come 1.5 s late.
  await pbx.override({ method: "GET", path: "/api/cc/campaigns/camp-lenta/attendance-config", delayMs: 1500, times: 1 });
  const { page, calls } = await openHarness(t, { sip: "1" });
  const shows = async () => (await calls("show_attendance_window")).map((a) => a.session.callId);
  const lines = () => page.evaluate(() => window.__debugLines());
  await pbx.screenPop(AGENT, pop("cc-old", { campaignId: "camp-lenta" }));
  await pbx.screenPop(AGENT, pop("cc-new"));
  await until(async () => (await lines()).some((l) => /^descartado \((ws|http)\) call=cc-old — uma ficha mais recente já foi aplicada$/.test(l))
    || (await shows()).length > 1, "the older call's record prepared");
  // Polls that still list the newer call change nothing.
  const polls = async () => (await pbx.requests({ path: "/api/cc/agents/me/pending-screen-pop" })).length;
  const seen = await polls();
  await until(async () => (await polls()) >= seen + 2, "two more polls");
  assert.deepEqual(await shows(), ["cc-new"]);
  assert.equal(await page.textContent("#pop"), "cc-new");
});

test("a pop the record window cannot take is refused with one diagnostic line, however often it comes", async (t) => {
  await pbx.reset();
  const { page, calls } = await openHarness(t, { sip: "1" });
  const refusals = async () => (await page.evaluate(() => window.__debugLines())).filter((l) => l.startsWith("recusado"));
  await pbx.screenPop(AGENT, pop(12345));
  await until(async () => (await refusals()).length > 0 || (await calls("show_attendance_window")).length > 0, "the pop handled");
  const polls = async () => (await pbx.requests({ path: "/api/cc/agents/me/pending-screen-pop" })).length;
  const seen = await polls();
  await until(async () => (await polls()) >= seen + 2, "two more polls");
  const told = await refusals();
  assert.equal(told.length, 1, told.join("\n"));
  assert.match(told[0], /^recusado \((ws|http)\) — callId: número 12345, esperado texto$/);
  assert.deepEqual(await calls("show_attendance_window"), []);
  assert.equal(await page.evaluate(() => window.__attendance?.screenPop ?? null), null);
  assert.deepEqual(await page.evaluate(() => window.__statuses), []);
});
