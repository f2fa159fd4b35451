// The local WebSocket endpoint through the real binary: floods, lock-out
// attempts, a failure on its thread, and the port across a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { connect } from "node:net";
import WebSocket from "ws";
import { startXvfb } from "./lib/x11.mjs";
import { Quorvane, processOf, endProcess } from "./lib/quorvane.mjs";
import { sleep, until } from "./lib/wait.mjs";
import { projectVersion } from "../../scripts/project-version.mjs";

const URL_ = "ws://127.0.0.1:45678/";
const rssMiB = (pid) => {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  if (!m) throw new Error(`process ${pid} has ended`);
  return Number(m[1]) / 1024;
};

async function openClient() {
  const ws = new WebSocket(URL_);
  await new Promise((res, rej) => {
    ws.once("open", res);
    ws.once("error", rej);
  });
  return ws;
}

// The port is the program's fixed one: each start here must find it free, or its count of
// listens below is off.
function portFree() {
  return until(
    () => new Promise((res) => {
      const s = connect(45678, "127.0.0.1");
      s.once("connect", () => (s.destroy(), res(false)));
      s.once("error", () => res(true));
    }),
    "nothing listening on 45678",
    15000,
  );
}

// Everything started is ended by the test's own clean-up, whatever fails later.
async function startListening(t, opts = {}) {
  let x, app, page;
  t.after(async () => {
    page?.close();
    await app?.stop();
    x?.stop();
  });
  x = await startXvfb();
  await portFree();
  app = await Quorvane.start({ display: x.display, ...opts });
  page = await app.page("index.html");
  await page.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
  await page.eval(`(() => { window.__ws = { n: 0, texts: [] }; const b = window.__quorvaneBridge;
    b.onEvent((n, p) => { if (n !== "ws-local:message") return; window.__ws.n++; if (p.length < 100) window.__ws.texts.push(p); });
    return b.invoke("event.listen", { event: "ws-local:message" }); })()`);
  return { x, app, page };
}

test("a flood from four clients keeps memory bounded and the bridge answering", { timeout: 240000 }, async (t) => {
  const clients = [];
  let stop = false;
  t.after(() => {
    stop = true;
    for (const c of clients) c.terminate();
  });
  const { app, page } = await startListening(t);
  const base = rssMiB(app.proc.pid);
  const big = "x".repeat(1 << 20);
  for (let i = 0; i < 4; i++) clients.push(await openClient());
  // Each client writes 1 MiB texts as fast as its socket takes them.
  for (const ws of clients)
    (async () => {
      while (!stop && ws.readyState === WebSocket.OPEN) {
        if (ws.bufferedAmount < 4 << 20) ws.send(big);
        else await sleep(5);
        await new Promise((r) => setImmediate(r));
      }
    })();
  let peak = base;
  let ended = null;
  const sample = setInterval(() => {
    try {
      peak = Math.max(peak, rssMiB(app.proc.pid));
    } catch (e) {
      ended = e;
    }
  }, 50);
  t.after(() => clearInterval(sample));
  // Well over the bound has gone through the page...
  await page.waitFor("window.__ws.n >= 150", 120000);
  assert.equal(ended, null, app.stderr.slice(-3000));
  // ...and, with the flood still on, a command answers.
  assert.deepEqual(await page.eval(`window.__quorvaneBridge.invoke("app_version")`), { value: projectVersion() });
  peak = Math.max(peak, rssMiB(app.proc.pid));
  assert.ok(peak - base < 150, `memory grew by ${(peak - base).toFixed(0)} MiB`);
});

test("ten clients of a thousand texts each: every text reaches the page", async (t) => {
  const { page } = await startListening(t);
  const clients = await Promise.all(Array.from({ length: 10 }, openClient));
  for (let i = 0; i < 1000; i++) clients.forEach((ws, c) => ws.send(`${c}-${i}`));
  await page.waitFor("window.__ws.n >= 10000", 60000);
  const texts = (await page.eval("window.__ws.texts")).value;
  assert.equal(texts.length, 10000);
  // Each client's texts in the order it sent them.
  for (let c = 0; c < 10; c++) {
    const mine = texts.filter((s) => s.startsWith(`${c}-`));
    assert.deepEqual(mine, Array.from({ length: 1000 }, (_, i) => `${c}-${i}`));
  }
  for (const ws of clients) ws.close();
});

test("idle connections and half-sent handshakes cannot keep a client out", async (t) => {
  const held = [];
  t.after(() => {
    for (const h of held) h.destroy ? h.destroy() : h.terminate();
  });
  const { page } = await startListening(t);
  for (let i = 0; i < 64; i++) held.push(await openClient());
  for (let i = 0; i < 150; i++) {
    const s = connect(45678, "127.0.0.1");
    s.on("error", () => {});
    await new Promise((r) => s.once("connect", r));
    s.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    held.push(s);
  }
  const ws = await openClient();
  ws.send('{"action":"open"}');
  await page.waitFor(`window.__ws.texts.includes('{"action":"open"}')`, 15000);
  ws.close();
});

test("a failure on the endpoint's thread ends only that thread", async (t) => {
  const { app, page } = await startListening(t, { env: { QUORVANE_DIAG_FORCE_PANIC: "http-answer,ws-local" } });
  const ws = await openClient();
  ws.send("boom");
  await app.waitForLog("PANIC: panicked on the local endpoint thread:\nforced failure");
  assert.deepEqual(await page.eval(`window.__quorvaneBridge.invoke("app_version")`), { value: projectVersion() });
  assert.equal(app.proc.exitCode, null, "still running");
});

test("a restart frees the port before the new process binds it", async (t) => {
  const { app, page } = await startListening(t);
  // A client connected at the restart must not hold the port either.
  const before = await openClient();
  before.on("error", () => {});
  page.eval(`window.__quorvaneBridge.invoke("process.restart")`).catch(() => {});
  // The new process is not this test's child: it is found through its profile and waited for,
  // whatever fails.
  const endRestarted = async () => {
    const pid = processOf(app.profile);
    if (pid) await endProcess(pid);
  };
  t.after(endRestarted);
  assert.equal((await app.waitExit()).code, 0);
  page.close();
  // The new process has the same debugging port and profile.
  const { page: next } = await (async () => {
    const deadline = Date.now() + 30000;
    for (;;) {
      try {
        const p = await app.page("index.html");
        await p.waitFor("window.__quorvaneBridge && document.readyState === 'complete'");
        await p.eval(`(() => { window.__ws = { n: 0, texts: [] }; const b = window.__quorvaneBridge;
          b.onEvent((n, p) => { if (n === "ws-local:message") window.__ws.texts.push(p); });
          return b.invoke("event.listen", { event: "ws-local:message" }); })()`);
        return { page: p };
      } catch (e) {
        if (Date.now() > deadline) throw new Error(`${e.message}\n${app.startupLog()}\n${app.stderr}`);
        await sleep(200);
      }
    }
  })();
  const endNext = async () => {
    // A closed page connection would never answer.
    if (next.ws.readyState === WebSocket.OPEN)
      await next.eval(`window.__quorvaneBridge.invoke("process.exit", { code: 0 })`).catch(() => {});
    next.close();
    await endRestarted();
  };
  t.after(endNext);
  const ws = await openClient();
  ws.send("after restart");
  await next.waitFor(`window.__ws.texts.includes("after restart")`);
  ws.close();
  await endNext();
  assert.doesNotMatch(app.stderr, /\[ws-local\] bind falhou/);
  assert.equal(app.stderr.match(/\[ws-local\] escutando em ws:\/\/127\.0\.0\.1:45678/g)?.length, 2);
});

test("a header with white space before its colon is malformed: 400, not a request without Origin", async (t) => {
  const { page } = await startListening(t);
  for (const origin of ["Origin : https://evil.example", "Origin\t: https://evil.example"]) {
    const s = connect(45678, "127.0.0.1");
    s.on("error", () => {});
    let reply = "";
    s.on("data", (d) => (reply += d));
    const closed = new Promise((r) => s.once("close", r));
    await new Promise((r) => s.once("connect", r));
    s.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
      `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n${origin}\r\n\r\n`);
    await closed;
    assert.match(reply, /^HTTP\/1\.1 400 /, JSON.stringify(origin));
  }
  // A marker through the same endpoint: nothing came before it.
  const ws = await openClient();
  ws.send("marker");
  await page.waitFor(`window.__ws.texts.includes("marker")`);
  assert.deepEqual((await page.eval("window.__ws.texts")).value, ["marker"]);
  ws.close();
});
