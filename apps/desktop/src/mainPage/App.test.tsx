// `App` as a reader of the page's stores: which screen it chooses for a session, and how often
// it renders while a call runs.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeAgent } from "../../test/callTestKit";
import { freshCases } from "../../test/fakeShell";
import { flush, sessionShell } from "../../test/sessionTestKit";
import App from "./App";
import type { AgentAttendanceState } from "../attendance/agentAttendance";
import { createUpdaterStore, QuorvaneUpdaterProvider, type UpdaterBridge } from "../context/QuorvaneUpdaterProvider";
import type { ReadableStore } from "../lib/useStore";
import type { MainPage } from "./mainPage";
import { MainPageProvider } from "./MainPageProvider";
import type { AgentSession } from "../session/agentSession";
import type { DeviceSession } from "../session/deviceSession";
import { SessionStore, type SessionState } from "../session/sessionStore";
import { createSoftphoneEngine } from "../softphone/composition";
import { CallHistoryStore } from "../softphone/history";
import { defaultSettings } from "../softphone/settings";
import { AppThemeProvider } from "../theme/AppThemeProvider";

const { sockets, io } = await vi.hoisted(async () => (await import("../../test/socketIoFake")).socketIoFake());
vi.mock("socket.io-client", () => ({ io }));

freshCases(sockets, "2026-12-17T12:00:00.000Z");
afterEach(cleanup);

// An updater that is not in the shell: the banner stays out of the way.
const quietUpdater = { inShell: () => false } as unknown as UpdaterBridge;

function frame(page: MainPage, children: ReactNode) {
  return (
    <AppThemeProvider>
      <QuorvaneUpdaterProvider store={createUpdaterStore(quietUpdater)}>
        <MainPageProvider page={page}>{children}</MainPageProvider>
      </QuorvaneUpdaterProvider>
    </AppThemeProvider>
  );
}

const readable = <S,>(state: S): ReadableStore<S> => ({ getState: () => state, subscribe: () => () => undefined });

const device: DeviceSession = {
  deviceToken: "dev", extensionId: 1, extensionNumber: "1001", extensionName: "Posto", tenantId: "tnt", tenantSlug: "demo",
  tenantName: "Demo", userId: 1, userName: "Ana Lima", pinEnabled: false, pinHash: null, biometricEnabled: false,
  activatedAt: "", lastLoginAt: "", phoneMode: "pbx",
};
const agent: AgentSession = {
  mode: "cc", agentName: "Carla Mendes", agentId: "ag", extensionNumber: "2001", accessToken: "tok", sipProvisionToken: null,
  tenantSlug: "demo", agentQueues: [], campaignId: null, attendanceTabEnabled: false, loginAt: null, autoAvailableTimeoutSeconds: null,
};

// A page whose session is frozen in `state`: what App shows for it.
function pageIn(patch: Partial<SessionState>): MainPage {
  const engine = createSoftphoneEngine({ createUserAgent: () => new FakeAgent() as never, probeMicrophone: async () => null });
  const session = new SessionStore({ engine, loadSettings: () => ({ ...defaultSettings }), saveSettings: () => undefined });
  const state = { ...session.getState(), ...patch };
  Object.assign(session, { getState: () => state, subscribe: () => () => undefined });
  const attendance = readable<Partial<AgentAttendanceState>>({ showAttendance: false, attendanceActive: false, isCcMode: false, tabProps: undefined });
  return { engine, session, screen: session.screen, presence: readable({ entries: [], connected: false, lastSync: 0 }), attendance, history: new CallHistoryStore(), start: () => undefined, dispose: () => engine.dispose() } as unknown as MainPage;
}

describe("the screen App chooses", () => {
  const base: Partial<SessionState> = { deviceRestoring: false };
  it.each([
    ["the restore still running", { deviceRestoring: true, deviceSession: device }, ["A carregar…"], ["Ana Lima", "Ativação do ramal"]],
    ["nobody, activation chosen", { ...base }, ["Ativação do ramal"], ["Softphone Tramondi"]],
    ["nobody, sign-in chosen, a notice over the error", { ...base, activationChosen: false, signInNotice: "Aviso X", signInError: "Erro Y" }, ["Softphone Tramondi", "Aviso X"], ["Erro Y"]],
    ["a pending extension wait, before the activation choice", { ...base, extensionWait: { tenantSlug: "demo", agentCode: "9002", password: "", agentName: "Davi" } }, ["Aguardando ramal disponível", "Olá, Davi."], ["Ativação do ramal"]],
    ["an enrolled device", { ...base, deviceSession: device }, ["Ana Lima", "Ramal 1001"], ["Ativação do ramal", "A carregar…"]],
    ["an agent over a device", { ...base, deviceSession: device, agentSession: agent }, ["Carla Mendes", "Ramal 2001"], ["Ana Lima"]],
    ["signed in with a provisioning error and a device notice", { ...base, deviceSession: device, provisioningError: "Token SIP expirado ou inválido", deviceNotice: "Nota do dispositivo" }, ["Token SIP expirado ou inválido", "Nota do dispositivo"], []],
    ["an agent: the device's notice is not the agent's", { ...base, deviceSession: device, agentSession: agent, deviceNotice: "Nota do dispositivo" }, ["Carla Mendes"], ["Nota do dispositivo"]],
    ["not signed in: no provisioning bar", { ...base, provisioningError: "Token SIP expirado ou inválido" }, ["Ativação do ramal"], ["Token SIP expirado ou inválido"]],
  ] as const)("%s", (_label, patch, shown, hidden) => {
    const page = pageIn(patch as Partial<SessionState>);
    render(frame(page, <App />));
    const text = document.body.textContent ?? "";
    for (const t of shown) expect(text).toContain(t);
    for (const t of hidden) expect(text).not.toContain(t);
    page.dispose();
  });
});

// A device signed in through the real session and engine, with a call answered and running.
async function pageInCall(beforeCall: (page: MainPage) => void = () => undefined) {
  const shell = sessionShell();
  shell.files.set("quorvane-device.json", { deviceSession: { ...device, deviceToken: undefined } });
  shell.secrets.set("device-token", "dev");
  shell.answerAlways("POST /quorvane/sip-token", { status: 200, body: { sipProvisionToken: "sip-1", phoneMode: "pbx" } });
  shell.answerAlways("GET /pbx/extensions/sip-provision/consume", {
    status: 200,
    body: { sipUser: "1001", sipPassword: "pw", sipRealm: "pbx", wsServer: "ws://pbx/ws", stunServer: "", extensionNumber: "1001", extensionName: "Posto" },
  });
  shell.answerAlways("GET /pbx/webrtc-config", { status: 200, body: {} });
  shell.answerAlways("GET /pbx/extensions/features", { status: 200, body: {} });
  vi.stubGlobal("Notification", { permission: "default", requestPermission: async () => "granted" });
  for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  await import("../lib/http");
  const { createMainPage } = await import("./mainPage");
  const ua = new FakeAgent();
  const engine = createSoftphoneEngine({ createUserAgent: () => ua as never, probeMicrophone: async () => null });
  const page = createMainPage({ engine, autoLogin: false });
  page.start();
  beforeCall(page);
  await act(flush);
  act(() => ua.emit("registered", {}));
  expect(document.body.textContent).toContain("Ramal 1001");
  expect(engine.state.registerState).toBe("registered");

  const call = ua.ring("1003");
  await act(flush);
  await act(async () => {
    await engine.answer();
    await flush();
  });
  expect(call.status).toBe("established");
  expect(engine.state.activeCall?.state).toBe("active");
  return { page, engine };
}

// The methods of an object's class (its own steps), each replaced by a spy that records its name.
function spyOnSteps(target: object, ran: string[], label: string) {
  const proto = Object.getPrototypeOf(target) as Record<string, unknown>;
  for (const name of Object.getOwnPropertyNames(proto)) {
    if (name === "constructor" || typeof proto[name] !== "function") continue;
    const original = proto[name] as (...args: unknown[]) => unknown;
    Object.defineProperty(target, name, {
      configurable: true,
      value(this: unknown, ...args: unknown[]) {
        ran.push(`${label}.${name}`);
        return original.apply(this, args);
      },
    });
  }
}

describe("renders during a call", () => {
  it("App commits nothing while a call runs; the timer alone follows the clock", async () => {
    let commits = 0;
    function CountedApp() {
      commits += 1;
      return App();
    }
    const { page, engine } = await pageInCall((p) => render(frame(p, <CountedApp />)));
    const before = commits;
    for (let second = 1; second <= 5; second++) {
      await act(() => vi.advanceTimersByTimeAsync(1000));
    }
    expect(engine.state.callSeconds).toBe(5);
    expect(document.body.textContent).toContain("00:05");
    expect(commits - before).toBe(0);
    page.dispose();
  });

  it("the attendance wiring does nothing in a call second in which nothing changed", async () => {
    const { page, engine } = await pageInCall((p) => render(frame(p, <App />)));
    const ran: string[] = [];
    const wiring = page.attendance as unknown as { store: object };
    spyOnSteps(wiring, ran, "wiring");
    spyOnSteps(wiring.store, ran, "store");
    for (const write of ["adoptCampaign", "setAgentQueues"] as const)
      vi.spyOn(page.session, write).mockImplementation(() => ran.push(`session.${write}`) as never);
    vi.spyOn(page.screen, "selectTab").mockImplementation(() => ran.push("screen.selectTab") as never);
    let published = 0;
    const stop = page.attendance.subscribe(() => (published += 1));
    for (let second = 1; second <= 5; second++) await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(engine.state.callSeconds).toBe(5);
    expect(ran).toEqual([]);
    expect(published).toBe(0);
    // The same spies hear a real change: the call ends.
    await act(async () => {
      engine.hangup();
      await flush();
    });
    expect(ran).toContain("wiring.callChanged");
    stop();
    page.dispose();
  });
});

describe("late answers through the screens", () => {
  it("an activation answered after the user left for the agent sign-in: the sign-in screen stays, nothing is enrolled", async () => {
    const shell = sessionShell();
    for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
    await import("../lib/http");
    const { createMainPage } = await import("./mainPage");
    const engine = createSoftphoneEngine({ createUserAgent: () => new FakeAgent() as never, probeMicrophone: async () => null });
    const register = vi.spyOn(engine, "register").mockResolvedValue();
    const page = createMainPage({ engine, autoLogin: false });
    page.start();
    render(frame(page, <App />));
    await act(flush);
    expect(screen.getByText("Ativação do ramal")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("nome-da-empresa"), { target: { value: "demo" } });
    fireEvent.change(screen.getByPlaceholderText("XXX-XXXX"), { target: { value: "DEM-1001" } });
    fireEvent.click(screen.getByText("Ativar Quorvane"));
    await act(flush);
    fireEvent.click(screen.getByText("Login Contact Center"));
    await act(flush);
    shell.release("POST /quorvane/activate", {
      status: 200,
      body: { deviceToken: "dev-late", extensionId: 1, extensionNumber: "1001", extensionName: "Posto", tenantId: "tnt", tenantSlug: "demo",
        tenantName: "Demo", userId: 1, userName: "Ana Lima", phoneMode: "pbx", sipProvisionToken: "sip-late" },
    });
    await act(flush);
    expect(document.body.textContent).toContain("Softphone Tramondi");
    expect(document.body.textContent).not.toContain("Ana Lima");
    expect(page.session.getState().deviceSession).toBeNull();
    expect(shell.files.get("quorvane-device.json")?.deviceSession).toBeUndefined();
    expect(shell.secrets.size).toBe(0);
    expect(register).not.toHaveBeenCalled();
    page.dispose();
  });
});
