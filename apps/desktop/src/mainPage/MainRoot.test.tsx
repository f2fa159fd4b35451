// The main page's tree as main.tsx mounts it: a component that throws while a session runs
// replaces the UI with the panel and ends the page's objects with it.
import { act, cleanup, render } from "@testing-library/react";
import type { ComponentProps } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callHistoryRows, FakeAgent } from "../../test/callTestKit";
import { freshCases } from "../../test/fakeShell";
import { flush, jwt, sessionShell } from "../../test/sessionTestKit";
import { createUpdaterStore, type UpdaterBridge } from "../context/QuorvaneUpdaterProvider";
import type { MainPage } from "./mainPage";
import { MainRoot } from "./MainRoot";
import { createSoftphoneEngine } from "../softphone/composition";

const { sockets, io } = await vi.hoisted(async () => (await import("../../test/socketIoFake")).socketIoFake());
vi.mock("socket.io-client", () => ({ io }));

// The tab bar fails at its next render once armed, as any component of the signed-in view may.
const boom = vi.hoisted(() => ({ armed: false }));
vi.mock("../components/BottomNav", async (importOriginal) => {
  const real = await importOriginal<typeof import("../components/BottomNav")>();
  function BottomNav(props: ComponentProps<typeof real.BottomNav>) {
    if (boom.armed) throw new Error("a barra falhou");
    return <real.BottomNav {...props} />;
  }
  return { ...real, BottomNav };
});

freshCases(sockets, "2026-12-17T12:00:00.000Z");
const pages: MainPage[] = [];
afterEach(() => {
  cleanup();
  boom.armed = false;
  for (const page of pages.splice(0)) page.dispose();
});

const agentToken = jwt({ agentId: "ag-a", tenantId: "tnt", exp: 4102444800 });
const SCREEN_POP = { callId: "c1", agentExtension: "PJSIP/2001", bridgedAt: "2026-12-17T12:00:00.000Z", clientData: { fields: [] } };

const LOGIN = {
  agentName: "Carla", agentId: "ag-a", extensionNumber: "2001", accessToken: agentToken, sipProvisionToken: "sip-a",
  requiresExtensionSelection: false, attendanceTabEnabled: true, attendanceCampaignId: "camp-1", initialAttendanceStatus: "available",
};
const PROVISION = { sipUser: "2001", sipPassword: "pw", sipRealm: "pbx", wsServer: "ws://pbx/ws", stunServer: "", extensionNumber: "2001", extensionName: "Posto" };

// The page and its tree as main.tsx puts them together, an agent signing in by auto-login.
// `answered` lists the requests the PBX answers at once; the rest wait for the test.
async function mountedPage(answered: Set<string>) {
  const shell = sessionShell();
  const answers: Record<string, { status: number; body?: unknown }> = {
    "POST /cc/agent/desktop/autologin/consume": { status: 200, body: LOGIN },
    "GET /cc/agents/me/queues": { status: 200, body: [] },
    "GET /pbx/extensions/sip-provision/consume": { status: 200, body: PROVISION },
    "GET /pbx/webrtc-config": { status: 200, body: {} },
    // Auto-answer on: a phone left running would pick the call up by itself.
    "GET /pbx/extensions/features": { status: 200, body: { autoAnswer: true } },
    "GET /cc/agents/me/pending-screen-pop": { status: 200, body: {} },
    "POST /cc/agents/me/set-available": { status: 200, body: {} },
    "GET /cc/campaigns/camp-1/attendance-config": {
      status: 200, body: { campaignId: "camp-1", screenPopEnabled: true, screenPopDocked: true, wrapUpTimeoutSeconds: 30 },
    },
  };
  for (const [key, answer] of Object.entries(answers)) if (answered.has(key)) shell.answerAlways(key, answer);
  vi.stubGlobal("Notification", Object.assign(vi.fn(), { permission: "granted", requestPermission: async () => "granted" }));
  const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
  for (const level of ["log", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  await import("../lib/http");
  const { createMainPage } = await import("./mainPage");

  const ua = new FakeAgent();
  const engine = createSoftphoneEngine({ createUserAgent: () => ua as never, probeMicrophone: async () => null });
  const register = vi.spyOn(engine, "register");
  const page = createMainPage({ engine, autoLogin: false });
  pages.push(page);
  page.start();
  // An updater in the shell whose first check is still to come.
  const check = vi.fn(async () => null);
  const updater = createUpdaterStore({
    inShell: () => true, appVersion: async () => "1.0.95", manifestUrl: async () => "https://updates.example/quorvane/ombrisel.json",
    check, restart: async () => undefined, fetchText: async () => ({ status: 404, text: "" }),
  } satisfies UpdaterBridge);
  updater.start();
  render(<MainRoot page={page} updater={updater} />);
  await act(async () => {
    void page.session.consumeAutoLogin("demo", "auto-1");
    await flush();
  });
  const release = async (key: string) => {
    shell.release(key, answers[key]);
    await act(flush);
  };
  const throwInRender = () => {
    boom.armed = true;
    act(() => page.screen.selectTab("history"));
    expect(document.body.textContent).toBe("Erro ao iniciar a interfacea barra falhou");
    expect(errors.mock.calls.some((c) => c[0] === "Quorvane UI error:")).toBe(true);
  };
  return { shell, ua, engine, page, register, check, release, throwInRender };
}

const ALL = new Set([
  "POST /cc/agent/desktop/autologin/consume", "GET /cc/agents/me/queues", "GET /pbx/extensions/sip-provision/consume", "GET /pbx/webrtc-config",
  "GET /pbx/extensions/features", "GET /cc/agents/me/pending-screen-pop", "POST /cc/agents/me/set-available", "GET /cc/campaigns/camp-1/attendance-config",
]);

describe("a rendering error during a session", () => {
  const swallow = (e: ErrorEvent) => e.preventDefault();
  beforeEach(() => window.addEventListener("error", swallow));
  afterEach(() => window.removeEventListener("error", swallow));

  it("ends the page: unregistered, channels closed, timers stopped, the record window closed; a later INVITE is neither rung nor answered", async () => {
    const { shell, ua, engine, check, throwInRender } = await mountedPage(ALL);
    const stopped = vi.spyOn(ua, "stop");
    const ringtone = vi.spyOn(engine.ringtone, "start");
    act(() => ua.emit("registered", {}));
    expect(document.body.textContent).toContain("Carla");
    expect(engine.state.registerState).toBe("registered");
    expect(engine.autoAnswerEnabled).toBe(true);
    const cc = sockets.find((o) => o.url.endsWith("/cc"))!.socket;
    const blf = sockets.find((o) => o.url.endsWith("/blf"))!.socket;
    await act(async () => {
      cc.fire("cc:screen_pop", SCREEN_POP);
      await flush();
    });
    expect(shell.command("show_attendance_window")).toHaveLength(1);

    throwInRender();
    expect(stopped).toHaveBeenCalledTimes(1);
    expect(engine.ua).toBeNull();
    expect([cc.disconnected, blf.disconnected]).toEqual([true, true]);
    await act(flush);
    expect(shell.command("close_attendance_window")).toHaveLength(1);

    // The INVITE that reaches the stopped agent: no ring, no notification, no answer.
    const call = ua.ring("1003");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5_000);
      await flush();
    });
    expect(ringtone).not.toHaveBeenCalled();
    expect(Notification).not.toHaveBeenCalled();
    expect(call.status).not.toBe("established");
    expect(engine.state.pendingIncomingCall).toBeNull();
    expect(engine.state.activeCall).toBeNull();

    // Nothing comes back: no update check, no poll, no reconnection, no new registration.
    const sent = shell.requests.length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600_000);
      await flush();
    });
    expect(check).not.toHaveBeenCalled();
    expect(shell.requests.length).toBe(sent);
    expect(sockets.filter((o) => !o.socket.disconnected)).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a call up when it comes ends as any call ends: hung up, kept in the history, the record window told; quitting waits for no goodbye", async () => {
    const { shell, ua, engine, throwInRender } = await mountedPage(ALL);
    act(() => ua.emit("registered", {}));
    // Answered by itself (auto-answer on).
    const call = ua.ring("1003");
    await act(flush);
    expect(engine.state.activeCall?.state).toBe("active");

    throwInRender();
    await act(flush);
    expect(call.status).toBe("ended");
    expect(callHistoryRows()).toEqual([["inbound", "1003", 0]]);
    expect(shell.command("event.emit").filter((a) => a.event === "attendance:call_ended").map((a) => a.payload)).toEqual([{ reason: "agent" }]);
    // The shell waits for a goodbye only from a page that still listens for the end.
    const listens = (name: string) =>
      shell.command("event.listen").filter((a) => a.event === name).length - shell.command("event.unlisten").filter((a) => a.event === name).length;
    expect(listens("app:exiting")).toBe(0);
  });

  it("answers that arrive after it register nothing and spend no second provisioning token", async () => {
    const answered = new Set(ALL);
    answered.delete("GET /pbx/extensions/sip-provision/consume");
    answered.delete("GET /pbx/extensions/features");
    const { shell, register, release, throwInRender } = await mountedPage(answered);
    const consume = "GET /pbx/extensions/sip-provision/consume";
    expect(shell.sent(consume)).toHaveLength(1);
    throwInRender();
    await release(consume);
    await release("GET /pbx/extensions/features");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
      await flush();
    });
    expect(shell.sent(consume)).toHaveLength(1);
    expect(register).not.toHaveBeenCalled();
  });
});
