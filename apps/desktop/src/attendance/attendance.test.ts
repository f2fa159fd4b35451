import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShell, removeShell } from "../../test/fakeShell";

// The bridge reads the shell's presence signs when it loads: import fresh per case.
async function load() {
  vi.resetModules();
  // The attendance modules, loaded afresh in the order the page loads them.
  return {
    ...(await import("./attendanceWindow")),
    ...(await import("./liveToken")),
    ...(await import("./finalize")),
    ...(await import("./screenPop")),
    ...(await import("./screenPopStore")),
  };
}

type Invoke = (cmd: string, args: any) => Promise<unknown>;

// A shell whose broadcasts reach this page; `answerToken` plays the main window, where the agent
// `signedIn` (ag-1 unless told) is signed in: it answers only the requests naming that agent.
function fakeShell(opts: { answerToken?: unknown; signedIn?: string; finalize?: (url: string, init: any) => { status: number; body?: unknown } } = {}) {
  const calls: [string, any][] = [];
  const invoke = vi.fn<Invoke>(async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === "event.emit") {
      deliver(args.event, args.payload);
      const agentId = opts.signedIn ?? "ag-1";
      if (args.event === "attendance:request_token" && opts.answerToken !== undefined && args.payload?.agentId === agentId)
        queueMicrotask(() => deliver("attendance:access_token", { agentId, token: opts.answerToken }));
    }
    if (cmd === "show_attendance_window" && !args.session?.bridgedAt)
      throw "comando show_attendance_window: argumento \"session\" inválido: missing field `bridgedAt`";
    if (cmd === "http.fetch") {
      const r = opts.finalize?.(args.url, args) ?? { status: 200 };
      return { status: r.status, statusText: "", headers: [["content-type", "application/json"]], url: args.url,
        bodyBase64: r.body === undefined ? "" : btoa(unescape(encodeURIComponent(JSON.stringify(r.body)))) };
    }
    return null;
  });
  const { deliver } = installShell(invoke);
  return { invoke, calls, deliver };
}

function jwt(payload: unknown): string {
  const b64 = btoa(JSON.stringify(payload)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  return `h.${b64}.s`;
}
const valid = () => jwt({ exp: Math.floor(Date.now() / 1000) + 3600, agentId: "ag-1" });
const session = { callId: "c/1", tenantSlug: "acme", agentId: " ag-1 " };

afterEach(() => {
  removeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("decodeJwtPayload and expiry", () => {
  it.each([
    [jwt({ exp: 5, agentId: "a" }), { exp: 5, agentId: "a" }],
    ["a.%%%.c", null],
    [`a.${btoa("not json")}.c`, null],
    ["nodots", null],
    ["a..c", null],
    [42, null],
  ])("%s → %j", async (token, expected) => {
    const m = await load();
    expect(m.decodeJwtPayload(token)).toEqual(expected);
  });

  it.each([
    [{ exp: Date.now() / 1000 + 20 }, true],
    [{ exp: Date.now() / 1000 + 40 }, false],
    [{ exp: 0 }, false],
    [{}, false],
  ])("exp %j → expired %s with the 30 s margin", async (payload, expired) => {
    const m = await load();
    expect(m.isAccessTokenExpired(jwt(payload))).toBe(expired);
  });

  it("accepts any non-blank token without a readable exp, refuses blank and nearly expired ones", async () => {
    const m = await load();
    expect(() => m.assertSessionValid("opaque")).not.toThrow();
    expect(() => m.assertSessionValid("  ")).toThrow(m.EXPIRED_SESSION_TEXT);
    expect(() => m.assertSessionValid(jwt({ exp: Date.now() / 1000 + 20 }))).toThrow(m.EXPIRED_SESSION_TEXT);
  });
});

describe("the record page's live token", () => {
  it("keeps trimmed tokens in memory only and ignores blank ones", async () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    const m = await load();
    const tokens = new m.LiveAccessToken();
    expect(tokens.read()).toBeNull();
    tokens.store("  tok-1 ");
    tokens.store("   ");
    expect(tokens.read()).toBe("tok-1");
    expect(m.currentAccessToken(tokens, "fb")).toBe("tok-1");
    tokens.clear();
    expect(m.currentAccessToken(tokens, " fb ")).toBe("fb");
    expect(m.currentAccessToken(tokens, null)).toBe("");
    expect(setItem).not.toHaveBeenCalled();
  });
});

describe("requestAccessToken", () => {
  it("outside the shell answers the current token without asking", async () => {
    const m = await load();
    const tokens = new m.LiveAccessToken();
    tokens.store("own");
    await expect(m.requestAccessToken(tokens, "ag-1", "fb")).resolves.toBe("own");
  });

  it("settles on the main window's answer and stores it", async () => {
    const { calls } = fakeShell({ answerToken: "  fresh " });
    const m = await load();
    const tokens = new m.LiveAccessToken();
    await expect(m.requestAccessToken(tokens, "ag-1", "fb")).resolves.toBe("fresh");
    expect(tokens.read()).toBe("fresh");
    expect(calls.filter(([c, a]) => c === "event.emit" && a.event === "attendance:request_token").map(([, a]) => a.payload)).toEqual([
      { agentId: "ag-1" },
    ]);
  });

  it("another agent's token, and word of a sign-out, are no answer: the request waits for its own agent's", async () => {
    vi.useFakeTimers();
    const { deliver } = fakeShell();
    const m = await load();
    const tokens = new m.LiveAccessToken();
    let done: string | undefined;
    void m.requestAccessToken(tokens, "ag-1", "").then((t) => (done = t));
    await vi.advanceTimersByTimeAsync(0);
    deliver("attendance:access_token", { agentId: "ag-2", token: "tok-2" });
    deliver("attendance:access_token", { agentId: "ag-1", token: null });
    deliver("attendance:access_token", "tok-bare");
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBeUndefined();
    deliver("attendance:access_token", { agentId: "ag-1", token: " tok-1 " });
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe("tok-1");
  });

  it("a blank answer settles with the current token", async () => {
    fakeShell({ answerToken: "  " });
    const m = await load();
    await expect(m.requestAccessToken(new m.LiveAccessToken(), "ag-1", "fb")).resolves.toBe("fb");
  });

  it("without an answer waits 800 ms, then gives the page's own token or the empty text", async () => {
    vi.useFakeTimers();
    fakeShell();
    const m = await load();
    const tokens = new m.LiveAccessToken();
    const p = m.requestAccessToken(tokens, "ag-1", "");
    let done: string | undefined;
    void p.then((t) => (done = t));
    await vi.advanceTimersByTimeAsync(799);
    expect(done).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe("");
    tokens.store("mine");
    const q = m.requestAccessToken(tokens, "ag-1", "");
    await vi.advanceTimersByTimeAsync(800);
    await expect(q).resolves.toBe("mine");
  });
});

describe("computeTalkSeconds and normalizeHangupReason", () => {
  const end = Date.parse("2026-12-17T12:01:05.900Z");
  it.each([
    ["2026-12-17T12:00:00.000Z", 65],
    ["2026-12-17T12:01:15.900Z", 0],
    ["garbage", 0],
    ["", 0],
    [undefined, 0],
  ])("bridgedAt %s → %i s", async (bridgedAt, seconds) => {
    const m = await load();
    expect(m.computeTalkSeconds(bridgedAt, end)).toBe(seconds);
  });

  it.each([
    [{ reason: "agent", byClient: true }, "agent"],
    [{ reason: "caller" }, "caller"],
    [{ reason: "CALLER" }, null],
    [{ byClient: true }, "caller"],
    [{ byClient: false }, "agent"],
    [{}, null],
    [null, null],
  ])("%j → %s", async (report, reason) => {
    const m = await load();
    expect(m.normalizeHangupReason(report)).toBe(reason);
  });
});

describe("finalizeCall", () => {
  it("posts the body in order to the encoded path with the token and tenant", async () => {
    const token = valid();
    const { calls } = fakeShell({ answerToken: token });
    const m = await load();
    await m.finalizeCall({ session, outcomeId: 7, outcomeNote: "  nota ", protocol: " P-1 ", talkDurationSeconds: 42, initiatedHangup: true }, new m.LiveAccessToken());
    const [, req] = calls.find(([c]) => c === "http.fetch")!;
    expect(req.url).toMatch(/\/cc\/calls\/c%2F1\/finalize$/);
    expect(req.method).toBe("POST");
    const headers = Object.fromEntries(req.headers.map(([k, v]: [string, string]) => [k.toLowerCase(), v]));
    expect(headers.authorization).toBe(`Bearer ${token}`);
    expect(headers["x-tenant-slug"]).toBe("acme");
    expect(headers["content-type"]).toBe("application/json");
    expect(req.body).toBe('{"agentId":"ag-1","outcomeId":7,"outcomeNote":"nota","protocol":"P-1","talkDuration":42,"initiatedHangup":true}');
  });

  it.each([
    [{ ...session, agentId: " " }, "Sessão sem agente — faça login novamente no Quorvane."],
    [{ ...session, callId: "" }, "Sessão sem identificador de chamada."],
  ])("refuses %j before asking for anything", async (s, text) => {
    const { calls } = fakeShell({ answerToken: valid() });
    const m = await load();
    await expect(m.finalizeCall({ session: s, outcomeId: null, talkDurationSeconds: 0, initiatedHangup: false }, new m.LiveAccessToken())).rejects.toThrow(text);
    expect(calls).toEqual([]);
  });

  // The record's agent signed out and another signed in: the main window answers nothing for it.
  it.each([
    ["revoked", true, "O agente desta ficha saiu do Quorvane — nada foi enviado ao PBX. Entre novamente com esse agente ou feche a ficha."],
    ["not revoked, no token kept", false, "Sessão expirada — faça login novamente no Quorvane e reabra a ficha."],
  ])("another agent signed in, the record's token %s: sends nothing and says why", async (_label, revoked, text) => {
    vi.useFakeTimers();
    const { calls } = fakeShell({ answerToken: valid(), signedIn: "ag-2" });
    const m = await load();
    const tokens = new m.LiveAccessToken();
    tokens.store(valid());
    if (revoked) tokens.revoke();
    else tokens.clear();
    const p = m.finalizeCall({ session, outcomeId: null, talkDurationSeconds: 0, initiatedHangup: false }, tokens);
    const failed = expect(p).rejects.toThrow(text);
    await vi.advanceTimersByTimeAsync(800);
    await failed;
    expect(calls.some(([c]) => c === "http.fetch")).toBe(false);
    expect(m.AGENT_SIGNED_OUT_TEXT).toBe(
      "O agente desta ficha saiu do Quorvane — nada foi enviado ao PBX. Entre novamente com esse agente ou feche a ficha.",
    );
  });

  it("an expired token sends nothing", async () => {
    const { calls } = fakeShell({ answerToken: jwt({ exp: Date.now() / 1000 + 20 }) });
    const m = await load();
    await expect(m.finalizeCall({ session, outcomeId: null, talkDurationSeconds: 0, initiatedHangup: false }, new m.LiveAccessToken())).rejects.toThrow(
      m.EXPIRED_SESSION_TEXT,
    );
    expect(calls.some(([c]) => c === "http.fetch")).toBe(false);
  });

  it.each([
    [401, { message: "whatever" }, "Sessão expirada ou inválida — faça login novamente no Quorvane e reabra a ficha."],
    [404, { message: "Chamada não encontrada" }, "Chamada não encontrada (HTTP 404)"],
    [500, undefined, "Falha ao finalizar atendimento. (HTTP 500)"],
    [422, { message: ["a", "b"] }, "a, b (HTTP 422)"],
  ])("status %i → %s", async (status, body, text) => {
    fakeShell({ answerToken: valid(), finalize: () => ({ status, body }) });
    const m = await load();
    await expect(m.finalizeCall({ session, outcomeId: null, talkDurationSeconds: 0, initiatedHangup: false }, new m.LiveAccessToken())).rejects.toThrow(text);
  });
});

describe("autoFinalizeCall", () => {
  let bodies: string[];
  beforeEach(() => (bodies = []));
  const shell = (status: number, body?: unknown) =>
    fakeShell({
      answerToken: valid(),
      finalize: (_url, init) => {
        bodies.push(init.body);
        return { status, body };
      },
    });

  it("sends no outcome, no note, the generated protocol and the talk time up to the call's end", async () => {
    shell(200);
    const m = await load();
    await m.autoFinalizeCall({
      session, bridgedAt: "2026-12-17T12:00:00.000Z", callEndedAt: Date.parse("2026-12-17T12:00:30.500Z"),
      hangupReason: "agent", generatedProtocol: null,
    }, new m.LiveAccessToken());
    expect(bodies).toEqual(['{"agentId":"ag-1","outcomeId":null,"talkDuration":30,"initiatedHangup":true}']);
  });

  it.each([
    [404, { message: "anything" }, true],
    [404, undefined, true],
    // Another window finalised first: the PBX refuses the second with its not-found text.
    [400, { message: "Chamada não encontrada" }, true],
    [409, { message: "CHAMADA NÃO ENCONTRADA ou já finalizada" }, true],
    [422, { message: ["call not found"] }, true],
    [400, { message: "Agente diferente do token" }, false],
    [409, undefined, false],
    // A server error or a lost session is no answer about the call.
    [500, { message: "upstream 404 not found" }, false],
    [503, { message: "Chamada não encontrada" }, false],
    [401, { message: "Chamada não encontrada" }, false],
  ])("status %i with %j → ignored %s", async (status, body, ignored) => {
    shell(status, body);
    const m = await load();
    const p = m.autoFinalizeCall({ session, bridgedAt: null, hangupReason: "caller", generatedProtocol: "P-9" }, new m.LiveAccessToken());
    if (ignored) await expect(p).resolves.toBeUndefined();
    else await expect(p).rejects.toThrow();
    expect(JSON.parse(bodies[0])).toMatchObject({ protocol: "P-9", initiatedHangup: false, talkDuration: 0 });
  });
});

describe("attendanceWindow", () => {
  it("calls the four commands and passes the shell's refusal on", async () => {
    const { calls } = fakeShell();
    const m = await load();
    await m.attendanceWindow.close();
    await m.attendanceWindow.focus();
    await m.attendanceWindow.repositionDocked();
    await expect(m.attendanceWindow.show({ callId: "x" } as never)).rejects.toMatch(/bridgedAt/);
    expect(calls.map(([c]) => c)).toEqual(["close_attendance_window", "focus_attendance_window",
      "reposition_attendance_window", "show_attendance_window"]);
  });

  it("asks for the window's record once it listens, and hands records and the close to callbacks", async () => {
    const { calls, invoke } = fakeShell();
    const m = await load();
    const inits: unknown[] = [];
    const updates: unknown[] = [];
    let closings = 0;
    const offInit = await m.attendanceWindow.onSessionInit((s) => inits.push(s));
    await m.attendanceWindow.onSessionUpdated((s) => updates.push(s));
    await m.attendanceWindow.onClosing(() => closings++);
    const listened = calls.findIndex(([c, a]) => c === "event.listen" && a.event === "attendance:session_init");
    const asked = calls.findIndex(([c, a]) => c === "event.emit" && a.event === "attendance:request_session");
    expect(listened).toBeGreaterThanOrEqual(0);
    expect(asked).toBeGreaterThan(listened);
    await invoke("event.emit", { event: "attendance:session_init", payload: { callId: "a" } });
    await invoke("event.emit", { event: "attendance:session_updated", payload: { callId: "b" } });
    await invoke("event.emit", { event: "attendance:closing", payload: null });
    offInit();
    await invoke("event.emit", { event: "attendance:session_init", payload: { callId: "c" } });
    expect(inits).toEqual([{ callId: "a" }]);
    expect(updates).toEqual([{ callId: "b" }]);
    expect(closings).toBe(1);
  });
});
