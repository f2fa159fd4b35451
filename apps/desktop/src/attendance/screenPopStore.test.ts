import { act } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { freshCases, installShell } from "../../test/fakeShell";

const { sockets, io } = await vi.hoisted(async () => (await import("../../test/socketIoFake")).socketIoFake());
vi.mock("socket.io-client", () => ({ io }));

interface Answer {
  status: number;
  body?: unknown;
}
type Route = (url: string, init: any) => Answer | undefined | Promise<Answer | undefined>;

// A shell whose HTTP requests are answered by `route` and whose commands are recorded.
function fakeShell(route: Route) {
  const calls: [string, any][] = [];
  const invoke = vi.fn(async (cmd: string, args: any) => {
    calls.push([cmd, args]);
    if (cmd === "http.fetch") {
      const r = (await route(args.url, args)) ?? { status: 404, body: {} };
      if (r.status === 0) throw new Error("error sending request");
      const text = r.body === undefined ? "" : JSON.stringify(r.body);
      return { status: r.status, statusText: "", url: args.url, headers: [["content-type", "application/json"]],
        bodyBase64: btoa(unescape(encodeURIComponent(text))) };
    }
    return null;
  });
  installShell(invoke);
  return calls;
}

function jwt(payload: unknown): string {
  const b64 = btoa(JSON.stringify(payload)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  return `h.${b64}.s`;
}

const BRIDGED = "2026-12-17T12:00:00.000Z";
const pop = (callId: string, extra: Record<string, unknown> = {}) => ({
  callId, agentExtension: "PJSIP/1001", queueName: "Vendas", campaignId: "camp-1", bridgedAt: BRIDGED,
  clientData: { fields: [{ key: "nome", label: "Nome", value: "Zé", fieldType: "text" }], id: "cli-1" }, ...extra,
});
const config = (extra: Record<string, unknown> = {}) => ({
  campaignId: "camp-1", campaignName: "Campanha", queueName: "Vendas", screenPopEnabled: true, screenPopDocked: true,
  wrapUpTimeoutSeconds: 5, protocolEnabled: true, protocolAutoGen: true, generatedProtocol: "P-77", outcomes: [], ...extra,
});

async function load() {
  vi.resetModules();
  const m = {
    ...(await import("./attendanceWindow")),
    ...(await import("./liveToken")),
    ...(await import("./finalize")),
    ...(await import("./screenPop")),
    ...(await import("./screenPopStore")),
  };
  const log = await import("../lib/callDebug");
  return { ...m, log };
}

type Loaded = Awaited<ReturnType<typeof load>>;
type Options = Parameters<Loaded["ScreenPopStore"]["prototype"]["followWithCall"]>[0] & {
  sipCallActive?: boolean;
  sipCallId?: string | null;
  onAgentStatusChanged: (change: { status: string; autoTriggered: boolean }) => void;
};

// Drives one store as the page does: the agent and the call on screen in, the agent's status out.
function drive(m: Loaded, initial: Options, links: ConstructorParameters<Loaded["ScreenPopStore"]>[0] = {}) {
  const store = new m.ScreenPopStore(links);
  let latest = initial;
  store.onAgentStatus((change) => latest.onAgentStatusChanged(change));
  const follow = () => store.followWithCall(latest, { active: !!latest.sipCallActive, id: latest.sipCallId ?? null });
  follow();
  return {
    store,
    result: {
      get current() {
        return { ...store.getState(), reopenAttendanceWindow: store.reopenAttendanceWindow };
      },
    },
    rerender(next: Options) {
      latest = next;
      follow();
    },
    unmount: () => store.close(),
  };
}

freshCases(sockets, "2026-12-17T12:00:10.000Z");

describe("service routines", () => {
  it.each([
    ["PJSIP/1001", "PJSIP/1001"],
    ["1001", "PJSIP/1001"],
    ["SIP 1001", "PJSIP/1001"],
    ["123456789012", "PJSIP/12345678"],
    ["7", "PJSIP/7"],
    ["", "PJSIP/"],
  ])("normalizeAgentExtension(%s) → %s", async (input, out) => {
    const m = await load();
    expect(m.normalizeAgentExtension(input)).toBe(out);
  });

  it("matches extensions in either form, never an empty one; resolves the agent from the token", async () => {
    const m = await load();
    expect(m.isSameExtension("1001", "PJSIP/1001")).toBe(true);
    expect(m.isSameExtension("1001", "1002")).toBe(false);
    expect(m.isSameExtension("1001", "")).toBe(false);
    expect(m.resolveAgentId(jwt({ agentId: "ag-9" }), "")).toBe("ag-9");
    expect(m.resolveAgentId(jwt({ agentId: "ag-9" }), "ag-1")).toBe("ag-1");
    expect(m.resolveAgentId("opaque", null)).toBeNull();
    expect(m.trimOrNull("  x ")).toBe("x");
    expect(m.trimOrNull("  ")).toBeNull();
  });

  it.each([
    [undefined, { fields: [] }],
    ["text", { fields: [] }],
    [[1], { fields: [] }],
    [{ id: "c", fields: "no" }, { id: "c", fields: [] }],
    [{ fields: [{ key: "a" }], extra: 1 }, { fields: [{ key: "a" }], extra: 1 }],
  ])("normalizeClientData(%j) → %j", async (input, out) => {
    const m = await load();
    expect(m.normalizeClientData(input)).toEqual(out);
  });

  it("builds the configuration key by key without defaults, and gives the defaults when there is none", async () => {
    const m = await load();
    const built = m.toAttendanceConfig({ campaignId: "c", screenPopEnabled: true, wrapUpTimeoutSeconds: 30 });
    expect(built).toEqual({ campaignId: "c", screenPopEnabled: true, wrapUpTimeoutSeconds: 30, autoAvailableTimeoutSeconds: null });
    expect("docked" in built).toBe(false);
    expect(m.toAttendanceConfig({ screenPopDocked: false }).docked).toBe(false);
    expect(m.defaultAttendanceConfig(null)).toMatchObject({ campaignId: "", docked: true, wrapUpTimeoutSeconds: 60,
      protocolEnabled: false, outcomes: [] });
  });

  it.each([
    ["the pop's campaign", pop("c1"), "camp-1"],
    ["the client data's campaign", pop("c1", { campaignId: undefined, clientData: { campaignId: "camp-2" } }), "camp-2"],
    ["the agent's campaign", pop("c1", { campaignId: undefined }), "camp-3"],
  ])("buildAttendanceSession uses %s", async (_label, data, campaignId) => {
    const seen: string[] = [];
    fakeShell((url) => {
      seen.push(url);
      return { status: 404, body: { message: "Campanha não encontrada" } };
    });
    const m = await load();
    const s = await m.buildAttendanceSession({ data, accessToken: "t", tenantSlug: "acme", agentId: "ag-1", agentName: null,
      agentExtensionNumber: "1001", fallbackCampaignId: "camp-3" });
    expect(seen).toEqual([expect.stringContaining(`/cc/campaigns/${campaignId}/attendance-config`)]);
    expect(s).toMatchObject({ campaignId, callerNumber: null, linkedId: "c1", agentExtension: "1001" });
    expect(s!.attendanceConfig).toEqual(m.defaultAttendanceConfig(campaignId));
  });

  it("without any campaign nothing is fetched; a campaign with the pop off gives no record", async () => {
    const calls = fakeShell(() => ({ status: 200, body: config({ screenPopEnabled: false }) }));
    const m = await load();
    const base = { accessToken: "t", tenantSlug: "acme", agentId: "ag-1", agentName: null, agentExtensionNumber: "1001" };
    const none = await m.buildAttendanceSession({ ...base, data: pop("c1", { campaignId: undefined, linkedCallId: "L" }), fallbackCampaignId: null });
    expect(calls).toEqual([]);
    expect(none).toMatchObject({ campaignId: null, linkedId: "L", attendanceConfig: { campaignId: "" } });
    expect(await m.buildAttendanceSession({ ...base, data: pop("c1"), fallbackCampaignId: null })).toBeNull();
  });
});

describe("the screen-pop store", () => {
  const token = jwt({ agentId: "ag-1", exp: Math.floor(Date.parse("2026-12-18T00:00:00Z") / 1000) });
  const options = (over: Record<string, unknown> = {}) => ({
    accessToken: token, tenantId: "ten-1", agentId: null, agentExtensionNumber: "1001", enabled: true, tenantSlug: " acme ",
    campaignId: "camp-1", sipCallActive: true, agentName: "Ana", onAgentStatusChanged: vi.fn(), ...over,
  });

  // A stand-in for the PBX's REST side: configuration, pending pop and finalisation.
  // `finalize`: the answer, or the answer to the n-th finalisation (0 first).
  function pbx(opts: { pending?: () => unknown; finalize?: Answer | ((n: number) => Answer); configGate?: Promise<void>; config?: Record<string, unknown> } = {}) {
    const finalizations: any[] = [];
    const calls = fakeShell(async (url, init) => {
      if (url.includes("/attendance-config")) {
        await opts.configGate;
        return { status: 200, body: config(opts.config) };
      }
      if (url.endsWith("/cc/agents/me/pending-screen-pop")) return { status: 200, body: opts.pending?.() ?? {} };
      if (url.includes("/finalize")) {
        finalizations.push({ url, body: JSON.parse(init.body), at: Date.now() });
        const f = opts.finalize;
        return (typeof f === "function" ? f(finalizations.length - 1) : f) ?? { status: 200, body: { finalized: true } };
      }
      return undefined;
    });
    const shows = () => calls.filter(([c]) => c === "show_attendance_window").map(([, a]) => a.session);
    const closes = () => calls.filter(([c]) => c === "close_attendance_window").length;
    const emitted = (name: string) => calls.filter(([c, a]) => c === "event.emit" && a.event === name).map(([, a]) => a.payload);
    return { calls, finalizations, shows, closes, emitted };
  }

  it("opens one channel with the agent's auth and socket options", async () => {
    pbx();
    const m = await load();
    const { unmount } = drive(m, options());
    await act(() => vi.advanceTimersByTimeAsync(0));
    const live = sockets.filter((s) => !s.socket.disconnected);
    expect(live).toHaveLength(1);
    expect(live[0].url).toMatch(/\/cc$/);
    expect(live[0].options).toMatchObject({ path: "/socket.io", transports: ["websocket", "polling"], reconnection: true,
      reconnectionDelay: 2000, reconnectionAttempts: 10 });
    expect(live[0].options.auth).toEqual({ token, tenantId: "ten-1", agentId: "ag-1", agentExtension: "PJSIP/1001" });
    unmount();
    expect(sockets.every((s) => s.socket.disconnected)).toBe(true);
  });

  it("applies a call delivered by the channel and by the poll once, even while its record is being prepared", async () => {
    let open!: () => void;
    const gate = new Promise<void>((r) => (open = r));
    const p = pbx({ pending: () => pop("call-1"), configGate: gate });
    const m = await load();
    const tokens = new m.LiveAccessToken();
    const { result } = drive(m, options(), { tokens });
    await act(() => vi.advanceTimersByTimeAsync(0));
    const live = sockets.find((s) => !s.socket.disconnected)!;
    act(() => live.socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(3000)); // polls twice while the configuration hangs
    open();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(p.shows()).toHaveLength(1);
    expect(p.shows()[0]).toMatchObject({ callId: "call-1", tenantSlug: "acme", agentId: "ag-1", agentName: "Ana",
      attendanceConfig: { docked: true, generatedProtocol: "P-77" } });
    expect(result.current.screenPop).toMatchObject({ callId: "call-1", bridgedAt: BRIDGED });
    expect(result.current.campaignConfig).toMatchObject({ docked: true, wrapUpTimeoutSeconds: 5, notFoundMessage: "Cliente não identificado" });
    expect(tokens.read()).toBe(token);
  });

  // A pop whose record the record window would refuse is refused before it is applied, once:
  // [case, the pop's own values, the diagnostic line, or null when it is applied]
  it.each<[string, Record<string, unknown>, string | null]>([
    ["a number as callId", { callId: 12345 }, "recusado (ws) — callId: número 12345, esperado texto"],
    ["no callId", { callId: undefined }, "recusado (ws) — callId: ausente, esperado texto"],
    ["no bridgedAt", { bridgedAt: undefined }, "recusado (ws) call=call-1 — a janela da ficha não aceita: bridgedAt: ausente, esperado texto"],
    ["a number as linkedCallId", { linkedCallId: 7 }, "recusado (ws) call=call-1 — a janela da ficha não aceita: linkedId: número 7, esperado texto"],
    ["an object as queueName", { queueName: { nome: "Vendas" } },
      "recusado (ws) call=call-1 — a janela da ficha não aceita: queueName: objeto, esperado texto ou null"],
    ["a number as the client data's campaign", { campaignId: undefined, clientData: { campaignId: 5, fields: [] } },
      "recusado (ws) call=call-1 — a janela da ficha não aceita: campaignId: número 5, esperado texto ou null"],
    ["client data that is no object, read as no fields", { clientData: "Zé" }, null],
  ])("a pop with %s", async (_label, values, line) => {
    const p = pbx();
    const m = await load();
    const onAgentStatusChanged = vi.fn();
    const { result } = drive(m, options({ onAgentStatusChanged, sipCallActive: false }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const socket = sockets.at(-1)!.socket;
    const lines = () => m.log.getCallDebugEntries().map((e) => e.message).filter((t) => t.startsWith("recusado"));
    for (let i = 0; i < 2; i++) {
      act(() => socket.fire("cc:screen_pop", { ...pop("call-1"), ...values }));
      await act(() => vi.advanceTimersByTimeAsync(0));
    }
    if (line === null) {
      expect(lines()).toEqual([]);
      expect(p.shows()).toHaveLength(1);
      expect(result.current.screenPop).toMatchObject({ callId: "call-1", clientData: { fields: [] } });
      return;
    }
    // Told once, however often it comes; nothing applied, nothing shown, the agent's status untouched.
    expect(lines()).toEqual([line]);
    expect(p.shows()).toEqual([]);
    expect(result.current.screenPop).toBeNull();
    expect(onAgentStatusChanged).not.toHaveBeenCalled();
  });

  it("ignores another extension's pop with a log line, and does nothing without an extension", async () => {
    pbx();
    const m = await load();
    const { rerender } = drive(m, options({ agentExtensionNumber: "1002" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => sockets.at(-1)!.socket.fire("cc:screen_pop", pop("call-1")));
    expect(m.log.getCallDebugEntries().map((e) => e.message)).toContain("ignorado (ws) ramal PJSIP/1001");
    rerender(options({ agentExtensionNumber: null }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const before = m.log.getCallDebugEntries().length;
    act(() => sockets.at(-1)!.socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(m.log.getCallDebugEntries().length).toBe(before);
  });

  it("relays the hang-up, counts the wrap-up after the call and finalises with the talk time up to the finalisation", async () => {
    const p = pbx();
    const m = await load();
    const onAgentStatusChanged = vi.fn();
    const { result, rerender } = drive(m, options({ onAgentStatusChanged }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const socket = sockets.at(-1)!.socket;
    act(() => socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => socket.fire("cc:call_hangup", { byClient: true, talkTime: 12 }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(p.emitted("attendance:call_ended")).toEqual([{ reason: "caller", talkTime: 12 }]);
    expect(result.current.callHangupReason).toBe("caller");
    act(() => socket.fire("cc:call_hangup", {}));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(p.emitted("attendance:call_ended").at(-1)).toEqual({ reason: "agent" });
    expect(result.current.callHangupReason).toBe("caller");

    // The SIP call ends at 12:00:30; nothing counts before.
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(result.current.wrapUpSeconds).toBe(0);
    rerender(options({ onAgentStatusChanged, sipCallActive: false }));
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(result.current.wrapUpSeconds).toBe(4);
    expect(p.finalizations).toEqual([]);
    // The finalisation itself waits for the token relay (800 ms) before posting.
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(p.finalizations).toHaveLength(1);
    expect(p.finalizations[0].url).toMatch(/\/cc\/calls\/call-1\/finalize$/);
    // Bridged at 12:00:00, the call gone at 12:00:30, finalised 5 s later.
    expect(p.finalizations[0].body).toEqual({ agentId: "ag-1", outcomeId: null, protocol: "P-77", talkDuration: 35,
      initiatedHangup: false });
    expect(p.closes()).toBe(1);
    expect(result.current.screenPop).toBeNull();
    expect(onAgentStatusChanged).toHaveBeenCalledWith({ status: "available", autoTriggered: true });
  });

  // The wrap-up is 5 s and the pop is applied at 12:00:10 with no call up; every attempt waits
  // 800 ms for the token relay first. [case, answers, finalisations seen at 6, 8, 11, 16 and 25 s,
  // record closed, failure shown]
  it.each<[string, (n: number) => Answer, number[], boolean, string | null]>([
    ["a PBX error every time: tries five times within the bound, then gives up", () => ({ status: 500, body: { message: "Erro interno" } }),
      [1, 2, 3, 4, 5], true, "Atendimento não finalizado no PBX: Erro interno (HTTP 500)"],
    ["no answer every time", () => ({ status: 0 }), [1, 2, 3, 4, 5], true, "Atendimento não finalizado no PBX: error sending request"],
    ["an error, then success", (n) => (n === 0 ? { status: 502, body: {} } : { status: 200, body: {} }), [1, 2, 2, 2, 2], true, null],
    ["already finalised by the record page (409 not found)", () => ({ status: 409, body: { message: "Chamada não encontrada" } }),
      [1, 1, 1, 1, 1], true, null],
    ["already finalised (400 not found)", () => ({ status: 400, body: { message: "call not found" } }), [1, 1, 1, 1, 1], true, null],
  ])("automatic finalisation, %s", async (_label, answer, seen, closed, failure) => {
    const p = pbx({ finalize: answer });
    const m = await load();
    const onAgentStatusChanged = vi.fn();
    const { result } = drive(m, options({ onAgentStatusChanged, sipCallActive: false }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => sockets.at(-1)!.socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const counts: number[] = [];
    let at = 0;
    for (const t of [6000, 8000, 11_000, 16_000, 25_000]) {
      await act(() => vi.advanceTimersByTimeAsync(t - at));
      at = t;
      counts.push(p.finalizations.length);
      // While it tries, the count stays at the wrap-up time instead of running on.
      if (result.current.screenPop) expect(result.current.wrapUpSeconds).toBe(5);
    }
    expect(counts).toEqual(seen);
    expect(p.closes()).toBe(closed ? 1 : 0);
    expect(result.current.screenPop).toBeNull();
    expect(onAgentStatusChanged).toHaveBeenCalledWith({ status: "available", autoTriggered: true });
    expect(result.current.finalizeFailure).toBe(failure);
    // Every attempt sends the same finalisation, with the talk time up to that attempt.
    const talks = p.finalizations.map((f) => f.body.talkDuration as number);
    expect(talks[0]).toBe(15);
    talks.slice(1).forEach((t, i) => expect(t).toBeGreaterThan(talks[i]));
    expect(new Set(p.finalizations.map(({ body: { talkDuration: _, ...rest } }) => JSON.stringify(rest))).size).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(p.finalizations).toHaveLength(seen[4]);
    expect(result.current.wrapUpSeconds).toBe(0);
    // A call given up on is not taken again though the PBX may still list it; the next record clears the failure.
    act(() => sockets.at(-1)!.socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(p.shows()).toHaveLength(failure ? 1 : 2);
    act(() => sockets.at(-1)!.socket.fire("cc:screen_pop", pop("call-2")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.finalizeFailure).toBeNull();
  });

  it("a PBX that never answers is still given up within the bound", async () => {
    const p = pbx({ finalize: () => new Promise<Answer>(() => undefined) as never });
    const m = await load();
    const { result } = drive(m, options({ sipCallActive: false }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => sockets.at(-1)!.socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const bound = 5000 + m.AUTO_FINALIZE_BOUND_MS + 20_000 + 1000;
    for (let t = 0; t < bound && result.current.screenPop; t += 1000) await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(result.current.screenPop).toBeNull();
    expect(result.current.finalizeFailure).toMatch(/^Atendimento não finalizado no PBX: Sem resposta do PBX em 20 s/);
    expect(p.finalizations.length).toBeGreaterThan(1);
  });

  it("a new record while the attempts go on stops them; the new record stays", async () => {
    const p = pbx({ finalize: { status: 500, body: {} } });
    const m = await load();
    const { result } = drive(m, options({ sipCallActive: false }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const socket = sockets.at(-1)!.socket;
    act(() => socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(6500));
    expect(p.finalizations).toHaveLength(1);
    act(() => socket.fire("cc:screen_pop", pop("call-2")));
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(p.finalizations).toHaveLength(1);
    expect(result.current.screenPop?.callId).toBe("call-2");
    expect(p.closes()).toBe(0);
  });

  it("the PBX's end events close the window; a close for another extension changes nothing", async () => {
    const p = pbx();
    const m = await load();
    const onAgentStatusChanged = vi.fn();
    const { result } = drive(m, options({ onAgentStatusChanged }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const socket = sockets.at(-1)!.socket;
    act(() => socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => socket.fire("cc:screen_pop_close", { agentExtension: "PJSIP/1002" }));
    expect(result.current.screenPop?.callId).toBe("call-1");
    act(() => socket.fire("cc:screen_pop_close", {}));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.screenPop).toBeNull();
    expect(p.closes()).toBe(1);
    expect(onAgentStatusChanged).not.toHaveBeenCalled();

    // Dropped, so a later delivery of the same call applies again.
    act(() => socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(p.shows()).toHaveLength(2);
    act(() => socket.fire("cc:session_finalized"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(p.closes()).toBe(2);
    expect(onAgentStatusChanged).toHaveBeenCalledWith({ status: "available", autoTriggered: true });
  });

  it("a hang-up request from a record ends only the SIP call its pop was applied to, while it is up", async () => {
    pbx();
    const m = await load();
    const { RecordWindowLink } = await import("../softphone/recordWindowLink");
    const link = new RecordWindowLink();
    const hangupTarget = (p: unknown) => link.hangupTarget(p);
    const { rerender } = drive(m, options({ sipCallId: "sip-7" }), { recordLink: link });
    await act(() => vi.advanceTimersByTimeAsync(0));
    const socket = sockets.at(-1)!.socket;
    const targets = () => [null, {}, { callId: "call-1" }, { callId: "call-2" }].map((p) => hangupTarget(p));
    expect(targets()).toEqual(["shown", "shown", null, null]);
    act(() => socket.fire("cc:screen_pop", pop("call-1")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(targets()).toEqual(["shown", "shown", "sip-7", null]);
    // Another call on screen now: the record still names its own.
    rerender(options({ sipCallId: "sip-8" }));
    expect(targets()).toEqual(["shown", "shown", "sip-7", null]);
    act(() => socket.fire("cc:screen_pop_close", {}));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(targets()).toEqual(["shown", "shown", null, null]);
  });

  it("a poll answer that set out before the pop was dropped does not bring the finalised call back", async () => {
    // The PBX answers the poll while the call is still pending and finalises it just after;
    // the channel's end event overtakes the poll's answer.
    let release!: () => void;
    let holding = false;
    let pending: unknown = pop("call-1");
    const calls = fakeShell(async (url) => {
      if (url.includes("/attendance-config")) return { status: 200, body: config() };
      if (url.endsWith("/cc/agents/me/pending-screen-pop")) {
        const answer = pending;
        if (holding) await new Promise<void>((r) => (release = r));
        return { status: 200, body: answer };
      }
      return undefined;
    });
    const shows = () => calls.filter(([c]) => c === "show_attendance_window").length;
    const m = await load();
    const { result } = drive(m, options());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.screenPop?.callId).toBe("call-1");
    holding = true;
    await act(() => vi.advanceTimersByTimeAsync(1500)); // the next poll sets out and is held
    pending = {};
    act(() => sockets.at(-1)!.socket.fire("cc:session_finalized"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.screenPop).toBeNull();
    holding = false;
    release();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.screenPop).toBeNull();
    expect(shows()).toBe(1);

    // A poll that sets out after the drop and still finds the call applies it again.
    pending = pop("call-1");
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(result.current.screenPop?.callId).toBe("call-1");
    expect(shows()).toBe(2);
  });

  it("passes the agent's own status changes on and ignores other agents'", async () => {
    pbx();
    const m = await load();
    const onAgentStatusChanged = vi.fn();
    drive(m, options({ onAgentStatusChanged }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const socket = sockets.at(-1)!.socket;
    act(() => socket.fire("cc:agent_status_changed", { agentId: "ag-2", status: "paused" }));
    act(() => socket.fire("cc:agent_status_changed", { agentId: "ag-1", status: "paused", autoTriggered: "yes" }));
    act(() => socket.fire("cc:agent_status_changed", { status: "available", autoTriggered: true }));
    act(() => socket.fire("cc:agent_status_changed", { status: "" }));
    expect(onAgentStatusChanged.mock.calls).toEqual([[{ status: "paused", autoTriggered: false }], [{ status: "available", autoTriggered: true }]]);
  });

  it("polls every 1,500 ms during a call and every 4,000 ms otherwise, and stops without a token", async () => {
    const p = pbx();
    const m = await load();
    const polls = () => p.calls.filter(([c, a]) => c === "http.fetch" && a.url.endsWith("pending-screen-pop")).length;
    const { rerender } = drive(m, options());
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(polls()).toBe(3);
    rerender(options({ sipCallActive: false }));
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(polls()).toBe(5);
    rerender(options({ accessToken: null }));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(polls()).toBe(5);
    expect(sockets.every((s) => s.socket.disconnected)).toBe(true);
  });
});

// The store driven through chosen orders of events: a record being prepared (its campaign's
// configuration held until "ready"), the PBX's end events, the engine's calls and the store's close.
describe("the screen-pop store's races", () => {
  const token = jwt({ agentId: "ag-1", exp: Math.floor(Date.parse("2026-12-18T00:00:00Z") / 1000) });
  type Step =
    | ["pop", string]
    | ["ready", string]
    | ["end", "cc:session_finalized" | "cc:wrapup_timeout" | "cc:screen_pop_close", string | null]
    | ["sip", string | null]
    | ["sip-ends", string, "local" | "remote"]
    | ["close"]
    | ["ask"];

  async function stage(sipCallActive = true) {
    const gates = new Map<string, { open: () => void; wait: Promise<void> }>();
    const gate = (callId: string) => {
      if (!gates.has(callId)) {
        let open!: () => void;
        const wait = new Promise<void>((r) => (open = r));
        gates.set(callId, { open, wait });
      }
      return gates.get(callId)!;
    };
    const calls = fakeShell(async (url) => {
      const campaign = /\/cc\/campaigns\/camp-([^/]+)\/attendance-config$/.exec(url);
      if (campaign) {
        await gate(decodeURIComponent(campaign[1])).wait;
        return { status: 200, body: config({ campaignId: `camp-${campaign[1]}`, wrapUpTimeoutSeconds: 5 }) };
      }
      if (url.endsWith("/cc/agents/me/pending-screen-pop")) return { status: 200, body: {} };
      if (url.includes("/finalize")) return { status: 200, body: {} };
      return undefined;
    });
    const m = await load();
    // The shell's HTTP client is loaded on first use; have it ready so requests settle within a step.
    await import("../lib/http");
    const store = new m.ScreenPopStore();
    const status = vi.fn();
    let sipCallId: string | null = null;
    const opts = () => ({
      accessToken: token, tenantId: "ten-1", agentId: null, agentExtensionNumber: "1001", enabled: true, tenantSlug: "acme",
      campaignId: null, sipCallActive: sipCallActive || sipCallId !== null, sipCallId, agentName: "Ana", onAgentStatusChanged: status,
    });
    store.onAgentStatus(status);
    const tell = () => {
      const o = opts();
      store.followWithCall(o, { active: o.sipCallActive, id: o.sipCallId });
    };
    tell();
    await vi.advanceTimersByTimeAsync(0);
    const socket = sockets.at(-1)!.socket;
    const run = async (steps: Step[]) => {
      for (const step of steps) {
        if (step[0] === "pop") socket.fire("cc:screen_pop", pop(step[1], { campaignId: `camp-${step[1]}` }));
        else if (step[0] === "ready") gate(step[1]).open();
        else if (step[0] === "end")
          socket.fire(step[1], {
            ...(step[2] ? { callId: step[2] } : {}),
            ...(step[1] === "cc:screen_pop_close" ? { agentExtension: "PJSIP/1001" } : {}),
          });
        else if (step[0] === "sip") {
          sipCallId = step[1];
          tell();
        } else if (step[0] === "sip-ends") store.sipCallEnded(step[1], step[2] === "remote" ? "caller" : "agent");
        else if (step[0] === "close") store.close();
        else store.announceCallState();
        await vi.advanceTimersByTimeAsync(0);
      }
    };
    const shows = () => calls.filter(([c]) => c === "show_attendance_window").map(([, a]) => a.session.callId);
    const closes = () => calls.filter(([c]) => c === "close_attendance_window").length;
    const callStates = () => calls.filter(([c, a]) => c === "event.emit" && a.event === "attendance:call_state").map(([, a]) => a.payload);
    return { m, store, run, shows, closes, callStates, status, calls };
  }

  // [case, steps, call applied at the end, records shown, record windows closed]
  it.each<[string, Step[], string | null, string[], number]>([
    // A channel pop the PBX ended while its record was being prepared.
    ["finalised (no call named) while prepared", [["pop", "A"], ["end", "cc:session_finalized", null], ["ready", "A"]], null, [], 1],
    ["finalised (its call named) while prepared", [["pop", "A"], ["end", "cc:session_finalized", "A"], ["ready", "A"]], null, [], 0],
    ["timed out while prepared", [["pop", "A"], ["end", "cc:wrapup_timeout", "A"], ["ready", "A"]], null, [], 0],
    ["closed by the PBX while prepared", [["pop", "A"], ["end", "cc:screen_pop_close", null], ["ready", "A"]], null, [], 1],
    ["another call's end while prepared", [["pop", "A"], ["end", "cc:session_finalized", "Z"], ["ready", "A"]], "A", ["A"], 0],
    // A late end of the previous call.
    ["the previous call's late finalisation", [["pop", "A"], ["ready", "A"], ["pop", "B"], ["ready", "B"], ["end", "cc:session_finalized", "A"]], "B", ["A", "B"], 0],
    ["the previous call's late time-out", [["pop", "A"], ["ready", "A"], ["pop", "B"], ["ready", "B"], ["end", "cc:wrapup_timeout", "A"]], "B", ["A", "B"], 0],
    ["the previous call's late close", [["pop", "A"], ["ready", "A"], ["pop", "B"], ["ready", "B"], ["end", "cc:screen_pop_close", "A"]], "B", ["A", "B"], 0],
    ["the new call's own finalisation", [["pop", "A"], ["ready", "A"], ["pop", "B"], ["ready", "B"], ["end", "cc:session_finalized", "B"]], null, ["A", "B"], 1],
    ["a finalisation naming no call", [["pop", "A"], ["ready", "A"], ["pop", "B"], ["ready", "B"], ["end", "cc:session_finalized", null]], null, ["A", "B"], 1],
    ["the previous call ends while the new one is prepared", [["pop", "A"], ["ready", "A"], ["pop", "B"], ["end", "cc:session_finalized", "A"], ["ready", "B"]], "B", ["A", "B"], 1],
    // A closed store applies nothing that was on its way.
    ["closed while prepared", [["pop", "A"], ["close"], ["ready", "A"]], null, [], 0],
    // An older pop whose preparation ends after a newer one's: the PBX has moved on from it.
    ["an older pop prepared after a newer one was applied", [["pop", "A"], ["pop", "B"], ["ready", "B"], ["ready", "A"]], "B", ["B"], 0],
    ["an older pop prepared after the newer one was finalised",
      [["pop", "A"], ["pop", "B"], ["ready", "B"], ["end", "cc:session_finalized", "B"], ["ready", "A"]], null, ["B"], 1],
    ["an older pop prepared before a newer one", [["pop", "A"], ["pop", "B"], ["ready", "A"], ["ready", "B"]], "B", ["A", "B"], 0],
  ])("%s", async (_label, steps, applied, shown, closed) => {
    const s = await stage(false);
    await s.run(steps);
    expect(s.store.getState().screenPop?.callId ?? null).toBe(applied);
    expect(s.shows()).toEqual(shown);
    expect(s.closes()).toBe(closed);
  });

  it("a closed store starts no wrap-up count and no finalisation for a record that was on its way", async () => {
    const s = await stage(false);
    await s.run([["pop", "A"], ["close"], ["ready", "A"]]);
    // Within the record's 5 s wrap-up.
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.store.getState().wrapUpSeconds).toBe(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(s.calls.filter(([c, a]) => c === "http.fetch" && a.url.includes("/finalize"))).toEqual([]);
  });

  // What the record page is told about its call: [case, steps, call states sent]
  it.each<[string, Step[], unknown[]]>([
    ["applied during its call", [["sip", "s1"], ["pop", "A"], ["ready", "A"]], [{ callId: "A", live: true }]],
    ["applied after its call ended", [["pop", "A"], ["ready", "A"]], [{ callId: "A", live: false }]],
    ["its call ends while it is prepared", [["sip", "s1"], ["pop", "A"], ["sip-ends", "s1", "remote"], ["sip", null], ["ready", "A"]],
      [{ callId: "A", live: false, endedAt: Date.parse("2026-12-17T12:00:10.000Z"), reason: "caller" }]],
    ["its call ends later", [["sip", "s1"], ["pop", "A"], ["ready", "A"], ["sip-ends", "s1", "local"], ["ask"]],
      [{ callId: "A", live: true }, ...Array(2).fill({ callId: "A", live: false, endedAt: Date.parse("2026-12-17T12:00:10.000Z"), reason: "agent" })]],
    ["another call ends", [["sip", "s1"], ["pop", "A"], ["ready", "A"], ["sip", "s2"], ["sip-ends", "s2", "remote"]], [{ callId: "A", live: true }]],
    ["asked with no record", [["ask"]], []],
  ])("call state: %s", async (_label, steps, sent) => {
    const s = await stage(false);
    await s.run(steps);
    expect(s.callStates()).toEqual(sent);
  });
});
