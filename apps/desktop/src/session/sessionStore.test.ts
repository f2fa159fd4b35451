// The session store on the page as it is put together (mainPage.ts), over a shell whose PBX
// answers only when the test says so: each race releases the answers in its own order.
import { afterEach, describe, expect, it, vi } from "vitest";
import { freshCases } from "../../test/fakeShell";
import { FakeAgent, FakeSession } from "../../test/callTestKit";
import { flush, jwt, sessionShell, type PbxAnswer, type PendingRequest, type SessionShell } from "../../test/sessionTestKit";
import type { MainPage } from "../mainPage/mainPage";
import type { ActivationResult } from "./deviceSession";
import { mainScreenOf } from "./sessionStore";

const { sockets, io } = await vi.hoisted(async () => (await import("../../test/socketIoFake")).socketIoFake());
vi.mock("socket.io-client", () => ({ io }));
const ccSocket = () => sockets.filter((o) => o.url.endsWith("/cc") && !o.socket.disconnected).at(-1)?.socket;

freshCases(sockets, "2026-12-17T12:00:00.000Z");

const STORE_FILE = "quorvane-device.json";
const TOKEN_KEY = "device-token";

const storedRecord = (shell: SessionShell) => shell.files.get(STORE_FILE)?.deviceSession as Record<string, unknown> | undefined;

function storeDevice(shell: SessionShell, token = "dev-1", extensionNumber = "1001") {
  shell.files.set(STORE_FILE, {
    deviceSession: {
      extensionId: 1, extensionNumber, extensionName: "Posto", tenantId: "tnt", tenantSlug: "demo", tenantName: "Demo",
      userId: 1, userName: "Ana", pinEnabled: false, pinHash: null, biometricEnabled: false,
      activatedAt: "2026-12-01T00:00:00.000Z", lastLoginAt: "2026-12-01T00:00:00.000Z", phoneMode: "pbx",
    },
  });
  shell.secrets.set(TOKEN_KEY, token);
}

const activation = (deviceToken: string, sipProvisionToken: string, extensionNumber = "1002"): ActivationResult => ({
  deviceToken, extensionId: 2, extensionNumber, extensionName: "Posto 2", tenantId: "tnt", tenantSlug: "demo",
  tenantName: "Demo", userId: 2, userName: "Bia", phoneMode: "pbx", sipProvisionToken,
});

const agentToken = (agentId: string) => jwt({ agentId, tenantId: "tnt", exp: 4102444800 });

const login = (agentId: string, sip: string, over: Record<string, unknown> = {}) => ({
  agentName: `Agente ${agentId}`, agentId, extensionNumber: "2001", accessToken: agentToken(agentId), sipProvisionToken: sip,
  requiresExtensionSelection: false, attendanceTabEnabled: false, initialAttendanceStatus: "available", ...over,
});

// The extension each SIP token provisions: what `register` was called with tells whose it was.
const provisionFor = (r: PendingRequest): PbxAnswer => ({
  status: 200,
  body: { sipUser: `user-of-${r.query.get("token")}`, sipPassword: "pw", sipRealm: "pbx", wsServer: "ws://pbx/ws", stunServer: "", extensionNumber: "", extensionName: "" },
});

// A user agent whose stop ends its calls, as the library's does.
class CallingAgent extends FakeAgent {
  rung: FakeSession[] = [];
  ring(user: string, callInfo?: string, display = "") {
    const session = super.ring(user, callInfo, display);
    this.rung.push(session);
    return session;
  }
  stop() {
    for (const session of [...this.rung, ...this.placed.map((p) => p.session)]) if (!session.isEnded()) session.terminate();
  }
}

async function startPage(shell: SessionShell, { autoProvision = true, autoQueues = true, agent = null as CallingAgent | null } = {}) {
  if (autoProvision) shell.answerByDefault("GET /pbx/extensions/sip-provision/consume", provisionFor);
  shell.answerByDefault("GET /pbx/webrtc-config", { status: 200, body: {} });
  shell.answerByDefault("GET /pbx/extensions/features", { status: 200, body: {} });
  shell.answerByDefault("GET /cc/agents/me/pending-screen-pop", { status: 200, body: {} });
  if (autoQueues) shell.answerByDefault("GET /cc/agents/me/queues", { status: 200, body: [] });
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  // The shell's HTTP client is loaded on first use; have it ready so requests go out within a flush.
  await import("../lib/http");
  const { createMainPage } = await import("../mainPage/mainPage");
  const { createSoftphoneEngine } = await import("../softphone/composition");
  const ua = agent ?? { on: () => undefined, start: () => undefined, stop: () => undefined, call: () => { throw new Error("no calls here"); } };
  const engine = createSoftphoneEngine({ createUserAgent: () => ua as never, probeMicrophone: async () => null });
  // With a user agent of the test's, registrations reach it.
  const register = agent ? vi.spyOn(engine, "register") : vi.spyOn(engine, "register").mockResolvedValue();
  const unregister = vi.spyOn(engine, "unregister");
  const page = createMainPage({ engine, autoLogin: false });
  page.start();
  await flush();
  pages.push(page);
  return { page, session: page.session, register, unregister, registeredUsers: () => register.mock.calls.map(([c]) => c.sipUser) };
}

const pages: MainPage[] = [];
// Registered after the shell's own clean-up, so it runs before it.
afterEach(() => {
  for (const page of pages.splice(0)) page.dispose();
  localStorage.clear();
});

type Ctx = Awaited<ReturnType<typeof startPage>> & { shell: SessionShell };

// A device restored and registered, as most device races start.
async function restoredDevice(shell: SessionShell): Promise<Ctx> {
  storeDevice(shell);
  const ctx = await startPage(shell);
  shell.release("POST /quorvane/sip-token", { status: 200, body: { sipProvisionToken: "sip-dev-1", phoneMode: "pbx" } });
  await flush();
  expect(ctx.registeredUsers()).toEqual(["user-of-sip-dev-1"]);
  return { ...ctx, shell };
}

async function signedInAgent(shell: SessionShell, agentId = "ag-a", over: Record<string, unknown> = {}): Promise<Ctx> {
  const ctx = await startPage(shell);
  void ctx.session.consumeAutoLogin("demo", "auto-1");
  await flush();
  shell.release("POST /cc/agent/desktop/autologin/consume", { status: 200, body: login(agentId, `sip-${agentId}`, over) });
  await flush();
  expect(ctx.session.getState().agentSession?.agentId).toBe(agentId);
  return { ...ctx, shell };
}

// After a sign-out: the next agent signs in by an auto-login.
async function nextAgent(ctx: Ctx, agentId: string, over: Record<string, unknown> = {}): Promise<void> {
  void ctx.session.consumeAutoLogin("demo", `auto-${agentId}`);
  await flush();
  ctx.shell.release("POST /cc/agent/desktop/autologin/consume", { status: 200, body: login(agentId, `sip-${agentId}`, over) });
  await flush();
  expect(ctx.session.getState().agentSession?.agentId).toBe(agentId);
}

// Each agent's switches at the PBX, by the token that asks.
function featuresByAgent(shell: SessionShell, byAgent: Record<string, Record<string, unknown>>) {
  shell.answerAlways("GET /pbx/extensions/features", (r) => {
    const agentId = Object.keys(byAgent).find((id) => r.headers.authorization === `Bearer ${agentToken(id)}`);
    return { status: 200, body: agentId ? byAgent[agentId] : {} };
  });
}

const storedSettings = () => JSON.parse(localStorage.getItem("quorvane_settings") ?? "{}") as Record<string, unknown>;

const byToken = (token: string) => (r: PendingRequest) => r.headers.authorization === `Bearer ${token}`;
const logoutsOf = (shell: SessionShell) => shell.requests.filter((r) => /^POST \/cc\/agents\/[^/]+\/logout$/.test(r.key));

// --- the races ------------------------------------------------------------------------------------

interface Race {
  name: string;
  run(shell: SessionShell): Promise<void>;
}

const races: Race[] = [
  {
    name: "a device sign-out while the 300 s check writes the record: the record stays gone",
    async run(shell) {
      const { session } = await restoredDevice(shell);
      await vi.advanceTimersByTimeAsync(300_000);
      await flush();
      shell.hold("credentials.set");
      shell.release("POST /quorvane/sip-token", { status: 200, body: { sipProvisionToken: "sip-x", phoneMode: "cc" } });
      await flush();
      session.signOut();
      await flush();
      shell.releaseHeld("credentials.set");
      await flush();
      expect(storedRecord(shell)).toBeUndefined();
      expect(shell.secrets.has(TOKEN_KEY)).toBe(false);
      expect(session.getState().deviceSession).toBeNull();
    },
  },
  {
    name: "the start-up retry after a device sign-out and a new activation: the old token is not sent again, the new record untouched",
    async run(shell) {
      storeDevice(shell, "dev-old");
      const { session, registeredUsers } = await startPage(shell);
      shell.release("POST /quorvane/sip-token", "no-answer");
      await flush();
      session.signOut();
      await session.acceptActivation(activation("dev-new", "sip-new"));
      await flush();
      await vi.advanceTimersByTimeAsync(5_000);
      await flush();
      if (shell.isPending("POST /quorvane/sip-token")) {
        shell.release("POST /quorvane/sip-token", { status: 200, body: { sipProvisionToken: "sip-late", phoneMode: "cc" } });
        await flush();
      }
      expect(shell.sent("POST /quorvane/sip-token").map((r) => r.body.deviceToken)).toEqual(["dev-old"]);
      expect(storedRecord(shell)).toMatchObject({ extensionNumber: "1002", phoneMode: "pbx" });
      expect(shell.secrets.get(TOKEN_KEY)).toBe("dev-new");
      expect(registeredUsers()).toEqual(["user-of-sip-new"]);
    },
  },
  {
    name: "an activation answered after an auto-login: the agent stays registered with its own credentials",
    async run(shell) {
      const { session, registeredUsers } = await signedInAgent(shell);
      await session.acceptActivation(activation("dev-1", "sip-dev"));
      await flush();
      expect(shell.sent("GET /pbx/extensions/sip-provision/consume").map((r) => r.query.get("token"))).toEqual(["sip-ag-a"]);
      expect(registeredUsers()).toEqual(["user-of-sip-ag-a"]);
      expect(session.getState().agentSession?.agentId).toBe("ag-a");
      // The enrolment is kept underneath the agent.
      expect(session.getState().deviceSession?.deviceToken).toBe("dev-1");
    },
  },
  {
    name: "two auto-logins close together: the later agent is signed in and the one pushed out is signed out at the PBX",
    async run(shell) {
      const { session, registeredUsers } = await startPage(shell, { autoQueues: false });
      void session.consumeAutoLogin("demo", "auto-a");
      void session.consumeAutoLogin("demo", "auto-b");
      await flush();
      const consume = "POST /cc/agent/desktop/autologin/consume";
      const queues = "GET /cc/agents/me/queues";
      const withToken = (t: string) => (r: PendingRequest) => r.body?.token === t;
      const steps: Array<[string, PbxAnswer, (r: PendingRequest) => boolean]> = [
        [consume, { status: 200, body: login("ag-a", "sip-a") }, withToken("auto-a")],
        [consume, { status: 200, body: login("ag-b", "sip-b") }, withToken("auto-b")],
        [queues, { status: 200, body: [{ id: "q-b" }] }, byToken(agentToken("ag-b"))],
        [queues, { status: 200, body: [{ id: "q-a" }] }, byToken(agentToken("ag-a"))],
      ];
      // Each answer goes out as soon as its request is there, the second agent's first.
      for (let round = 0; round < 4; round++) {
        for (const [key, answer, match] of steps) if (shell.isPending(key, match)) shell.release(key, answer, match);
        await flush();
      }
      expect(session.getState().agentSession?.agentId).toBe("ag-b");
      expect(logoutsOf(shell).map((r) => [r.path, r.headers.authorization])).toEqual([
        ["/cc/agents/ag-a/logout", `Bearer ${agentToken("ag-a")}`],
      ]);
      expect(registeredUsers().at(-1)).toBe("user-of-sip-b");
    },
  },
  {
    name: "an agent sign-out while the logout request is unanswered: signed out at once, one request",
    async run(shell) {
      const { session, unregister } = await signedInAgent(shell);
      const before = unregister.mock.calls.length;
      session.signOut();
      expect(session.getState().agentSession).toBeNull();
      expect(unregister.mock.calls.length).toBe(before + 1);
      session.signOut();
      await flush();
      expect(logoutsOf(shell)).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(20_000);
      await flush();
      expect(session.getState().agentSession).toBeNull();
    },
  },
  {
    name: "a sign-out while a screen pop is prepared: no record window, no token left",
    async run(shell) {
      const ctx = await signedInAgent(shell, "ag-a", { attendanceCampaignId: "camp-1", attendanceTabEnabled: true });
      const { session } = ctx;
      const { page } = ctx;
      const readLiveAccessToken = () => page.attendance.store.tokens.read();
      expect(readLiveAccessToken()).toBe(agentToken("ag-a"));
      ccSocket()!.fire("cc:screen_pop", { callId: "c1", agentExtension: "PJSIP/2001", bridgedAt: "2026-12-17T12:00:00.000Z", clientData: { fields: [] } });
      await flush();
      expect(shell.isPending("GET /cc/campaigns/camp-1/attendance-config")).toBe(true);
      session.signOut();
      shell.release("GET /cc/campaigns/camp-1/attendance-config", {
        status: 200, body: { campaignId: "camp-1", screenPopEnabled: true, screenPopDocked: true, wrapUpTimeoutSeconds: 30 },
      });
      await flush();
      expect(shell.command("show_attendance_window")).toEqual([]);
      expect(readLiveAccessToken()).toBeNull();
    },
  },
  {
    name: "leaving the extension wait while a retry is on its way: nobody is signed in, the PBX's session is closed",
    async run(shell) {
      const { session } = await startPage(shell);
      void session.consumeAutoLogin("demo", "auto-1");
      await flush();
      shell.release("POST /cc/agent/desktop/autologin/consume", {
        status: 200, body: { agentName: "Davi", requiresExtensionSelection: false, noExtensionAvailable: true, autoLoginToken: "auto-2" },
      });
      await flush();
      expect(session.getState().extensionWait?.autoLoginToken).toBe("auto-2");
      void session.retryExtensionWait();
      await flush();
      session.leaveExtensionWait();
      shell.release("POST /cc/agent/desktop/autologin/consume", { status: 200, body: login("ag-d", "sip-d") });
      await flush();
      expect(session.getState().agentSession).toBeNull();
      expect(session.getState().extensionWait).toBeNull();
      expect(logoutsOf(shell).map((r) => r.path)).toEqual(["/cc/agents/ag-d/logout"]);
    },
  },
  {
    name: "\"Ficar disponível\" answered after a sign-out and the next agent's sign-in: the next agent stays paused",
    async run(shell) {
      const ctx = await signedInAgent(shell, "ag-a", { initialAttendanceStatus: "paused" });
      const { page, session } = ctx;
      const asked = page.attendance.getState().tabProps.onSetAvailable();
      await flush();
      session.signOut();
      await nextAgent(ctx, "ag-b", { initialAttendanceStatus: "paused" });
      const queuesBefore = shell.sent("GET /cc/agents/me/queues").length;
      shell.release("POST /cc/agents/me/set-available", { status: 200, body: { status: "available" } }, byToken(agentToken("ag-a")));
      await expect(asked).resolves.toBeUndefined();
      await flush();
      expect(page.attendance.getState().agentStatus).toBe("paused");
      expect(shell.sent("GET /cc/agents/me/queues")).toHaveLength(queuesBefore);
    },
  },
  {
    name: "a pause answered after a sign-out and the next agent's sign-in: the next agent stays available, and its own pause counts",
    async run(shell) {
      const ctx = await signedInAgent(shell, "ag-a", { initialAttendanceStatus: "available" });
      const { page, session } = ctx;
      // What the tab holds while the PBX has the pause.
      const paused = page.attendance.getState().tabProps.onPause;
      session.signOut();
      await nextAgent(ctx, "ag-b", { initialAttendanceStatus: "available" });
      paused();
      expect(page.attendance.getState().agentStatus).toBe("available");
      page.attendance.getState().tabProps.onPause();
      expect(page.attendance.getState().agentStatus).toBe("paused");
    },
  },
  {
    name: "a refused forwarding-off answered after the next agent's sign-in: forwarding stays off, not stored, no banner",
    async run(shell) {
      featuresByAgent(shell, { "ag-a": { callForward: true, callForwardTarget: "1009" }, "ag-b": { callForward: false, callForwardTarget: "" } });
      const ctx = await signedInAgent(shell, "ag-a");
      const { session } = ctx;
      expect(session.getState().settings).toMatchObject({ callForward: true, callForwardTarget: "1009" });
      void session.toggleCallForward();
      await flush();
      session.signOut();
      await nextAgent(ctx, "ag-b");
      shell.release("POST /pbx/extensions/call-forward", { status: 500, body: {} }, byToken(agentToken("ag-a")));
      await flush();
      expect(session.getState().settings).toMatchObject({ callForward: false, callForwardTarget: "" });
      expect(storedSettings()).toMatchObject({ callForward: false, callForwardTarget: "" });
      expect(session.screen.getState().featureBanner).toBeNull();
    },
  },
  {
    name: "a refused do-not-disturb answered after the next agent's sign-in: the next agent's switch stays as its PBX has it",
    async run(shell) {
      featuresByAgent(shell, { "ag-a": { dnd: true }, "ag-b": { dnd: false } });
      const ctx = await signedInAgent(shell, "ag-a");
      const { session } = ctx;
      expect(session.getState().settings.dnd).toBe(true);
      void session.toggleDnd();
      await flush();
      session.signOut();
      await nextAgent(ctx, "ag-b");
      shell.release("POST /pbx/extensions/dnd", { status: 500, body: {} }, byToken(agentToken("ag-a")));
      await flush();
      expect(session.getState().settings.dnd).toBe(false);
      expect(storedSettings().dnd).toBe(false);
      expect(session.screen.getState().featureBanner).toBeNull();
    },
  },
  {
    name: "a forwarding confirmation answered after the next agent opened the dialog: the dialog stays open",
    async run(shell) {
      featuresByAgent(shell, { "ag-a": { callForward: false }, "ag-b": { callForward: false, callForwardTarget: "" } });
      const ctx = await signedInAgent(shell, "ag-a");
      const { session } = ctx;
      void session.toggleCallForward();
      expect(session.screen.getState().forwardDialogOpen).toBe(true);
      void session.confirmCallForward("1009");
      await flush();
      session.signOut();
      // The dialog was the session's that ended.
      expect(session.screen.getState().forwardDialogOpen).toBe(false);
      await nextAgent(ctx, "ag-b");
      void session.toggleCallForward();
      expect(session.screen.getState().forwardDialogOpen).toBe(true);
      shell.release("POST /pbx/extensions/call-forward", { status: 500, body: {} }, byToken(agentToken("ag-a")));
      await flush();
      expect(session.screen.getState().forwardDialogOpen).toBe(true);
      expect(session.getState().settings).toMatchObject({ callForward: false, callForwardTarget: "" });
      expect(session.screen.getState().featureBanner).toBeNull();
    },
  },
  {
    name: "an activation answered after the user left for the agent sign-in: nothing enrolled, nothing registered",
    async run(shell) {
      const { session, registeredUsers } = await startPage(shell);
      // The handler the activation screen held when it sent the request.
      const answered = session.activationHandler();
      session.chooseActivation(false);
      await answered(activation("dev-9", "sip-9"));
      await flush();
      expect(session.getState()).toMatchObject({ deviceSession: null, activationChosen: false, pendingSipToken: null });
      expect(storedRecord(shell)).toBeUndefined();
      expect(shell.secrets.has(TOKEN_KEY)).toBe(false);
      expect(registeredUsers()).toEqual([]);
      // Back on the activation screen, a new request enrols as usual.
      session.chooseActivation(true);
      await session.activationHandler()(activation("dev-10", "sip-10"));
      await flush();
      expect(session.getState().deviceSession?.deviceToken).toBe("dev-10");
      expect(registeredUsers()).toEqual(["user-of-sip-10"]);
    },
  },
  {
    name: "an activation whose record's write is held while the user leaves for the agent sign-in: nothing enrolled or registered, the record goes again",
    async run(shell) {
      const { session, registeredUsers } = await startPage(shell);
      const answered = session.activationHandler();
      shell.hold("credentials.set");
      const accepted = answered(activation("dev-9", "sip-9"));
      await flush();
      session.chooseActivation(false);
      shell.releaseHeld("credentials.set");
      await accepted;
      await flush();
      expect(session.getState()).toMatchObject({ deviceSession: null, activationChosen: false, pendingSipToken: null });
      expect(registeredUsers()).toEqual([]);
      expect(storedRecord(shell)).toBeUndefined();
      expect(shell.secrets.has(TOKEN_KEY)).toBe(false);
    },
  },
  {
    name: "an activation whose record's write is held while the user leaves and activates again: the new enrolment and its record stay",
    async run(shell) {
      const { session, registeredUsers } = await startPage(shell);
      const answered = session.activationHandler();
      shell.hold("credentials.set");
      const accepted = answered(activation("dev-9", "sip-9"));
      await flush();
      session.chooseActivation(false);
      session.chooseActivation(true);
      const again = session.activationHandler()(activation("dev-10", "sip-10", "1010"));
      shell.releaseHeld("credentials.set");
      await Promise.all([accepted, again]);
      await flush();
      expect(session.getState().deviceSession?.deviceToken).toBe("dev-10");
      expect(registeredUsers()).toEqual(["user-of-sip-10"]);
      expect(storedRecord(shell)).toMatchObject({ extensionNumber: "1010" });
      expect(shell.secrets.get(TOKEN_KEY)).toBe("dev-10");
    },
  },
  {
    name: "an activation whose record's write is held while an agent signs in and out: no device left, only the agent registered",
    async run(shell) {
      const ctx = await startPage(shell);
      const { session, registeredUsers } = ctx;
      const answered = session.activationHandler();
      shell.hold("credentials.set");
      const accepted = answered(activation("dev-9", "sip-9"));
      await flush();
      await nextAgent({ ...ctx, shell }, "ag-a");
      session.signOut();
      shell.releaseHeld("credentials.set");
      await accepted;
      await flush();
      expect(session.getState()).toMatchObject({ agentSession: null, deviceSession: null, pendingSipToken: null });
      expect(registeredUsers()).toEqual(["user-of-sip-ag-a"]);
      expect(storedRecord(shell)).toBeUndefined();
      expect(shell.secrets.has(TOKEN_KEY)).toBe(false);
    },
  },
];

describe("races: every answer belongs to the session that asked for it", () => {
  it.each(races.map((r) => [r.name, r] as const))("%s", async (_name, race) => {
    await race.run(sessionShell());
  });
});

// --- auto-login during a call ------------------------------------------------------------------------

describe("an auto-login while a call is up waits for the last call to end", () => {
  const CONSUME = "POST /cc/agent/desktop/autologin/consume";
  const consumedTokens = (shell: SessionShell) => shell.sent(CONSUME).map((r) => r.body.token as string);
  const waitLogged = async () => {
    const { getCallDebugEntries } = await import("../lib/callDebug");
    return getCallDebugEntries().filter((e) => e.tag === "auth" && e.message.startsWith("auto-login em espera:")).length;
  };

  // The phone signed in as `who`, registered, with a call from 1003 connected.
  async function inCall(shell: SessionShell, who: "agent" | "device") {
    const agent = new CallingAgent();
    if (who === "device") storeDevice(shell);
    const ctx = await startPage(shell, { agent });
    if (who === "device") shell.release("POST /quorvane/sip-token", { status: 200, body: { sipProvisionToken: "sip-dev-1", phoneMode: "pbx" } });
    else {
      void ctx.session.consumeAutoLogin("demo", "auto-first");
      await flush();
      shell.release(CONSUME, { status: 200, body: login("ag-a", "sip-ag-a") });
    }
    await flush();
    agent.emit("registered", {});
    const call = agent.ring("1003");
    await ctx.page.engine.answer();
    await flush();
    expect(ctx.page.engine.calls()).toMatchObject([{ state: "active" }]);
    return { ...ctx, shell, agent, call };
  }

  it.each([
    ["the same agent", "agent", "ag-a"],
    ["another agent", "agent", "ag-b"],
    ["an agent over a device-mode phone", "device", "ag-b"],
  ] as const)("%s: the call stays up, the token unspent, and the sign-in happens after the hang-up", async (_label, who, agentId) => {
    const shell = sessionShell();
    const { session, page, call, registeredUsers } = await inCall(shell, who);
    const before = { tokens: consumedTokens(shell), registered: registeredUsers(), logged: await waitLogged() };
    void session.consumeAutoLogin("demo", "auto-next");
    await flush();
    expect(consumedTokens(shell)).toEqual(before.tokens);
    expect(call.isEnded()).toBe(false);
    expect(page.engine.calls()).toHaveLength(1);
    expect(registeredUsers()).toEqual(before.registered);
    expect(logoutsOf(shell)).toEqual([]);
    expect(await waitLogged()).toBe(before.logged + 1);

    call.remoteHangsUp();
    await flush();
    expect(consumedTokens(shell)).toEqual([...before.tokens, "auto-next"]);
    shell.release(CONSUME, { status: 200, body: login(agentId, `sip-${agentId}-2`) });
    await flush();
    expect(session.getState().agentSession?.agentId).toBe(agentId);
    expect(registeredUsers().at(-1)).toBe(`user-of-sip-${agentId}-2`);
  });

  it("a newer request replaces a waiting one: only the last is carried out", async () => {
    const shell = sessionShell();
    const { session, call } = await inCall(shell, "agent");
    void session.consumeAutoLogin("demo", "auto-b");
    await flush();
    void session.consumeAutoLogin("demo", "auto-c");
    await flush();
    expect(consumedTokens(shell)).toEqual(["auto-first"]);
    call.remoteHangsUp();
    await flush();
    expect(consumedTokens(shell)).toEqual(["auto-first", "auto-c"]);
    shell.release(CONSUME, { status: 200, body: login("ag-c", "sip-ag-c") });
    await flush();
    expect(session.getState().agentSession?.agentId).toBe("ag-c");
    expect(consumedTokens(shell)).toEqual(["auto-first", "auto-c"]);
  });

  it("with a second call, it waits for the last one: a ringing call counts", async () => {
    const shell = sessionShell();
    const { session, agent, call } = await inCall(shell, "agent");
    void session.consumeAutoLogin("demo", "auto-b");
    await flush();
    const second = agent.ring("1004");
    await flush();
    call.remoteHangsUp();
    await flush();
    expect(consumedTokens(shell)).toEqual(["auto-first"]);
    expect(second.isEnded()).toBe(false);
    second.remoteFails("Canceled");
    await flush();
    expect(consumedTokens(shell)).toEqual(["auto-first", "auto-b"]);
  });

  it.each([
    ["a sign-out", (ctx: { session: { signOut(): void } }) => ctx.session.signOut(), null],
    ["the page's end", (ctx: { page: MainPage }) => ctx.page.dispose(), "ag-a"],
  ] as const)("%s drops a waiting request", async (_label, end, agentLeft) => {
    const shell = sessionShell();
    const ctx = await inCall(shell, "agent");
    void ctx.session.consumeAutoLogin("demo", "auto-b");
    await flush();
    const { getCallDebugEntries } = await import("../lib/callDebug");
    const since = Math.max(0, ...getCallDebugEntries().map((e) => e.id));
    end(ctx as never);
    await flush();
    // Dropped at once, not at the call's end.
    expect(getCallDebugEntries().filter((e) => e.id > since && e.message === "auto-login em espera descartado: a sessão terminou")).toHaveLength(1);
    if (!ctx.call.isEnded()) ctx.call.remoteHangsUp();
    await flush();
    await vi.advanceTimersByTimeAsync(60_000);
    await flush();
    expect(consumedTokens(shell)).toEqual(["auto-first"]);
    expect(ctx.session.getState().agentSession?.agentId ?? null).toBe(agentLeft);
  });

  it("a call that comes in while the PBX answers: the new session starts once it has ended", async () => {
    const shell = sessionShell();
    const agent = new CallingAgent();
    const { session, page, registeredUsers } = await startPage(shell, { agent });
    void session.consumeAutoLogin("demo", "auto-first");
    await flush();
    shell.release(CONSUME, { status: 200, body: login("ag-a", "sip-ag-a") });
    await flush();
    agent.emit("registered", {});
    void session.consumeAutoLogin("demo", "auto-b");
    await flush();
    const call = agent.ring("1003");
    await flush();
    shell.release(CONSUME, { status: 200, body: login("ag-b", "sip-ag-b") });
    await flush();
    expect(session.getState().agentSession?.agentId).toBe("ag-a");
    expect(call.isEnded()).toBe(false);
    expect(page.engine.calls()).toHaveLength(1);
    call.remoteFails("Canceled");
    await flush();
    expect(session.getState().agentSession?.agentId).toBe("ag-b");
    expect(registeredUsers().at(-1)).toBe("user-of-sip-ag-b");
  });
});

// --- the enrolment's failures --------------------------------------------------------------------

describe("what the session tells its followers", () => {
  it("each change of a record, the token and the tab once, in order; a listener's own write comes after the event it heard", async () => {
    const shell = sessionShell();
    const ctx = await startPage(shell);
    const heard: string[] = [];
    ctx.session.on((event) => {
      heard.push(event.type === "token-changed" ? `token:${event.token === null ? "none" : "set"}` : event.type);
      // A follower that answers an event with a write of its own.
      if (event.type === "agent-started") ctx.session.screen.selectTab("history");
    });
    ctx.session.screen.on((event) => heard.push(`tab:${event.tab}`));
    void ctx.session.consumeAutoLogin("demo", "auto-1");
    await flush();
    shell.release("POST /cc/agent/desktop/autologin/consume", { status: 200, body: login("ag-a", "sip-ag-a") });
    await flush();
    expect(heard).toEqual(["agent-changed", "token:set", "agent-started", "tab:history", "agent-changed"]);
    heard.length = 0;
    ctx.session.screen.selectTab("history");
    ctx.session.signOut();
    expect(heard).toEqual(["agent-changed", "token:none", "tab:dialer", "agent-ended"]);
  });

  it("events a follower raises while it hears one reach every follower after that one, in order", async () => {
    const shell = sessionShell();
    const ctx = await startPage(shell);
    const heard: Record<"first" | "second", string[]> = { first: [], second: [] };
    const name = (event: { type: string; token?: string | null }) =>
      event.type === "token-changed" ? `token:${event.token === null ? "none" : "set"}` : event.type;
    ctx.session.on((event) => {
      heard.first.push(name(event));
      // A follower that ends the session the moment it starts.
      if (event.type === "agent-started") ctx.session.signOut();
    });
    ctx.session.on((event) => heard.second.push(name(event)));
    void ctx.session.consumeAutoLogin("demo", "auto-1");
    await flush();
    shell.release("POST /cc/agent/desktop/autologin/consume", { status: 200, body: login("ag-a", "sip-ag-a") });
    await flush();
    const order = ["agent-changed", "token:set", "agent-started", "agent-changed", "token:none", "agent-ended"];
    expect(heard).toEqual({ first: order, second: order });
  });
});

describe("after the page ended", () => {
  it("a late change of the agent's record starts no provisioning", async () => {
    const shell = sessionShell();
    const { page, session, register } = await startPage(shell, { autoProvision: false });
    void session.consumeAutoLogin("demo", "auto-1");
    await flush();
    shell.release("POST /cc/agent/desktop/autologin/consume", { status: 200, body: login("ag-a", "sip-ag-a") });
    await flush();
    expect(shell.sent("GET /pbx/extensions/sip-provision/consume")).toHaveLength(1);
    page.dispose();
    // What a late queue list or screen pop would do to the agent's record.
    const agent = session.getState().agentSession;
    session.setAgentQueues(agent?.accessToken ?? "", [{ id: "q1" }]);
    session.adoptCampaign("camp-2");
    await flush();
    expect(session.getState().agentSession).toMatchObject({ campaignId: "camp-2", sipProvisionToken: "sip-ag-a" });
    expect(shell.sent("GET /pbx/extensions/sip-provision/consume")).toHaveLength(1);
    expect(register).not.toHaveBeenCalled();
  });
});

describe("start-up restore", () => {
  // A record in the file whose token is not in the keyring (the keyring emptied or replaced) is an
  // enrolment that is gone; a keyring that cannot be read says nothing about it.
  it.each([
    ["the token missing from the keyring", "Dispositivo revogado. Reative com o novo código.", false, "missing"],
    ["a keyring that cannot be read", null, true, "unreadable"],
  ] as const)("%s: the activation screen, notice %j, record kept %s", async (_label, notice, kept, keyring) => {
    const shell = sessionShell();
    storeDevice(shell);
    if (keyring === "missing") shell.secrets.clear();
    else shell.fail("credentials.get", "cofre de credenciais: indisponível");
    const { page, session } = await startPage(shell);
    await flush();
    const s = session.getState();
    expect(s).toMatchObject({ deviceRestoring: false, deviceSession: null, activationChosen: true, signInNotice: notice });
    expect(mainScreenOf(s)).toBe("activation");
    expect(shell.sent("POST /quorvane/sip-token")).toHaveLength(0);
    expect(storedRecord(shell) !== undefined).toBe(kept);
    // Choosing the sign-in screen puts the notice away.
    session.chooseActivation(false);
    expect(session.getState().signInNotice).toBeNull();
    page.dispose();
  });

  it("a keyring that cannot store after an accepted refresh: registered for this run, said once, not asked again", async () => {
    const shell = sessionShell();
    storeDevice(shell);
    const { session, registeredUsers } = await startPage(shell);
    shell.fail("credentials.set", "cofre de credenciais: escrita recusada");
    shell.release("POST /quorvane/sip-token", { status: 200, body: { sipProvisionToken: "sip-dev-1", phoneMode: "cc" } });
    await flush();
    expect(registeredUsers()).toEqual(["user-of-sip-dev-1"]);
    expect(session.getState().deviceSession?.phoneMode).toBe("cc");
    expect(session.getState().deviceNotice).toContain("cofre de credenciais: escrita recusada");
    await vi.advanceTimersByTimeAsync(120_000);
    await flush();
    expect(shell.sent("POST /quorvane/sip-token")).toHaveLength(1);
  });

  it("a PBX that takes the request and never answers: the loading screen ends at the bound and the retry runs", async () => {
    const shell = sessionShell();
    storeDevice(shell);
    const { session } = await startPage(shell);
    expect(session.getState().deviceRestoring).toBe(true);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(session.getState().deviceRestoring).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(session.getState()).toMatchObject({ deviceRestoring: false, deviceSession: { deviceToken: "dev-1" } });
    expect(session.getState().deviceNotice).toMatch(/^Sem resposta do PBX ao renovar o dispositivo \(Sem resposta do PBX em 20 s .*\)\. Nova tentativa em 2 s\.$/);
    await vi.advanceTimersByTimeAsync(2_000);
    await flush();
    expect(shell.sent("POST /quorvane/sip-token")).toHaveLength(2);
    shell.release("POST /quorvane/sip-token", { status: 200, body: { sipProvisionToken: "sip-2", phoneMode: "pbx" } }, (r) => r === shell.sent("POST /quorvane/sip-token")[1]);
    await flush();
    expect(session.getState().deviceNotice).toBeNull();
  });

  // Only "no answer" and a failing PBX are tried again; the PBX's own refusal forgets the device.
  it.each([
    [401, { message: "Dispositivo revogado" }, "refused", "Dispositivo revogado. Reative com o novo código."],
    [404, "<html>", "refused", "O PBX recusou este dispositivo (HTTP 404: Unexpected token '<', \"<html>\" is not valid JSON). Reative com o novo código."],
    [400, { message: ["deviceToken must be a string"] }, "refused", "O PBX recusou este dispositivo (HTTP 400: deviceToken must be a string). Reative com o novo código."],
    [410, {}, "refused", "Dispositivo revogado. Reative com o novo código."],
    [422, "not json", "refused", null],
    [408, {}, "retry", null],
    [429, { message: "Calma" }, "retry", null],
    [500, { message: "boom" }, "retry", null],
    [503, "Service Unavailable", "retry", null],
    [200, "not json", "retry", null],
  ] as const)("status %s %j: %s", async (status, body, outcome, notice) => {
    const shell = sessionShell();
    storeDevice(shell);
    const { session } = await startPage(shell);
    shell.release("POST /quorvane/sip-token", typeof body === "string" ? { status, text: body } : { status, body });
    await flush();
    const s = session.getState();
    expect(s.deviceRestoring).toBe(false);
    if (outcome === "refused") {
      expect(s.deviceSession).toBeNull();
      expect(s.activationChosen).toBe(true);
      expect(storedRecord(shell)).toBeUndefined();
      expect(shell.secrets.has(TOKEN_KEY)).toBe(false);
      if (notice) expect(s.signInNotice).toBe(notice);
      else expect(s.signInNotice).toMatch(new RegExp(`^O PBX recusou este dispositivo \\(HTTP ${status}: .+\\)\\. Reative com o novo código\\.$`));
    } else {
      expect(s.deviceSession?.deviceToken).toBe("dev-1");
      expect(storedRecord(shell)).toBeDefined();
      expect(s.deviceNotice).toMatch(/Nova tentativa em 2 s\.$/);
      await vi.advanceTimersByTimeAsync(2_000);
      await flush();
      expect(shell.sent("POST /quorvane/sip-token")).toHaveLength(2);
    }
  });
});

describe("activation and deactivation", () => {
  it("a keyring that cannot store at activation: the device works for this run and says why it is not kept", async () => {
    const shell = sessionShell();
    const { session, registeredUsers } = await startPage(shell);
    shell.fail("credentials.set", "cofre de credenciais indisponível (org.freedesktop.secrets)");
    await session.acceptActivation(activation("dev-9", "sip-9"));
    await flush();
    const s = session.getState();
    expect(s.deviceSession?.deviceToken).toBe("dev-9");
    expect(registeredUsers()).toEqual(["user-of-sip-9"]);
    expect(s.deviceNotice).toBe(
      "A activação foi aceite e o telefone funciona nesta sessão, mas não foi possível guardá-la neste computador (cofre de credenciais indisponível (org.freedesktop.secrets)). No próximo arranque será preciso um novo código.",
    );
    expect(storedRecord(shell)).toBeUndefined();
  });

  it("a record that cannot be removed: still the device, still registered, and why", async () => {
    const shell = sessionShell();
    const { session, unregister } = await restoredDevice(shell);
    shell.fail("store.delete", "armazenamento: ficheiro só de leitura");
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      await session.deactivateDevice();
      await flush();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
    expect(unhandled).not.toHaveBeenCalled();
    expect(session.getState().deviceSession?.deviceToken).toBe("dev-1");
    expect(unregister).not.toHaveBeenCalled();
    expect(session.getState().deviceNotice).toBe(
      "Não foi possível desactivar este dispositivo: o registo neste computador não foi apagado (armazenamento: ficheiro só de leitura). O telefone continua activo.",
    );
    shell.fail("store.delete", null);
    await session.deactivateDevice();
    expect(session.getState().deviceSession).toBeNull();
    expect(unregister).toHaveBeenCalledTimes(1);
    expect(storedRecord(shell)).toBeUndefined();
  });
});

describe("texts and logs never carry an address's query", () => {
  it("a provisioning consume without an answer: the error and the log name the path only", async () => {
    const shell = sessionShell();
    storeDevice(shell);
    const { session } = await startPage(shell, { autoProvision: false });
    shell.release("POST /quorvane/sip-token", { status: 200, body: { sipProvisionToken: "sipt_secret_1", phoneMode: "pbx" } });
    await flush();
    shell.release("GET /pbx/extensions/sip-provision/consume", "no-answer");
    await flush();
    const { getCallDebugEntries } = await import("../lib/callDebug");
    const error = session.getState().provisioningError;
    expect(error).toMatch(/^error sending request for url \(https:\/\/.+\/api\/pbx\/extensions\/sip-provision\/consume\)$/);
    expect(JSON.stringify(getCallDebugEntries())).not.toContain("sipt_secret_1");
    expect(shell.command("append_call_debug").map((a) => a.line).join("\n")).not.toContain("sipt_secret_1");
  });
});

describe("the settings' owner", () => {
  it("the PBX's switches are checked: a null forwarding target keeps the local text", async () => {
    const shell = sessionShell();
    storeDevice(shell);
    shell.answerAlways("GET /pbx/extensions/features", { status: 200, body: { dnd: true, autoAnswer: "yes", callForward: false, callForwardTarget: null } });
    const { session } = await startPage(shell);
    shell.release("POST /quorvane/sip-token", { status: 200, body: { sipProvisionToken: "s", phoneMode: "pbx" } });
    await flush();
    const { settings } = session.getState();
    expect(settings).toMatchObject({ dnd: true, autoAnswer: false, callForward: false, callForwardTarget: "" });
  });

  it("puts auto-answer, call waiting and the ring tone into the engine once per change", async () => {
    const shell = sessionShell();
    const { page, session } = await startPage(shell);
    const engine = page.engine;
    const aa = vi.spyOn(engine, "setAutoAnswerEnabled");
    const cw = vi.spyOn(engine, "setCallWaitingEnabled");
    const ring = vi.spyOn(engine, "setRingtoneType");
    await session.applySettingChange("autoAnswer", true);
    await session.applySettingChange("callWaiting", false);
    await session.applySettingChange("ringtone", "soft");
    await session.applySettingChange("dnd", true);
    expect([aa.mock.calls, cw.mock.calls, ring.mock.calls]).toEqual([[[true]], [[false]], [["soft"]]]);
    expect(engine.autoAnswerEnabled).toBe(true);
    expect(JSON.parse(localStorage.getItem("quorvane_settings")!)).toMatchObject({ autoAnswer: true, callWaiting: false, ringtone: "soft", dnd: true });
  });

  it("a ring-tone change previews through the engine's rings: the ring of a call that waits stops", async () => {
    const shell = sessionShell();
    const { page, session } = await startPage(shell);
    const preview = vi.spyOn(page.engine.rings, "preview");
    page.engine.ringtone.start("default");
    await session.applySettingChange("ringtone", "soft");
    expect([preview.mock.calls, page.engine.ringtone.isRinging]).toEqual([[["soft"]], false]);
  });
});
