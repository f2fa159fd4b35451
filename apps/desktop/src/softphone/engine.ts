// The softphone engine: one per page. It owns the user agent, every call (a registry keyed by
// the call's id, each call in exactly one role), the remote-audio output and the ring tone.
// The published state is derived from the registry; subscribers hear registration and call
// events. Call logic lives in callControl.ts and transfers.ts, which ask the engine for every
// change of role through the transitions below.
import { logCallDebug } from "../lib/callDebug";
import { Emitter, Subscriptions, type Unsubscribe } from "../lib/emitter";
import { Store } from "../lib/store";
import {
  DEFAULT_INPUT_VOLUME,
  DEFAULT_OUTPUT_VOLUME,
  INPUT_VOLUME_KEY,
  MICROPHONE_GATE,
  OUTPUT_VOLUME_KEY,
  applyMicrophoneGate,
  clampVolume,
  readStoredVolume,
  storeVolume,
  type CallAudio,
  type MediaSession,
} from "./callMedia";
import * as calls from "./callControl";
import { defaultIceConfig, iceConfigFromSipConfig, type IceConfig, type SipConfig } from "./iceConfig";
import { probeMicrophone } from "./microphone";
import { RemoteAudioOutput } from "./remoteAudio";
import { PageRings, type Ringtone } from "./ringtone";
import * as transfers from "./transfers";
import type {
  ActiveCall,
  CallEnd,
  CallHost,
  CallInfo,
  CallRecord,
  CallRole,
  CallSession,
  ConsultCall,
  EngineEvent,
  EngineState,
  UserAgentLike,
} from "./types";
import { buildUserAgentOptions, createJsSipUserAgent, type UserAgentOptions } from "./userAgent";

export interface EngineDeps {
  createUserAgent(address: string, options: UserAgentOptions): UserAgentLike;
  probeMicrophone(): Promise<string | null>;
}

const defaultDeps: EngineDeps = { createUserAgent: createJsSipUserAgent, probeMicrophone };

// How long the page's goodbye may wait for the registrar's answer to the un-REGISTER.
export const FAREWELL_LIMIT_MS = 1500;

export const AUDIO_STILL_BLOCKED_TEXT =
  "Áudio ainda bloqueado. Clique em «Activar áudio» ou verifique altifalantes no Windows.";

export function registrationFailureText(cause: string | undefined): string {
  const text = `Falha no registro SIP: ${cause || "desconhecido"}`;
  return cause === "Not Found" || cause === "Not found" ? `${text} (verifique ramal e servidor SIP)` : text;
}

// The library refuses some settings at once (an empty or non-WebSocket server address, a
// user or realm that makes no SIP URI) by throwing, before any registration is attempted.
export function registrationConfigText(err: unknown): string {
  const detail = err instanceof Error ? err.message : String(err);
  return `Falha no registro SIP: configuração inválida (${detail || "desconhecida"})`;
}

export function formatDuration(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

export type { CallRecord } from "./types";

type BaseState = Pick<EngineState, "registerState" | "sipError" | "audioNeedsUnlock" | "callSeconds" | "outputVolume" | "inputVolume">;

type Mutable<T> = { -readonly [K in keyof T]: T[K] };

export class SoftphoneEngine extends Store<EngineState> implements CallHost {
  readonly deps: EngineDeps;

  private agent: UserAgentLike | null = null;
  private sipRealm = "";
  private iceConfig: IceConfig = defaultIceConfig();
  private waitingEnabled = true;
  private autoAnswer = false;
  private ringtoneName = "default";

  private outputLevel: number;
  private inputLevel: number;

  readonly output = new RemoteAudioOutput();
  // The page's rings this engine's ring belongs to: a preview through them silences it too.
  readonly rings: PageRings;
  readonly ringtone: Ringtone;
  // The peer connection of the call whose audio is on the speaker, for diagnostics.
  peerConnection: RTCPeerConnection | null = null;

  private readonly registry = new Map<string, CallRecord>();
  // The call an unanswered incoming call displaced: the user goes on hearing it until then.
  private displaced: CallRecord | null = null;
  // The call whose on-screen timer runs.
  private timed: CallRecord | null = null;
  // Muted through the microphone level (at or below the gate); cleared when a call ends.
  private levelMuted = false;
  // Background calls in the order they left the screen; the latest returns first.
  private backgroundOrder: string[] = [];

  // Bumped by every register, unregister and disposal: an older register that resumes
  // after its microphone probe sees it has been overtaken and creates no agent.
  private registerGeneration = 0;
  // A subscriber's failure must not stop the call handling that announced it.
  private readonly events = new Emitter<EngineEvent>({ tag: "sip", describe: (event) => event.type });
  private attachments: Array<(engine: SoftphoneEngine) => Unsubscribe> = [];
  private readonly disposers = new Subscriptions("sip");
  private callTimer: ReturnType<typeof setInterval> | null = null;
  private started = false;
  private disposed = false;
  // The published fields that are not derived from the registry.
  private base: BaseState;
  private views = new WeakMap<CallRecord, { key: string; active: ActiveCall; consult: ConsultCall }>();
  // Numbers the calls whose session carries no id of its own.
  private nextLocalId = 0;

  readonly audio: CallAudio;

  constructor(deps: Partial<EngineDeps> = {}, rings: PageRings = new PageRings()) {
    // The first state is set below, from the stored volumes.
    super(undefined as unknown as EngineState);
    this.deps = { ...defaultDeps, ...deps };
    this.rings = rings;
    this.ringtone = rings.ring();
    const outputVolume = readStoredVolume(OUTPUT_VOLUME_KEY, DEFAULT_OUTPUT_VOLUME);
    const inputVolume = readStoredVolume(INPUT_VOLUME_KEY, DEFAULT_INPUT_VOLUME);
    this.outputLevel = outputVolume;
    this.inputLevel = inputVolume;
    this.output.setVolume(outputVolume);
    this.base = {
      registerState: "unregistered",
      sipError: null,
      audioNeedsUnlock: false,
      callSeconds: 0,
      outputVolume,
      inputVolume,
    };
    this.current = {
      ...this.base,
      activeCall: null,
      pendingIncomingCall: null,
      isMuted: false,
      isOnHold: false,
      consultCall: null,
    };
    this.audio = {
      output: this.output,
      volume: () => this.outputLevel,
      onBlocked: () => this.onRemoteAudioBlocked(),
      audible: (session: MediaSession) => this.isAudible(session),
      setPeerConnection: (pc) => {
        this.peerConnection = pc;
      },
    };
  }

  // --- readers -----------------------------------------------------------

  get state(): EngineState {
    return this.current;
  }

  get ua(): UserAgentLike | null {
    return this.agent;
  }

  get realm(): string {
    return this.sipRealm;
  }

  get ice(): IceConfig {
    return this.iceConfig;
  }

  get callWaitingEnabled(): boolean {
    return this.waitingEnabled;
  }

  get autoAnswerEnabled(): boolean {
    return this.autoAnswer;
  }

  get ringtoneType(): string {
    return this.ringtoneName;
  }

  get latestOutputVolume(): number {
    return this.outputLevel;
  }

  get latestInputVolume(): number {
    return this.inputLevel;
  }

  // --- store -------------------------------------------------------------

  // Registration and call events; returns the unsubscribe.
  on = (listener: (event: EngineEvent) => void): Unsubscribe => this.events.on(listener);

  private emit(event: EngineEvent): void {
    this.events.emit(event);
  }

  // A module that follows the engine while it runs (history, notifications, attendance):
  // connected at each start, released at each disposal.
  attach(connect: (engine: SoftphoneEngine) => Unsubscribe): void {
    this.attachments.push(connect);
    if (this.started) this.disposers.add(connect(this));
  }

  // Only the fields not derived from the calls can be set; the rest follow the registry.
  private set(patch: Partial<BaseState>): void {
    Object.assign(this.base, patch);
    const registration = patch.registerState !== undefined || patch.sipError !== undefined;
    const before = this.state;
    this.rebuild();
    if (registration && (before.registerState !== this.state.registerState || before.sipError !== this.state.sipError)) {
      this.emit({ type: "registration", state: this.state.registerState, error: this.state.sipError });
    }
  }

  // Rebuilds the published state from the registry; listeners hear of it only when it changed.
  private rebuild(): void {
    const shown = this.shown();
    const consult = shown ? this.consultationOf(shown) : null;
    const waiting = this.waiting();
    const next: EngineState = {
      ...this.base,
      activeCall: shown ? this.view(shown).active : null,
      pendingIncomingCall: waiting ? this.view(waiting).active : null,
      isMuted: shown ? shown.muted : this.levelMuted,
      isOnHold: shown?.state === "on_hold",
      consultCall: consult ? this.view(consult).consult : null,
    };
    this.syncCallTimer(shown?.state === "active" ? shown : null, next);
    const prev = this.current;
    const changed = (Object.keys(next) as Array<keyof EngineState>).some((key) => prev[key] !== next[key]);
    if (changed) this.publish(next);
  }

  private view(record: CallRecord) {
    const key = `${record.direction}|${record.number}|${record.name}|${record.state}|${record.consultTarget}|${record.consultState}`;
    let view = this.views.get(record);
    if (!view || view.key !== key) {
      view = {
        key,
        active: {
          direction: record.direction,
          remoteNumber: record.number,
          remoteName: record.name,
          startedAt: record.startedAt,
          state: record.state,
        },
        consult: { remoteNumber: record.consultTarget, state: record.consultState },
      };
      this.views.set(record, view);
    }
    return view;
  }

  // The timer counts the shown call while it is active, from 00:00 each time it (re)starts.
  private syncCallTimer(active: CallRecord | null, next: EngineState): void {
    if (active === this.timed) return;
    const previous = this.timed;
    this.timed = active;
    // A call leaving the screen unheld keeps talking; one that stopped (hold, end) does not.
    if (previous && (previous.state !== "active" || previous.wantHeld)) previous.activeSince = null;
    if (this.callTimer !== null) clearInterval(this.callTimer);
    this.callTimer = null;
    next.callSeconds = this.base.callSeconds = 0;
    if (!active) return;
    // Back on screen after talking unheld in the background, it goes on from where it is.
    if (active.activeSince === null) active.activeSince = Date.now();
    next.callSeconds = this.base.callSeconds = this.wallSeconds(active.activeSince);
    this.callTimer = setInterval(() => this.set({ callSeconds: this.base.callSeconds + 1 }), 1000);
  }

  talkSeconds(record: CallRecord): number {
    if (record === this.timed) return this.base.callSeconds;
    if (record.activeSince === null || record.wantHeld) return 0;
    return this.wallSeconds(record.activeSince);
  }

  private wallSeconds(since: number): number {
    return Math.max(0, Math.floor((Date.now() - since) / 1000));
  }

  // --- registry (read) ---------------------------------------------------

  info(record: CallRecord): CallInfo {
    return {
      id: record.id,
      role: record.role,
      direction: record.direction,
      remoteNumber: record.role === "consultation" ? record.consultTarget : record.number,
      remoteName: record.role === "consultation" ? record.consultTarget : record.name,
      startedAt: record.startedAt,
      state: record.state,
      answered: record.establishedAt !== null,
    };
  }

  // Every call the engine holds, for diagnostics and subscribers.
  calls(): CallInfo[] {
    return Array.from(this.registry.values(), (record) => this.info(record));
  }

  get(id: string): CallRecord | undefined {
    return this.registry.get(id);
  }

  recordOf(session: CallSession | MediaSession | null | undefined): CallRecord | undefined {
    if (!session) return undefined;
    for (const record of this.registry.values()) if (record.session === session) return record;
    return undefined;
  }

  shown(): CallRecord | undefined {
    for (const record of this.registry.values()) if (record.role === "shown") return record;
    return undefined;
  }

  waiting(): CallRecord | undefined {
    for (const record of this.registry.values()) if (record.role === "waiting") return record;
    return undefined;
  }

  consultationOf(parent: CallRecord): CallRecord | undefined {
    for (const record of this.registry.values()) {
      if (record.role === "consultation" && record.parentId === parent.id) return record;
    }
    return undefined;
  }

  background(): CallRecord[] {
    return this.backgroundOrder.map((id) => this.registry.get(id)).filter((r): r is CallRecord => !!r);
  }

  get currentSession(): CallSession | null {
    return this.shown()?.session ?? null;
  }

  // The call an incoming call displaced while that call is not answered yet.
  stillHeard(): CallRecord | undefined {
    const displaced = this.displaced;
    if (!displaced || displaced.role !== "background" || this.registry.get(displaced.id) !== displaced) return undefined;
    if (displaced.session.isEnded()) return undefined;
    const shown = this.shown();
    if (shown && (shown.direction !== "inbound" || shown.establishedAt !== null || shown.answering)) return undefined;
    return displaced;
  }

  // The shown call drives the speaker (or the call it displaced, until it is answered); during
  // that call's consultation, once the target answered, the consultation does instead.
  isAudible(session: MediaSession): boolean {
    const record = this.recordOf(session as CallSession);
    const owner = this.stillHeard() ?? this.shown();
    if (!record || !owner) return false;
    const consult = this.consultationOf(owner);
    if (consult && consult.consultState === "active" && !consult.session.isEnded()) return record === consult;
    return record === owner;
  }

  // --- transitions (the only writers of a call's role) ---------------------

  private setRole(record: CallRecord, role: CallRole): void {
    if (record.role === role) return;
    (record as Mutable<CallRecord>).role = role;
    const index = this.backgroundOrder.indexOf(record.id);
    if (index >= 0) this.backgroundOrder.splice(index, 1);
    if (role === "background") this.backgroundOrder.push(record.id);
  }

  // A new call enters the registry. A "shown" one displaces the call on screen.
  admitCall(
    session: CallSession,
    role: "shown" | "waiting" | "consultation",
    fields: { direction: ActiveCall["direction"]; number: string; name: string; parentId?: string; alerting?: boolean },
  ): CallRecord {
    const state: ActiveCall["state"] = fields.direction === "inbound" ? "ringing_in" : "ringing_out";
    const record: CallRecord = {
      id: this.uniqueId(session),
      session,
      role,
      direction: fields.direction,
      number: fields.number,
      name: fields.name,
      startedAt: new Date(),
      state,
      establishedAt: null,
      activeSince: null,
      endedByUser: false,
      failureText: null,
      wantHeld: false,
      reoffering: false,
      muted: false,
      answering: false,
      parentId: fields.parentId ?? null,
      consultTarget: role === "consultation" ? fields.number : "",
      consultState: "ringing_out",
      completing: false,
    };
    if (role === "shown") {
      const previous = this.shown();
      const holdNow = fields.direction === "outbound";
      if (previous) calls.supersede(this, previous, holdNow);
      if (holdNow) this.displaced = null;
      else if (previous?.role === "background") this.displaced = previous;
      record.muted = this.levelMuted;
    }
    this.registry.set(record.id, record);
    this.emit({ type: "call-added", id: record.id, role, call: this.info(record), alerting: !!fields.alerting });
    this.rebuild();
    return record;
  }

  private sessionId(session: CallSession): string {
    const id = session.id;
    return typeof id === "string" && id ? id : `local-${++this.nextLocalId}`;
  }

  private uniqueId(session: CallSession): string {
    let id = this.sessionId(session);
    while (this.registry.has(id)) id = `${id}+`;
    return id;
  }

  // The shown call moves out of the way of another (kept in the background, held).
  moveToBackground(record: CallRecord): void {
    this.setRole(record, "background");
    this.changed(record);
  }

  // A background call (or the answered waiting call) comes on screen.
  private showCall(record: CallRecord): void {
    if (record === this.displaced) this.displaced = null;
    const previous = this.shown();
    if (previous && previous !== record) this.setRole(previous, "background");
    this.setRole(record, "shown");
    this.changed(record);
  }

  // Accept waiting: the waiting call becomes the shown one, under the party its identity
  // names now; the call on screen goes to the background.
  acceptWaiting(record: CallRecord, party: { number: string; name: string }): void {
    if (record.role !== "waiting") return;
    record.number = party.number;
    record.name = party.name;
    record.muted = this.levelMuted;
    this.displaced = null;
    const previous = this.shown();
    if (previous) this.moveToBackground(previous);
    this.showCall(record);
  }

  // Something about a call changed (its state, its hold, its consultation).
  patchCall(record: CallRecord, patch: Partial<Pick<CallRecord, "state" | "muted" | "consultState">>): void {
    let different = false;
    for (const key of Object.keys(patch) as Array<keyof typeof patch>) {
      if (record[key] !== patch[key]) {
        (record as unknown as Record<string, unknown>)[key] = patch[key];
        different = true;
      }
    }
    if (different) this.changed(record);
  }

  private changed(record: CallRecord): void {
    if (!this.registry.has(record.id)) return;
    this.emit({ type: "call-changed", id: record.id, role: record.role, call: this.info(record) });
    this.rebuild();
  }

  // End: the call leaves the registry. The caller decides what follows (clean-up, restore).
  removeCall(record: CallRecord, end: CallEnd): boolean {
    if (this.registry.get(record.id) !== record) return false;
    this.registry.delete(record.id);
    if (record.role === "shown") this.levelMuted = false;
    const index = this.backgroundOrder.indexOf(record.id);
    if (index >= 0) this.backgroundOrder.splice(index, 1);
    this.emit({ type: "call-ended", id: record.id, role: record.role, call: this.info(record), end });
    this.rebuild();
    return true;
  }

  // A call the library could not end, or that ended unseen, leaves the registry.
  drop(record: CallRecord): boolean {
    return this.removeCall(record, { kind: "dropped", cause: null, originator: "local", seconds: 0 });
  }

  // A call refused before it entered the registry (a third call while one already waits).
  announceRefused(session: CallSession, number: string, name: string): void {
    const call: CallInfo = {
      id: this.sessionId(session),
      role: "waiting",
      direction: "inbound",
      remoteNumber: number,
      remoteName: name,
      startedAt: new Date(),
      state: "ringing_in",
      answered: false,
    };
    this.emit({
      type: "call-ended",
      id: call.id,
      role: "waiting",
      call,
      end: { kind: "failed", cause: "Busy", originator: "local", seconds: 0 },
    });
  }

  // The latest call to leave the screen, still up, comes back.
  restoreBackground(): CallRecord | undefined {
    while (this.backgroundOrder.length > 0) {
      const record = this.registry.get(this.backgroundOrder[this.backgroundOrder.length - 1]);
      if (!record || record.session.isEnded()) {
        this.backgroundOrder.pop();
        continue;
      }
      this.showCall(record);
      return record;
    }
    return undefined;
  }

  // --- life --------------------------------------------------------------

  start(): void {
    if (this.started) return;
    this.started = true;
    this.disposed = false;
    for (const connect of this.attachments) this.disposers.add(connect(this));
    this.output.setVolume(this.outputLevel);
    const session = this.currentSession;
    if (session) applyMicrophoneGate(session, this.inputLevel);
  }

  dispose(): void {
    this.started = false;
    this.disposed = true;
    this.registerGeneration += 1;
    // The phone stops first, while the modules that follow it still listen: a call still up
    // ends as any call ends (its history entry, the record window told).
    this.stopAgent();
    this.disposers.release();
    this.ringtone.stop();
    this.output.stop();
    if (this.callTimer !== null) clearInterval(this.callTimer);
    this.callTimer = null;
  }

  // --- registration ------------------------------------------------------

  private stopAgent(): void {
    const ua = this.agent;
    if (!ua) return;
    this.agent = null;
    try {
      ua.stop();
    } catch (err) {
      logCallDebug("sip", `stop falhou: ${err instanceof Error ? err.message : String(err)}`, "warn");
    }
  }

  register = async (config: SipConfig): Promise<void> => {
    // A disposed engine registers nothing until it is started again.
    if (this.disposed) return;
    const generation = ++this.registerGeneration;
    this.stopAgent();
    this.set({ registerState: "registering", sipError: null });
    let micError: string | null;
    try {
      this.iceConfig = iceConfigFromSipConfig(config);
      this.sipRealm = config.sipRealm;
      micError = await this.deps.probeMicrophone();
    } catch (err) {
      if (generation !== this.registerGeneration) return;
      this.failRegistration(err);
      return;
    }
    if (generation !== this.registerGeneration) return;
    if (micError) {
      this.set({ registerState: "failed", sipError: micError });
      return;
    }
    this.connect(config, config.wsServer, false);
  };

  private failRegistration(err: unknown): void {
    const text = registrationConfigText(err);
    logCallDebug("sip", text, "error");
    this.set({ registerState: "failed", sipError: text });
  }

  // Never throws: it also runs inside the library's own event dispatch (the fallback switch).
  private connect(config: SipConfig, address: string, isFallback: boolean): void {
    logCallDebug(
      "sip",
      `register ws=${address}${isFallback ? " (fallback)" : ""} user=${config.sipUser} realm=${config.sipRealm}`,
    );
    let ua: UserAgentLike;
    try {
      ua = this.deps.createUserAgent(address, buildUserAgentOptions(config));
    } catch (err) {
      this.failRegistration(err);
      return;
    }
    // A stopped agent may still report (its un-REGISTER, a late failure): only the engine's own agent counts.
    const current = () => this.agent === ua;
    ua.on("registered", () => {
      if (!current()) return;
      logCallDebug("sip", "registered");
      this.set({ registerState: "registered", sipError: null });
    });
    ua.on("unregistered", () => {
      if (!current()) return;
      logCallDebug("sip", "unregistered");
      this.set({ registerState: "unregistered" });
    });
    ua.on("registrationFailed", (event: { cause?: string }) => {
      if (!current()) return;
      logCallDebug("sip", `registrationFailed: ${event?.cause || "?"}`, "error");
      const fallback = config.wsServerFallback ?? "";
      if (!isFallback && fallback !== "" && fallback !== config.wsServer) {
        this.stopAgent();
        this.connect(config, fallback, true);
        return;
      }
      this.set({ registerState: "failed", sipError: registrationFailureText(event?.cause) });
    });
    ua.on("newRTCSession", (event: { originator: string; session: CallSession; request: unknown }) => {
      if (!current() || event.originator !== "remote") return;
      calls.handleIncomingSession(this, event.session, event.request as calls.IncomingRequestLike);
    });
    this.agent = ua;
    try {
      ua.start();
    } catch (err) {
      this.stopAgent();
      this.failRegistration(err);
    }
  }

  unregister = (): void => {
    this.registerGeneration += 1;
    this.stopAgent();
    this.set({ registerState: "unregistered" });
  };

  // Before the page goes: stops the user agent (which ends its calls and sends the
  // un-REGISTER) and resolves once the registrar has answered, or after `limitMs`.
  farewell = (limitMs = FAREWELL_LIMIT_MS): Promise<void> => {
    const ua = this.agent;
    const registered = !!ua && this.current.registerState === "registered";
    this.registerGeneration += 1;
    return new Promise<void>((resolve) => {
      let timer: ReturnType<typeof setTimeout> | null = null;
      const done = () => {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        resolve();
      };
      if (ua && registered) {
        timer = setTimeout(() => {
          logCallDebug("sip", `sem resposta ao fim do registo em ${limitMs} ms`, "warn");
          done();
        }, limitMs);
        ua.on("unregistered", done);
        ua.on("registrationFailed", done);
      }
      this.stopAgent();
      this.set({ registerState: "unregistered" });
      if (!registered) done();
    });
  };

  // --- flags -------------------------------------------------------------

  setCallWaitingEnabled = (on: boolean): void => {
    this.waitingEnabled = on;
  };

  setAutoAnswerEnabled = (on: boolean): void => {
    this.autoAnswer = on;
  };

  setRingtoneType = (name: string): void => {
    this.ringtoneName = name;
  };

  // --- media -------------------------------------------------------------

  setOutputVolume = (value: number): void => {
    const volume = clampVolume(value);
    storeVolume(OUTPUT_VOLUME_KEY, volume);
    this.outputLevel = volume;
    this.output.setVolume(volume);
    this.set({ outputVolume: volume });
  };

  setInputVolume = (value: number): void => {
    const level = clampVolume(value);
    storeVolume(INPUT_VOLUME_KEY, level);
    const wasMuted = this.state.isMuted;
    this.inputLevel = level;
    const shown = this.shown();
    if (shown) applyMicrophoneGate(shown.session, level);
    this.levelMuted = level <= MICROPHONE_GATE;
    if (this.levelMuted) {
      if (shown) shown.muted = true;
    } else if (wasMuted && shown) {
      try {
        shown.session.unmute({ audio: true });
      } catch {
        // A session that cannot unmute keeps its tracks as the gate left them.
      }
      shown.muted = false;
    }
    this.set({ inputVolume: level });
  };

  reportError(text: string | null): void {
    this.set({ sipError: text });
  }

  // Nothing plays any more: the speaker stops and no unlock is asked for.
  silenceOutput(): void {
    this.output.stop();
    this.set({ audioNeedsUnlock: false });
  }

  onRemoteAudioBlocked = (): void => {
    this.set({ audioNeedsUnlock: true });
    logCallDebug("audio", "UI: audioNeedsUnlock=true", "warn");
  };

  primeAudioOutput = (): void => {
    this.output.unlock();
    if (this.state.audioNeedsUnlock) this.set({ audioNeedsUnlock: false });
  };

  retryAudioOutput = async (): Promise<void> => {
    logCallDebug("audio", "retryAudioOutput (utilizador)");
    this.primeAudioOutput();
    const ok = await this.output.retry();
    logCallDebug("audio", `retry resultado=${ok}`);
    if (ok) this.set({ audioNeedsUnlock: false, sipError: null });
    else this.set({ audioNeedsUnlock: true, sipError: AUDIO_STILL_BLOCKED_TEXT });
  };

  // --- calls and transfers (their own modules) ----------------------------

  answer = (): Promise<void> => calls.answer(this);
  call = (number: string): void => calls.call(this, number);
  hangup = (): void => calls.hangup(this);
  toggleMute = (): void => calls.toggleMute(this);
  toggleHold = (): void => calls.toggleHold(this);
  sendDtmf = (tone: string): void => calls.sendDtmf(this, tone);
  transfer = (target: string): void => transfers.transfer(this, target);
  startAttendedTransfer = (target: string): void => transfers.startAttendedTransfer(this, target);
  completeAttendedTransfer = (): void => transfers.completeAttendedTransfer(this);
  cancelAttendedTransfer = (): void => transfers.cancelAttendedTransfer(this);
  acceptWaitingCall = (): void => transfers.acceptWaitingCall(this);
  rejectWaitingCall = (): void => transfers.rejectWaitingCall(this);
  // Crossings between the call and transfer modules.
  offerWaitingCall(session: CallSession, number: string, name: string): void {
    transfers.offerWaitingCall(this, session, number, name);
  }

  hangupConsultation(consult: CallRecord): void {
    transfers.hangupConsultation(this, consult);
  }

  // The shell asked to end a call (the attendance window's hang-up): the one named, else the call on screen.
  hangupRequested = (id?: string): void => calls.onHangupRequested(this, id);
}
