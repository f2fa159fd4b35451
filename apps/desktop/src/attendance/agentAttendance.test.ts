import { act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { freshCases, installShell } from "../../test/fakeShell";
import type { MainScreenEvent, SessionTab } from "../session/mainScreen";
import type { SessionEvent } from "../session/sessionStore";
import type { AgentSession } from "../session/agentSession";
import type { DeviceSession } from "../session/deviceSession";
import type { EngineEvent } from "../softphone/types";
import type { CallState } from "./agentStatus";

const { sockets, io } = await vi.hoisted(async () => (await import("../../test/socketIoFake")).socketIoFake());
vi.mock("socket.io-client", () => ({ io }));
const live = () => sockets.map((o) => o.socket).filter((s) => !s.disconnected);
const fire = (event: string, payload?: unknown) => act(() => live().forEach((s) => s.fire(event, payload)));

interface Answer {
  status: number;
  body?: unknown;
}
type Route = (url: string, init: any) => Answer | undefined;

// A shell that answers HTTP through `route`, records the commands and delivers events to the page.
function fakeShell(route: Route) {
  const calls: [string, any][] = [];
  const invoke = vi.fn(async (cmd: string, args: any) => {
    calls.push([cmd, args]);
    if (cmd === "http.fetch") {
      const r = route(args.url, args) ?? { status: 404, body: {} };
      if (r.status === 0) throw new Error("error sending request");
      const text = r.body === undefined ? "" : JSON.stringify(r.body);
      return { status: r.status, statusText: "", url: args.url, headers: [["content-type", "application/json"]],
        bodyBase64: btoa(unescape(encodeURIComponent(text))) };
    }
    return null;
  });
  const { deliver } = installShell(invoke);
  const listening = (name: string) =>
    calls.filter(([c, a]) => c === "event.listen" && a.event === name).length -
    calls.filter(([c, a]) => c === "event.unlisten" && a.event === name).length;
  return {
    calls,
    listening,
    // Delivers an event the way the shell does: only to a page that listens for it.
    send: (name: string, payload: unknown = null) => act(() => (listening(name) > 0 ? deliver(name, payload) : undefined)),
    commands: (name: string) => calls.filter(([c]) => c === name).map(([, a]) => a),
    requests: () => calls.filter(([c]) => c === "http.fetch").map(([, a]) => a),
  };
}

function jwt(payload: unknown): string {
  const b64 = btoa(JSON.stringify(payload)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  return `h.${b64}.s`;
}
const TOKEN = jwt({ agentId: "ag-1", tenantId: "tnt-1", exp: Math.floor(Date.parse("2026-12-18T00:00:00Z") / 1000) });

const agent = (over: Partial<AgentSession> = {}): AgentSession => ({
  mode: "cc", agentName: "Ana", agentId: "ag-1", extensionNumber: "2001", accessToken: TOKEN, sipProvisionToken: null,
  tenantSlug: "demo", agentQueues: [{ id: "q-old" }], campaignId: "camp-1", attendanceTabEnabled: true, loginAt: null,
  autoAvailableTimeoutSeconds: null, ...over,
});
const ccDevice: DeviceSession = {
  deviceToken: "dev", extensionId: 1, extensionNumber: "2002", extensionName: "Posto", tenantId: "tnt-d", tenantSlug: "demo",
  tenantName: "Demo", userId: 1, userName: "", pinEnabled: false, pinHash: null, biometricEnabled: false, activatedAt: "",
  lastLoginAt: "", phoneMode: "cc",
};

const pop = (callId: string, clientData: Record<string, unknown> = {}) => ({
  callId, agentExtension: "PJSIP/2001", queueName: "Vendas", bridgedAt: "2026-12-17T12:00:00.000Z",
  clientData: { fields: [{ key: "nome", label: "Nome", value: "Zé" }], ...clientData },
});
const config = (docked = true) => ({
  campaignId: "camp-1", campaignName: "Campanha", screenPopEnabled: true, screenPopDocked: docked, wrapUpTimeoutSeconds: 0,
});

// The standard PBX answers; `over` wins for the paths it knows.
function pbxRoute(over: Record<string, Answer> = {}, configs: string[] = [], docked = true): Route {
  return (url) => {
    const path = new URL(url).pathname.replace(/^\/api/, "");
    if (path in over) return over[path];
    const campaign = /^\/cc\/campaigns\/([^/]+)\/attendance-config$/.exec(path);
    if (campaign) {
      configs.push(decodeURIComponent(campaign[1]));
      return { status: 200, body: config(docked) };
    }
    if (path === "/cc/agents/me/pending-screen-pop") return { status: 200, body: {} };
    if (path === "/cc/agents/me/set-available") return { status: 200, body: { status: "available" } };
    if (path === "/cc/agents/me/queues") return { status: 200, body: [{ id: "q-new" }] };
    return undefined;
  };
}

async function load() {
  vi.resetModules();
  const m = { ...(await import("./agentAttendance")), ...(await import("./screenPopStore")) };
  const token = await import("./liveToken");
  const log = await import("../lib/callDebug");
  // The shell's HTTP client is loaded on first use; have it ready so requests settle within a flush.
  await import("../lib/http");
  return { ...m, token, log };
}

// The session's side as the wiring sees it: its records and tab, changed by the test or by the
// wiring's own requests, each change told as the session tells it; and the engine's call.
class FakeHost {
  state: { agentSession: AgentSession | null; deviceSession: DeviceSession | null; activeTab: SessionTab };
  private events = new Set<(e: SessionEvent | MainScreenEvent) => void>();
  constructor(agentSession: AgentSession | null, deviceSession: DeviceSession | null) {
    this.state = { agentSession, deviceSession, activeTab: "dialer" };
  }
  getState = () => this.state;
  // The session's events and the screen's tab, as each tells them.
  on = <E extends SessionEvent | MainScreenEvent>(l: (e: E) => void) => {
    const listener = l as (e: SessionEvent | MainScreenEvent) => void;
    this.events.add(listener);
    return () => void this.events.delete(listener);
  };
  private patch(p: Partial<FakeHost["state"]>) {
    const before = this.state;
    this.state = { ...before, ...p };
    const told: Array<SessionEvent | MainScreenEvent> = [];
    if (before.agentSession !== this.state.agentSession) told.push({ type: "agent-changed" });
    if (before.activeTab !== this.state.activeTab) told.push({ type: "tab-changed", tab: this.state.activeTab });
    for (const e of told) for (const l of Array.from(this.events)) l(e);
  }
  selectTab = (activeTab: SessionTab) => this.patch({ activeTab });
  adoptCampaign = (campaignId: string) => {
    const a = this.state.agentSession;
    if (a && a.campaignId !== campaignId) this.patch({ agentSession: { ...a, campaignId } });
  };
  setAgentQueues = (accessToken: string, agentQueues: unknown[]) => {
    const a = this.state.agentSession;
    if (a && a.accessToken === accessToken) this.patch({ agentSession: { ...a, agentQueues } });
  };
  setAgentSession = (agentSession: AgentSession | null) => this.patch({ agentSession });
}

class FakeCalls {
  private call: { id: string; state: NonNullable<CallState> } | null = null;
  private events = new Set<(e: EngineEvent) => void>();
  private count = 0;
  shown = () => this.call ?? undefined;
  on = (l: (e: EngineEvent) => void) => {
    this.events.add(l);
    return () => void this.events.delete(l);
  };
  private tell(event: Record<string, unknown>) {
    for (const l of Array.from(this.events)) l({ role: "shown", call: {}, ...event } as unknown as EngineEvent);
  }
  // A new call on screen gets a new id; its state changes keep it; each is told as the engine tells it.
  set(state: CallState, originator: "local" | "remote" = "local") {
    const current = this.call;
    if (state === null) {
      if (!current) return;
      this.call = null;
      this.tell({ type: "call-ended", id: current.id, end: { kind: "ended", cause: null, originator, seconds: 1 } });
    } else if (!current) {
      this.call = { id: `sip-${++this.count}`, state };
      this.tell({ type: "call-added", id: this.call.id, alerting: false });
    } else if (current.state !== state) {
      this.call = { ...current, state };
      this.tell({ type: "call-changed", id: current.id });
    }
  }
}

const started: Array<{ stop(): void }> = [];
afterEach(() => {
  for (const a of started.splice(0)) a.stop();
});

async function mount(m: Awaited<ReturnType<typeof load>>, start: { agent?: AgentSession | null; device?: DeviceSession | null } = {}) {
  const host = new FakeHost(start.agent === undefined ? agent() : start.agent, start.device ?? null);
  const calls = new FakeCalls();
  // Built as the page builds it: the store's token is the agent session's own.
  const store = new m.ScreenPopStore({ tokens: m.token.sessionAccessToken(() => host.state.agentSession?.accessToken) });
  const cc = new m.AgentAttendance(host, host, calls, store);
  cc.start();
  started.push(cc);
  const view = {
    result: {
      current: {
        get cc() {
          return cc.getState();
        },
        get agentSession() {
          return host.state.agentSession;
        },
        get activeTab() {
          return host.state.activeTab;
        },
        setAgentSession: host.setAgentSession,
        setActiveTab: host.selectTab,
        setCallState: (state: CallState, originator?: "local" | "remote") => calls.set(state, originator),
        startAgentStatus: cc.startAgentStatus,
        resetAgentStatus: cc.resetAgentStatus,
        setAgentAvailable: cc.setAgentAvailable,
        attendance: () => cc.store.getState(),
        recordLink: cc.store.recordLink,
        tokens: cc.store.tokens,
      },
    },
  };
  await flush();
  return view;
}
// Lets pending requests and their follow-ups settle without moving the clock.
const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(0);
      await new Promise((r) => setImmediate(r));
    }
  });

freshCases(sockets, "2026-12-17T12:00:10.000Z");

describe("agent status", () => {
  it.each([
    ["available", "available"],
    ["paused", "paused"],
    [undefined, "paused"],
    ["offline", "paused"],
  ])("a sign-in answering %j starts %s; sign-out pauses", async (initial, want) => {
    fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m, { agent: null });
    expect(result.current.cc.agentStatus).toBe("paused");
    act(() => result.current.startAgentStatus(initial));
    expect(result.current.cc.agentStatus).toBe(want);
    act(() => result.current.resetAgentStatus());
    expect(result.current.cc.agentStatus).toBe("paused");
  });

  it("follows the call while a screen pop is applied and re-selects the tab on every change", async () => {
    fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.startAgentStatus("available"));
    act(() => result.current.setCallState("ringing_in"));
    expect(result.current.cc.agentStatus).toBe("available");
    fire("cc:screen_pop", pop("c1"));
    await flush();
    expect(result.current.cc.agentStatus).toBe("ringing");
    expect(result.current.cc.attendanceActive).toBe(true);
    const steps: [CallState, string][] = [["active", "busy"], ["on_hold", "busy"], ["active", "busy"], [null, "wrapup"]];
    for (const [state, want] of steps) {
      act(() => result.current.setActiveTab("history"));
      act(() => result.current.setCallState(state));
      expect(result.current.cc.agentStatus).toBe(want);
      expect(result.current.activeTab).toBe("attendance");
    }
    // A report from the PBX meanwhile holds until the call or the pop changes again.
    fire("cc:agent_status_changed", { agentId: "ag-1", status: "busy" });
    expect(result.current.cc.agentStatus).toBe("busy");
    fire("cc:agent_status_changed", { agentId: "ag-1", status: "offline" });
    fire("cc:agent_status_changed", { agentId: "ag-other", status: "paused" });
    expect(result.current.cc.agentStatus).toBe("busy");
    act(() => result.current.setCallState("ringing_out"));
    expect(result.current.cc.agentStatus).toBe("ringing");
  });

  it("a pop applied while no call exists is wrap-up at once; a PBX busy without a pop turns available on the next call change", async () => {
    fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.startAgentStatus("available"));
    fire("cc:agent_status_changed", { status: "busy" });
    expect(result.current.cc.agentStatus).toBe("busy");
    act(() => result.current.setCallState("active"));
    expect(result.current.cc.agentStatus).toBe("available");
    act(() => result.current.setCallState(null));
    fire("cc:screen_pop", pop("c1"));
    await flush();
    expect(result.current.cc.agentStatus).toBe("wrapup");
  });

  // How the record's end leaves the agent: finalised or timed out, available, a paused agent
  // included; closed, a pause stays and the call's statuses give way to "available".
  it.each([
    ["finalised, agent available", "cc:session_finalized", "available", null, "available"],
    ["wrap-up time-out, agent available", "cc:wrapup_timeout", "available", null, "available"],
    ["finalised after the PBX reported a pause", "cc:session_finalized", "available", "paused", "available"],
    ["time-out after the PBX reported a pause", "cc:wrapup_timeout", "available", "paused", "available"],
    ["closed after the PBX reported a pause", "cc:screen_pop_close", "available", "paused", "paused"],
    ["closed, agent available", "cc:screen_pop_close", "available", null, "available"],
    ["finalised for an agent paused since sign-in", "cc:session_finalized", "paused", null, "available"],
    ["closed for an agent paused since sign-in", "cc:screen_pop_close", "paused", null, "available"],
  ])("%s", async (_label, end, initial, reported, want) => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.startAgentStatus(initial));
    act(() => result.current.setCallState("active"));
    fire("cc:screen_pop", pop("c1"));
    await flush();
    expect(result.current.cc.agentStatus).toBe("busy");
    act(() => result.current.setCallState(null));
    expect(result.current.cc.agentStatus).toBe("wrapup");
    if (reported) fire("cc:agent_status_changed", { agentId: "ag-1", status: reported });
    expect(result.current.cc.agentStatus).toBe(reported ?? "wrapup");
    fire(end, end === "cc:screen_pop_close" ? { agentExtension: "PJSIP/2001" } : undefined);
    await flush();
    expect(result.current.attendance().screenPop).toBeNull();
    expect(result.current.cc.agentStatus).toBe(want);
    expect(shell.commands("close_attendance_window")).toHaveLength(1);
  });

  it("the record window's end of call turns the status to wrap-up while a pop is applied", async () => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.setCallState("active"));
    expect(shell.listening("attendance:call_ended")).toBe(0);
    fire("cc:screen_pop", pop("c1"));
    await flush();
    expect(shell.listening("attendance:call_ended")).toBe(1);
    shell.send("attendance:call_ended", { reason: "caller" });
    expect(result.current.cc.agentStatus).toBe("wrapup");
    fire("cc:session_finalized");
    await flush();
    expect(shell.listening("attendance:call_ended")).toBe(0);
  });
});

describe("tab rules", () => {
  it("a session with the tab opens on it; losing the tab falls back to the dialer", async () => {
    fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m, { agent: null });
    expect(result.current.activeTab).toBe("dialer");
    expect(result.current.cc.showAttendance).toBe(false);
    act(() => result.current.setAgentSession(agent({ attendanceTabEnabled: false })));
    expect(result.current.activeTab).toBe("dialer");
    act(() => result.current.setAgentSession(agent()));
    await flush();
    expect(result.current.activeTab).toBe("attendance");
    expect(result.current.cc.showAttendance).toBe(true);
    act(() => result.current.setActiveTab("blf"));
    act(() => result.current.setAgentSession(agent({ campaignId: "camp-9" })));
    expect(result.current.activeTab).toBe("blf");
    act(() => result.current.setActiveTab("attendance"));
    act(() => result.current.setAgentSession(agent({ attendanceTabEnabled: false })));
    expect(result.current.activeTab).toBe("dialer");
  });

  it("a device in contact-centre mode has the tab and its controls but no channel", async () => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m, { agent: null, device: ccDevice });
    expect(result.current.cc).toMatchObject({ showAttendance: true, isCcMode: true, deviceCcMode: true, tenantId: "tnt-d" });
    expect(result.current.cc.tabProps).toMatchObject({ accessToken: "", tenantSlug: "demo", showAgentControls: true });
    expect(sockets).toHaveLength(0);
    await act(() => result.current.cc.tabProps.onSetAvailable());
    expect(shell.requests()).toEqual([]);
  });

  it("the tab's values come from the session and the hook", async () => {
    fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m, { agent: agent({ tenantSlug: " demo ", autoAvailableTimeoutSeconds: 60, loginAt: "2026-12-17T12:00:00Z" }) });
    expect(result.current.cc.tabProps).toMatchObject({
      status: "paused", screenPop: null, tenantSlug: "demo", accessToken: TOKEN, autoAvailableTimeoutSeconds: 60,
      loginAt: "2026-12-17T12:00:00Z", showAgentControls: true,
    });
    act(() => result.current.cc.tabProps.onPause());
    act(() => result.current.startAgentStatus("available"));
    act(() => result.current.cc.tabProps.onPause());
    expect(result.current.cc.agentStatus).toBe("paused");
  });
});

describe("campaign adoption", () => {
  it("adopts the client data's campaign once and uses it for later pops; a pop's own campaign is not adopted", async () => {
    const configs: string[] = [];
    fakeShell(pbxRoute({}, configs));
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.setCallState("active"));
    fire("cc:screen_pop", { ...pop("c1"), campaignId: "camp-own" });
    await flush();
    expect(result.current.agentSession?.campaignId).toBe("camp-1");
    const before = sockets.length;
    fire("cc:screen_pop", pop("c2", { campaignId: "camp-2" }));
    await flush();
    expect(result.current.agentSession?.campaignId).toBe("camp-2");
    // The channel opened again once for the new campaign.
    expect(sockets.length).toBe(before + 1);
    expect(live()).toHaveLength(1);
    fire("cc:screen_pop", pop("c3"));
    await flush();
    expect(configs).toEqual(["camp-own", "camp-2", "camp-2"]);
  });
});

describe("docking and the token relay", () => {
  it.each([
    ["docked", true, 2],
    ["not docked", false, 0],
  ])("%s: main-window moves reposition the record window while the pop is applied", async (_label, docked, want) => {
    const shell = fakeShell(pbxRoute({}, [], docked));
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.setCallState("active"));
    shell.send("window://moved", { x: 1, y: 2 });
    fire("cc:screen_pop", pop("c1"));
    await flush();
    shell.send("window://moved", { x: 10, y: 20 });
    shell.send("window://moved", { x: 30, y: 20 });
    await flush();
    expect(shell.commands("reposition_attendance_window")).toHaveLength(want);
    fire("cc:session_finalized");
    await flush();
    expect(shell.listening("window://moved")).toBe(0);
    shell.send("window://moved", { x: 40, y: 20 });
    expect(shell.commands("reposition_attendance_window")).toHaveLength(want);
  });

  it("a failing reposition is ignored", async () => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    const invoke = window.__quorvaneBridge!.invoke as ReturnType<typeof vi.fn>;
    const plain = invoke.getMockImplementation() as (cmd: string, args: unknown) => Promise<unknown>;
    invoke.mockImplementation(async (cmd: string, args: any) => {
      if (cmd === "reposition_attendance_window") throw new Error("sem janela");
      return plain(cmd, args);
    });
    fire("cc:screen_pop", pop("c1"));
    await flush();
    shell.send("window://moved", { x: 10, y: 20 });
    await flush();
    expect(invoke).toHaveBeenCalledWith("reposition_attendance_window", expect.anything());
    expect(result.current.attendance().screenPop?.callId).toBe("c1");
  });

  it("publishes the token and answers the record window's requests for its agent with it, and with nothing once it is gone", async () => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m, { agent: agent({ accessToken: ` ${TOKEN} ` }) });
    const answers = () => shell.calls.filter(([c, a]) => c === "event.emit" && a.event === "attendance:access_token").map(([, a]) => a.payload);
    expect(result.current.tokens.read()).toBe(TOKEN);
    shell.send("attendance:request_token", { agentId: "ag-1" });
    shell.send("attendance:request_token", { agentId: "ag-2" });
    shell.send("attendance:request_token", null);
    await flush();
    expect(answers()).toEqual([{ agentId: "ag-1", token: TOKEN }]);
    act(() => result.current.setAgentSession(agent({ accessToken: "  " })));
    await flush();
    expect(shell.listening("attendance:request_token")).toBe(0);
    // The record window hears that its agent's token is gone.
    expect(answers().at(-1)).toEqual({ agentId: "ag-1", token: null });
    act(() => result.current.setAgentSession(agent({ accessToken: "" })));
    expect(result.current.tokens.read()).toBeNull();
  });
});

// A record acts only for the agent it was opened for: what it asks or reports for an agent who
// signed out reaches nothing of the agent signed in after, and works again once that agent is back.
describe("races: a record and the agents signed in after it", () => {
  const OTHER = jwt({ agentId: "ag-2", tenantId: "tnt-1", exp: Math.floor(Date.parse("2026-12-18T00:00:00Z") / 1000) });
  const NEW_OWN = jwt({ agentId: "ag-1", tenantId: "tnt-1", exp: Math.floor(Date.parse("2026-12-18T01:00:00Z") / 1000) });
  // [case, who signs in after ag-1 signed out, what the record sends, the token answers, the status after]
  it.each<[string, AgentSession, [string, unknown], unknown[], string]>([
    ["ag-1's pause answered after ag-2 signed in: ag-2 stays available", agent({ agentId: "ag-2", accessToken: OTHER }),
      ["attendance:paused", { pauseReasonId: "p1", agentId: "ag-1" }], [], "available"],
    ["ag-1's token asked for after ag-2 signed in: nothing answered", agent({ agentId: "ag-2", accessToken: OTHER }),
      ["attendance:request_token", { agentId: "ag-1" }], [], "available"],
    ["ag-2's own pause from its record counts", agent({ agentId: "ag-2", accessToken: OTHER }),
      ["attendance:paused", { pauseReasonId: "p1", agentId: "ag-2" }], [], "paused"],
    ["ag-1 signed in again: its record is answered with the new token", agent({ accessToken: NEW_OWN }),
      ["attendance:request_token", { agentId: "ag-1" }], [{ agentId: "ag-1", token: NEW_OWN }], "available"],
    ["ag-1 signed in again: its record's pause counts", agent({ accessToken: NEW_OWN }),
      ["attendance:paused", { pauseReasonId: "p1", agentId: "ag-1" }], [], "paused"],
  ])("%s", async (_label, next, [event, payload], answered, status) => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.startAgentStatus("available"));
    const answers = () => shell.calls.filter(([c, a]) => c === "event.emit" && a.event === "attendance:access_token").map(([, a]) => a.payload);
    act(() => {
      result.current.setAgentSession(null);
      result.current.resetAgentStatus();
    });
    await flush();
    expect(answers()).toEqual([{ agentId: "ag-1", token: null }]);
    act(() => {
      result.current.setAgentSession(next);
      result.current.startAgentStatus("available");
    });
    await flush();
    shell.send(event, payload);
    await flush();
    expect(answers().slice(1)).toEqual(answered);
    expect(result.current.cc.agentStatus).toBe(status);
  });
});

describe("setAgentAvailable", () => {
  it("switches the agent, then reloads the queues", async () => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    await act(() => result.current.setAgentAvailable());
    const post = shell.requests().find((r) => r.url.endsWith("/cc/agents/me/set-available"));
    expect(post.method).toBe("POST");
    expect(post.body).toBeNull();
    expect(post.headers.map(([k, v]: [string, string]) => [k.toLowerCase(), v])).toEqual(
      expect.arrayContaining([["authorization", `Bearer ${TOKEN}`], ["x-tenant-slug", "demo"]]),
    );
    expect(result.current.cc.agentStatus).toBe("available");
    expect(result.current.agentSession?.agentQueues).toEqual([{ id: "q-new" }]);
  });

  it.each([
    ["a refusal without a message", { status: 500, body: {} }, "Falha ao ficar disponível."],
    ["a refusal with one", { status: 409, body: { message: "Agente em chamada" } }, "Agente em chamada"],
    ["an unreadable refusal", { status: 502, body: undefined }, "Falha ao ficar disponível."],
    ["no answer", { status: 0 }, "error sending request"],
  ])("%s fails with its text and keeps the status", async (_label, answer, text) => {
    fakeShell(pbxRoute({ "/cc/agents/me/set-available": answer as Answer }));
    const m = await load();
    const { result } = await mount(m);
    await act(() => expect(result.current.setAgentAvailable()).rejects.toThrow(text));
    expect(result.current.cc.agentStatus).toBe("paused");
    expect(result.current.agentSession?.agentQueues).toEqual([{ id: "q-old" }]);
  });

  it.each([
    ["a refusal", { status: 500, body: { message: "x" } }],
    ["an answer that is no list", { status: 200, body: { queues: [] } }],
  ])("a queue reload answered with %s succeeds with an empty list", async (_label, answer) => {
    fakeShell(pbxRoute({ "/cc/agents/me/queues": answer as Answer }));
    const m = await load();
    const { result } = await mount(m);
    await act(() => result.current.setAgentAvailable());
    expect(result.current.cc.agentStatus).toBe("available");
    expect(result.current.agentSession?.agentQueues).toEqual([]);
  });

  it("a queue reload without an answer fails the operation; the agent stays available with the old list", async () => {
    fakeShell(pbxRoute({ "/cc/agents/me/queues": { status: 0 } }));
    const m = await load();
    const { result } = await mount(m);
    await act(() => expect(result.current.setAgentAvailable()).rejects.toThrow("error sending request"));
    expect(result.current.cc.agentStatus).toBe("available");
    expect(result.current.agentSession?.agentQueues).toEqual([{ id: "q-old" }]);
  });

  it("without an agent session does nothing", async () => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m, { agent: null });
    await act(() => result.current.setAgentAvailable());
    expect(shell.requests()).toEqual([]);
    expect(result.current.cc.agentStatus).toBe("paused");
  });
});

describe("what the record page reports", () => {
  it("a pause taken on the record shows at once, before the PBX tells", async () => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.startAgentStatus("available"));
    act(() => result.current.setCallState("active"));
    fire("cc:screen_pop", pop("c1"));
    await flush();
    act(() => result.current.setCallState(null));
    expect(result.current.cc.agentStatus).toBe("wrapup");
    shell.send("attendance:paused", { pauseReasonId: "p1", agentId: "ag-1" });
    expect(result.current.cc.agentStatus).toBe("paused");
    // The PBX's finalisation makes the agent available, the pause taken on the record included.
    fire("cc:session_finalized", { callId: "c1" });
    await flush();
    expect(result.current.cc.agentStatus).toBe("available");
  });

  it.each([
    ["its own call", "c1", null, "available"],
    ["another call", "c0", "c1", "wrapup"],
    ["no call named", undefined, "c1", "wrapup"],
  ])("a finalisation on the record for %s", async (_label, callId, left, status) => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.startAgentStatus("available"));
    fire("cc:screen_pop", pop("c1"));
    await flush();
    expect(result.current.cc.agentStatus).toBe("wrapup");
    shell.send("attendance:finalized", callId === undefined ? {} : { callId });
    await flush();
    expect(result.current.attendance().screenPop?.callId ?? null).toBe(left);
    expect(result.current.cc.agentStatus).toBe(status);
  });

  it("the record learns whether its own SIP call is up: told when it goes out, when that call ends, and when it asks", async () => {
    const shell = fakeShell(pbxRoute());
    const m = await load();
    const { result } = await mount(m);
    const states = () => shell.calls.filter(([c, a]) => c === "event.emit" && a.event === "attendance:call_state").map(([, a]) => a.payload);
    act(() => result.current.setCallState("active"));
    fire("cc:screen_pop", pop("c1"));
    await flush();
    expect(states()).toEqual([{ callId: "c1", live: true }]);
    const hangupTarget = (p: unknown) => result.current.recordLink.hangupTarget(p);
    expect(hangupTarget({ callId: "c1" })).toBe("sip-1");
    // The caller hangs up: the engine's call ends.
    act(() => result.current.setCallState(null, "remote"));
    await flush();
    expect(states()).toEqual([{ callId: "c1", live: true }, { callId: "c1", live: false, endedAt: Date.now(), reason: "caller" }]);
    expect(hangupTarget({ callId: "c1" })).toBeNull();
    // A new, unrelated call: asked again, the record's call is still over and nothing may end the new one.
    act(() => result.current.setCallState("active"));
    shell.send("attendance:request_call_state", { callId: "c1" });
    await flush();
    expect(states().at(-1)).toMatchObject({ callId: "c1", live: false });
    expect(hangupTarget({ callId: "c1" })).toBeNull();
  });

  it("the main window's failure to finalise reaches the tab", async () => {
    const route = pbxRoute({ "/cc/calls/c1/finalize": { status: 500, body: { message: "Erro interno" } } });
    fakeShell((url, init) => (url.includes("/attendance-config") ? { status: 200, body: { ...config(), wrapUpTimeoutSeconds: 2 } } : route(url, init)));
    const m = await load();
    const { result } = await mount(m);
    act(() => result.current.startAgentStatus("available"));
    fire("cc:screen_pop", pop("c1"));
    await flush();
    expect(result.current.cc.agentStatus).toBe("wrapup");
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(result.current.attendance().screenPop).toBeNull();
    expect(result.current.cc.agentStatus).toBe("available");
    expect(result.current.cc.tabProps.notice).toBe("Atendimento não finalizado no PBX: Erro interno (HTTP 500)");
  });
});
