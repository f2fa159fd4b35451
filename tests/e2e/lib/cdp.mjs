// Minimal DevTools-protocol client for the shell's pages (Qt WebEngine exposes
// the protocol when QTWEBENGINE_REMOTE_DEBUGGING is set).
import WebSocket from "ws";

// The longest any one request to a page may take; the tests' own waits are far shorter.
const SEND_BOUND_MS = 180_000;

export async function listTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/json/list`, { signal: AbortSignal.timeout(2000) });
  return res.json();
}

export async function connectPage(port, urlPart, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const targets = await listTargets(port);
      const t = targets.find((x) => x.type === "page" && x.url.includes(urlPart));
      if (t) return await Page.open(t.webSocketDebuggerUrl);
    } catch {
      /* not up yet */
    }
    if (Date.now() > deadline) throw new Error(`no page matching ${urlPart}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

export class Page {
  static async open(url) {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    await new Promise((res, rej) => {
      ws.once("open", res);
      ws.once("error", rej);
    });
    return new Page(ws);
  }

  constructor(ws) {
    this.ws = ws;
    this.seq = 0;
    this.pending = new Map();
    this.consoleLines = [];
    this.listeners = new Map();
    ws.on("close", () => {
      for (const { reject } of this.pending.values()) reject(new Error("page connection closed"));
      this.pending.clear();
    });
    ws.on("message", (data) => {
      const msg = JSON.parse(data.toString());
      if (msg.id && this.pending.has(msg.id)) {
        const { resolve, reject } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.error) reject(new Error(msg.error.message));
        else resolve(msg.result);
      } else if (msg.method === "Runtime.consoleAPICalled") {
        this.consoleLines.push(msg.params.args.map((a) => a.value ?? a.description ?? "").join(" "));
      }
      if (msg.method) for (const fn of this.listeners.get(msg.method) ?? []) fn(msg.params);
    });
  }

  // Calls `fn` with the parameters of each protocol event `method` (a domain must be enabled first).
  on(method, fn) {
    if (!this.listeners.has(method)) this.listeners.set(method, []);
    this.listeners.get(method).push(fn);
  }

  send(method, params = {}) {
    // A closed connection would never answer.
    if (this.ws.readyState !== WebSocket.OPEN) return Promise.reject(new Error("page connection closed"));
    const id = ++this.seq;
    this.ws.send(JSON.stringify({ id, method, params }));
    // Every request ends: a page that never answers fails the test instead of hanging it.
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        if (this.pending.delete(id)) reject(new Error(`no answer to ${method} within ${SEND_BOUND_MS / 1000} s`));
      }, SEND_BOUND_MS);
      const settle = (fn) => (value) => {
        clearTimeout(timer);
        fn(value);
      };
      this.pending.set(id, { resolve: settle(resolve), reject: settle(reject) });
    });
  }

  // Evaluates an expression (awaiting promises); a rejection comes back as {error}.
  async eval(expression) {
    const wrapped = `(async () => { try { return { value: await (${expression}) }; } catch (e) { return { error: String(e && e.message !== undefined ? e.message : e) }; } })()`;
    const r = await this.send("Runtime.evaluate", { expression: wrapped, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.text);
    return r.result.value;
  }

  async waitFor(expression, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const r = await this.eval(expression);
      if (r.value) return r.value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
      await new Promise((res) => setTimeout(res, 100));
    }
  }

  close() {
    this.ws.close();
  }
}
