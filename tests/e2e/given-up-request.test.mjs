// A request the screen reported as failed never takes effect later: with the PBX's port dropped,
// "Ficar disponível" ends at its bound with "Sem resposta do PBX em 20 s (…)", and when the port
// comes back the request does not reach the PBX; the agent stays paused.
// Run: tests/pbx/netns-run.sh dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/given-up-request.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { pbx } from "../pbx/lib/client.mjs";
import { until, AppWindow, startStage } from "./lib/app-window.mjs";

const AGENT = "ag-9001";
let stage, phone;

const badge = () => phone.eval("document.querySelector('.qv-attendance__badge')?.textContent ?? null");
const waitBadge = (label) => until(async () => (await badge()) === `● ${label}`, `the badge "${label}"`, 20000, phone.why);
const errorText = () => phone.eval("document.querySelector('.qv-attendance__error')?.textContent ?? null");

before(async () => {
  stage = await startStage();
  // A fake microphone, so the sign-in's device check passes and the line registers.
  phone = await AppWindow.start({ display: stage.xvfb.display, media: true });
});

after(async () => {
  await pbx.httpsOutage(false).catch(() => undefined);
  await AppWindow.stopAll();
  await stage?.stop();
});

test("\"Ficar disponível\" given up at its bound while the PBX's port is dropped never reaches the PBX when it comes back", { timeout: 120000 }, async () => {
  await phone.waitText("Ativação do ramal");
  await phone.click("Login Contact Center");
  await phone.signIn("demo", "9001", "demo123");
  await waitBadge("Em pausa");
  await phone.waitText("Clique em «Ficar disponível» para começar a receber chamadas");

  await pbx.httpsOutage(true);
  await phone.click("Ficar disponível");
  await phone.waitText("Aguarde…");
  const failed = "Sem resposta do PBX em 20 s (/cc/agents/me/set-available)";
  await until(async () => (await errorText())?.includes(failed), "the time-out on screen", 40000, phone.why);
  assert.equal(await badge(), "● Em pausa");

  // The network returns. Once the program has every connection back, a request still queued for
  // one has gone out on it, before the next one the program sends.
  const since = (await pbx.requests()).at(-1)?.seq ?? 0;
  await pbx.httpsOutage(false);
  await until(async () => (await pbx.httpsOutageState()).unsettled === 0, "the connections held during the outage back", 20000);
  const next = await phone.eval(`window.__quorvaneBridge.invoke("http.fetch", ${JSON.stringify({ url: "https://api.ombrisel.com.br/api/pbx/webrtc-config", method: "GET", headers: [], body: null, connectTimeout: null })})`);
  assert.equal(next?.status, 200, JSON.stringify(next).slice(0, 300));
  assert.deepEqual(await pbx.requests({ since, path: "/api/cc/agents/me/set-available" }), [], "the request given up on reached the PBX");
  assert.equal((await pbx.state(`agents/${AGENT}`)).status, "paused");
  assert.equal(await badge(), "● Em pausa");
  assert.ok((await errorText())?.includes(failed), "the error stays");

  // The PBX reached again, the same button works.
  await phone.click("Ficar disponível");
  await waitBadge("Disponível");
  assert.equal((await pbx.state(`agents/${AGENT}`)).status, "available");
});
