// Test doubles for the call tests: a user agent and sessions that follow JsSIP's rules where
// the engine depends on them (statuses, synchronous end events, one re-INVITE at a time).
import { EventEmitter } from "node:events";
import { afterEach, beforeEach, vi } from "vitest";
import { RecordWindowLink } from "../src/softphone/recordWindowLink";
import { createSoftphoneEngine } from "../src/softphone/composition";
import type { SoftphoneEngine } from "../src/softphone/engine";
import { loadCallHistory } from "../src/softphone/history";
import { PageRings } from "../src/softphone/ringtone";
import { createFakeBridge } from "../../../tests/support/bridge.mjs";
import { installBridge, removeShell } from "./fakeShell";

type Status = "ringing" | "established" | "ended";
// The library's numbers for these statuses (waiting for answer, confirmed, terminated).
const LIBRARY_STATUS: Record<Status, number> = { ringing: 4, established: 9, ended: 8 };

export class FakeSession extends EventEmitter {
  status: Status = "ringing";
  localHold = false;
  muted = false;
  pendingReoffer: (() => void) | null = null;
  connection: RTCPeerConnection | null = null;
  terminateOptions: unknown[] = [];
  reoffers: Array<"hold" | "unhold"> = [];
  // The library refuses to answer twice, or once the call has ended, with its numeric status
  // ("Invalid status: 8" once terminated), like any other out-of-state request.
  answer = vi.fn((_options?: unknown) => {
    if (this.status !== "ringing" || this.direction !== "incoming") throw new Error(`Invalid status: ${LIBRARY_STATUS[this.status]}`);
    this.status = "established";
    this.emit("accepted", {});
    this.emit("confirmed", {});
  });
  sendDTMF = vi.fn((tones: string, _options?: unknown) => {
    if (this.status !== "established") throw new Error(`Invalid status: ${this.status}`);
  });
  refer = vi.fn((_target: string, _options?: { eventHandlers?: Record<string, () => void> }) =>
    this.status === "established" ? {} : false,
  );
  _request: { getHeader(name: string): string | undefined } | undefined;
  remote_identity: { display_name: string; uri: { user: string; toString(): string } };

  constructor(
    readonly direction: "incoming" | "outgoing",
    user: string,
    display = "",
  ) {
    super();
    this.remote_identity = { display_name: display, uri: { user, toString: () => `sip:${user}@pbx.example` } };
  }

  isEnded = () => this.status === "ended";
  isEstablished = () => this.status === "established";
  isOnHold = () => ({ local: this.localHold, remote: false });
  isMuted = () => ({ audio: this.muted });
  mute = () => void (this.muted = true);
  unmute = () => void (this.muted = false);

  // The library ends a session at once: a BYE for an established one, else CANCEL or a 480.
  terminate(options?: unknown) {
    if (this.status === "ended") throw new Error("Invalid status: 8");
    this.terminateOptions.push(options ?? {});
    const was = this.status;
    this.status = "ended";
    if (was === "established") this.emit("ended", { originator: "local" });
    else this.emit("failed", { originator: "local", cause: this.direction === "incoming" ? "Rejected" : "Canceled" });
  }

  hold(_options?: unknown, done?: () => void) {
    return this.reoffer(true, done);
  }
  unhold(_options?: unknown, done?: () => void) {
    return this.reoffer(false, done);
  }
  private reoffer(hold: boolean, done?: () => void) {
    if (this.status !== "established" || this.localHold === hold || this.pendingReoffer) return false;
    this.localHold = hold;
    this.reoffers.push(hold ? "hold" : "unhold");
    this.pendingReoffer = done ?? (() => undefined);
    return true;
  }
  // The peer's 200 OK to the outstanding re-INVITE.
  completeReoffer() {
    const done = this.pendingReoffer;
    this.pendingReoffer = null;
    done?.();
  }

  // What the far end does.
  remoteAnswers() {
    this.status = "established";
    this.emit("accepted", {});
    this.emit("confirmed", {});
  }
  remoteFails(cause: string) {
    this.status = "ended";
    this.emit("failed", { originator: "remote", cause });
  }
  remoteHangsUp() {
    this.status = "ended";
    this.emit("ended", { originator: "remote" });
  }
}

export class FakeAgent extends EventEmitter {
  placed: Array<{ target: string; session: FakeSession }> = [];
  private sessions: FakeSession[] = [];
  start() {}
  // The library ends every call it still has when it stops.
  stop() {
    for (const session of this.sessions.splice(0)) if (!session.isEnded()) session.terminate();
  }
  call(target: string) {
    const session = new FakeSession("outgoing", target.replace(/^sip:([^@]*)@.*$/, "$1"));
    this.placed.push({ target, session });
    this.sessions.push(session);
    return session;
  }
  ring(user: string, callInfo?: string, display = "") {
    const session = new FakeSession("incoming", user, display);
    this.sessions.push(session);
    const request = { getHeader: (name: string) => (name === "Call-Info" ? callInfo : undefined) };
    this.emit("newRTCSession", { originator: "remote", session, request });
    return session;
  }
}

// One bridge for the whole file: the page-side bridge hooks the native event feed only once.
const fake = createFakeBridge();

export function installFakeBridge() {
  fake.reset();
  installBridge(fake.bridge, { shellFlag: false });
  vi.stubGlobal("Notification", { permission: "default", requestPermission: async () => "granted" });
  const { invoked } = fake;
  return {
    invoked,
    callEnded: () => invoked.filter(([c, a]) => c === "event.emit" && a.event === "attendance:call_ended").map(([, a]) => a.payload.reason),
    deliver: fake.deliver,
  };
}

export async function registeredEngine() {
  const agent = new FakeAgent();
  const recordLink = new RecordWindowLink();
  const rings = new PageRings();
  const engine = createSoftphoneEngine({ createUserAgent: () => agent as never, probeMicrophone: async () => null }, { recordLink, rings });
  await engine.register({
    sipUser: "1001",
    sipPassword: "pw",
    sipRealm: "pbx.example",
    wsServer: "ws://pbx/ws",
    extensionNumber: "1001",
    extensionName: "Ramal 1001",
  });
  agent.emit("registered", {});
  return { engine, agent, recordLink, rings };
}

// The stored call history as [direction, number, seconds] rows.
export const callHistoryRows = () => loadCallHistory().map((e) => [e.direction, e.number, e.duration]);

// What the screen shows: the shown call's number and state, and whether it is held.
export const shownCall = (engine: SoftphoneEngine) => [
  engine.state.activeCall?.remoteNumber ?? null,
  engine.state.activeCall?.state ?? null,
  engine.state.isOnHold,
];

// Lets queued microtasks and awaited probes run (works under fake timers too).
export async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

export interface RegisteredEngineCase {
  engine: SoftphoneEngine;
  agent: FakeAgent;
  recordLink: RecordWindowLink;
  rings: PageRings;
  bridge: ReturnType<typeof installFakeBridge>;
}

// A registered engine with a fake bridge around every test of the calling file;
// `assign` receives each test's fresh instances. With `quietRingtone` the ring tone only
// records whether it starts and stops (the ring itself is the ring tone's own test).
export function useRegisteredEngine(assign: (c: RegisteredEngineCase) => void, { quietRingtone = false } = {}) {
  let current: RegisteredEngineCase | null = null;
  beforeEach(async () => {
    localStorage.clear();
    for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
    const bridge = installFakeBridge();
    const { engine, agent, recordLink, rings } = await registeredEngine();
    current = { engine, agent, bridge, recordLink, rings };
    if (quietRingtone) {
      vi.spyOn(engine.ringtone, "start").mockImplementation(() => undefined);
      vi.spyOn(engine.ringtone, "stop").mockImplementation(() => undefined);
    }
    assign(current);
    engine.start();
    await settle();
  });
  afterEach(() => {
    current?.engine.dispose();
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    removeShell();
  });
}
