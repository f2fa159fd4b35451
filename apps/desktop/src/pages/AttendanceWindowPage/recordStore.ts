// The client-record page's state and everything it does: which record it shows,
// the call's end and the wrap-up count, closing, finalising and pausing.
import { Store } from "../../lib/store";
import { Subscriptions, type Unsubscribe } from "../../lib/emitter";
import {
  attendanceWindow,
  ATTENDANCE_EVENTS,
  readCallState,
  type CallEndedPayload,
  type CallStatePayload,
} from "../../attendance/attendanceWindow";
import { autoFinalizeCall, finalizeCall, normalizeHangupReason, type HangupReason } from "../../attendance/finalize";
import { LiveAccessToken, readTokenAnswer, requestAccessToken } from "../../attendance/liveToken";
import { fetchPauseReasons, requestPause, type PauseReason } from "../../attendance/pauseReasons";
import { readOutcomes, type AttendanceConfig, type Outcome } from "../../attendance/screenPop";
import type { AttendanceSessionPayload } from "../../attendance/types";
import { emitEvent, listenEvent, subscribeShell } from "../../lib/bridge";
import { errorText } from "../../lib/errorText";
import type { EventPayloadParam, PageEventName } from "../../lib/events";
import { elapsedSeconds, parseBridgedAt } from "./format";

export type { PauseReason };

export interface RecordState {
  session: AttendanceSessionPayload | null;
  lastVersion: number;
  pauseReasons: PauseReason[];
  protocol: string;
  note: string;
  dialogOpen: boolean;
  selectedOutcome: string | null;
  dialogNote: string;
  callLive: boolean;
  callEndedAt: number | null;
  hangupReason: HangupReason | null;
  wrapUpSeconds: number;
  finalising: boolean;
  error: string | null;
}

export const TEXTS = {
  closeConfirm: "Chamada ainda activa. Fechar a ficha encerrará a chamada. Continuar?",
  protocolRequired: "Protocolo é obrigatório para encerrar.",
  finalizeFailed: "Erro ao finalizar.",
  autoFinalizeFailed: "Erro ao encerrar wrap-up.",
  pauseRefused: "Falha ao pausar.",
  pauseFailed: "Erro ao pausar.",
  closeFailed: "Não foi possível fechar a janela: ",
} as const;

const WRAP_UP_TICK_MS = 1000;

const INITIAL: RecordState = {
  session: null,
  lastVersion: 0,
  pauseReasons: [],
  protocol: "",
  note: "",
  dialogOpen: false,
  selectedOutcome: null,
  dialogNote: "",
  callLive: true,
  callEndedAt: null,
  hangupReason: null,
  wrapUpSeconds: 0,
  finalising: false,
  error: null,
};

function fresh(): Partial<RecordState> {
  return {
    callLive: true,
    callEndedAt: null,
    wrapUpSeconds: 0,
    hangupReason: null,
    dialogOpen: false,
    selectedOutcome: null,
    dialogNote: "",
    note: "",
    error: null,
    finalising: false,
  };
}

export function configOf(session: AttendanceSessionPayload | null): AttendanceConfig | null {
  const config = session?.attendanceConfig;
  return config && typeof config === "object" && !Array.isArray(config) ? (config as AttendanceConfig) : null;
}

// The record comes from the other window as any JSON: what cannot be shown is dropped here.
export function outcomesOf(config: AttendanceConfig | null): Outcome[] {
  return readOutcomes(config?.outcomes);
}

export function wrapUpTime(state: RecordState): number {
  const t = Number(configOf(state.session)?.wrapUpTimeoutSeconds ?? 0);
  return Number.isFinite(t) && t > 0 ? t : 0;
}

export function wrapUpRunning(state: RecordState): boolean {
  return !!state.session && !state.callLive && wrapUpTime(state) > 0;
}

export function remainingSeconds(state: RecordState): number {
  return Math.max(0, wrapUpTime(state) - state.wrapUpSeconds);
}

// Above 70 % of the wrap-up time, in integers: 0.7 × 90 is 62.99… in floating point.
export function wrapUpWarning(state: RecordState): boolean {
  return wrapUpRunning(state) && state.wrapUpSeconds * 10 > wrapUpTime(state) * 7;
}

const messageOf = (err: unknown): string => errorText(err, "");

function generatedProtocolOf(config: AttendanceConfig | null): string {
  return typeof config?.generatedProtocol === "string" ? config.generatedProtocol : "";
}

export class RecordStore extends Store<RecordState> {
  // The token the main window relays to this page, for the agent of the record shown.
  readonly tokens: LiveAccessToken;
  private readonly releases = new Subscriptions("attendance");
  private started = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  // The call whose automatic finalisation has started; one attempt per call.
  private autoGuardCall: string | null = null;
  // Tenant of the last pause-reason load; none after the record was dropped.
  private checkedTenant: string | null = null;
  private reasonsGeneration = 0;
  // The main window's latest word on a record's call; it may come before the record itself.
  private lastCallState: CallStatePayload | null = null;

  constructor(tokens: LiveAccessToken = new LiveAccessToken()) {
    super(INITIAL);
    this.tokens = tokens;
  }

  private set(patch: Partial<RecordState>): void {
    this.current = { ...this.current, ...patch };
    this.syncTimer();
    this.notify();
  }

  // --- lifetime ---------------------------------------------------------------------------

  start(): void {
    if (this.started) return;
    this.started = true;
    // A listener that arrives after a stop (and maybe a new start) belongs to the old run.
    const keep = (start: () => Promise<Unsubscribe>) => this.releases.add(subscribeShell(start));
    keep(() => attendanceWindow.onSessionInit((s) => this.applySession(s)));
    keep(() => attendanceWindow.onSessionUpdated((s) => this.applySession(s)));
    keep(() => attendanceWindow.onClosing(() => this.onClosing()));
    keep(() => listenEvent(ATTENDANCE_EVENTS.callEnded, (e) => this.onCallEnded(e.payload)));
    keep(() => listenEvent(ATTENDANCE_EVENTS.accessToken, (e) => this.onTokenWord(e.payload)));
    keep(() =>
      listenEvent(ATTENDANCE_EVENTS.callState, (e) => this.onCallState(e.payload)).then((stop) => {
        // A record delivered before this page listened: the main window says whether its call is up.
        this.askCallState(null);
        return stop;
      }),
    );
    this.syncTimer();
  }

  stop(): void {
    this.started = false;
    this.releases.release();
    this.clearTimer();
  }

  // --- the record ---------------------------------------------------------------------------

  applySession = (session: AttendanceSessionPayload): void => {
    if (!session || typeof session !== "object") return;
    const version = Number(session.sessionVersion);
    if (!Number.isFinite(version) || version <= this.current.lastVersion) return;
    const config = configOf(session);
    const generated = config?.protocolEnabled && config.protocolAutoGen ? generatedProtocolOf(config) : "";
    const current = this.current.session;
    // The token kept belongs to the agent of the record it was asked for.
    if (current && current.agentId !== session.agentId) this.tokens.clear();
    if (current && current.callId === session.callId) {
      // The same call sent again (reopened, or its data refreshed): what the agent did and
      // what the page learnt about the call stay.
      this.set({ lastVersion: version, session, ...(generated ? { protocol: generated } : {}) });
    } else {
      if (this.timer !== null) this.clearTimer();
      this.autoGuardCall = null;
      this.set({ ...fresh(), lastVersion: version, session, protocol: generated });
      // A record may come for a call that is already over: the main window knows.
      if (this.lastCallState?.callId === session.callId) this.applyCallState(this.lastCallState);
      else this.askCallState(session.callId);
    }
    this.maybeLoadPauseReasons(session.tenantSlug, session.agentId);
  };

  private askCallState(callId: string | null): void {
    try {
      void emitEvent(ATTENDANCE_EVENTS.requestCallState, callId ? { callId } : null).catch(() => undefined);
    } catch {
      // Outside the shell nobody answers.
    }
  }

  private onCallState(payload: unknown): void {
    const callState = readCallState(payload);
    if (!callState) return;
    this.lastCallState = callState;
    this.applyCallState(callState);
  }

  // Only the end of the record's own call is taken: the page never turns a call live again.
  private applyCallState(callState: CallStatePayload): void {
    if (callState.live || !this.current.callLive || this.current.session?.callId !== callState.callId) return;
    this.clearTimer();
    this.set({
      callLive: false,
      callEndedAt: callState.endedAt ?? Date.now(),
      wrapUpSeconds: 0,
      ...(callState.reason ? { hangupReason: callState.reason } : {}),
    });
  }

  // The main window says that the record's agent signed out: this record reaches nothing at the
  // PBX until that agent signs in again.
  private onTokenWord(payload: unknown): void {
    const word = readTokenAnswer(payload);
    if (!word || word.token !== null || word.agentId !== this.current.session?.agentId) return;
    this.tokens.revoke();
  }

  private onClosing(): void {
    this.dropSession();
  }

  private dropSession(): void {
    this.checkedTenant = null;
    this.autoGuardCall = null;
    this.set({ session: null, lastVersion: 0 });
  }

  private onCallEnded(payload: CallEndedPayload | null | undefined): void {
    const reason = normalizeHangupReason((payload ?? {}) as { reason?: unknown; byClient?: unknown });
    // Each report restarts the count from its own moment.
    this.clearTimer();
    this.set({
      callLive: false,
      callEndedAt: Date.now(),
      wrapUpSeconds: 0,
      ...(reason ? { hangupReason: reason } : {}),
    });
  }

  // --- wrap-up count ------------------------------------------------------------------------

  private clearTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  // The count stops when the wrap-up time is used up.
  private syncTimer(): void {
    const running = this.started && wrapUpRunning(this.current) && remainingSeconds(this.current) > 0;
    if (running && this.timer === null) {
      this.timer = setInterval(() => this.tick(), WRAP_UP_TICK_MS);
    } else if (!running && this.timer !== null) {
      this.clearTimer();
    }
  }

  private tick(): void {
    this.set({ wrapUpSeconds: this.current.wrapUpSeconds + 1 });
    void this.autoFinalizeWrapUp();
  }

  // --- editing ------------------------------------------------------------------------------

  setProtocol = (text: string): void => this.set({ protocol: text.toUpperCase() });
  setNote = (text: string): void => this.set({ note: text });
  setDialogNote = (text: string): void => this.set({ dialogNote: text });
  selectOutcome = (id: string): void => this.set({ selectedOutcome: id, error: null });
  cancelDialog = (): void => this.set({ dialogOpen: false });

  // --- tokens and pause reasons -------------------------------------------------------------

  private maybeLoadPauseReasons(tenantSlug: string, agentId: string): void {
    if (tenantSlug === this.checkedTenant) return;
    this.checkedTenant = tenantSlug;
    const generation = ++this.reasonsGeneration;
    void (async () => {
      try {
        const token = await requestAccessToken(this.tokens, agentId, "");
        if (!token) return;
        this.tokens.store(token);
        const reasons = await fetchPauseReasons(token, tenantSlug);
        if (generation !== this.reasonsGeneration || !reasons) return;
        this.set({ pauseReasons: reasons });
      } catch {
        // Without reasons the pause menu stays hidden.
      }
    })();
  }

  // --- hanging up and closing ---------------------------------------------------------------

  private sendHangupRequest(callId: string): Promise<void> {
    try {
      return emitEvent(ATTENDANCE_EVENTS.hangupRequested, { callId }).catch(() => undefined);
    } catch {
      return Promise.resolve();
    }
  }

  // Tells the main window, which then shows it at once.
  private tellMainWindow<K extends PageEventName>(event: K, ...payload: EventPayloadParam<K>): void {
    try {
      void emitEvent(event, ...payload).catch(() => undefined);
    } catch {
      // Outside the shell there is nobody to tell.
    }
  }

  private hangUpIfLive(): boolean {
    const session = this.current.session;
    if (!this.current.callLive || !session) return false;
    void this.sendHangupRequest(session.callId);
    this.set({ callLive: false, callEndedAt: Date.now(), hangupReason: "agent" });
    return true;
  }

  closeRecordWindow = async (): Promise<void> => {
    this.dropSession();
    try {
      await attendanceWindow.close();
    } catch (err) {
      this.set({ error: `${TEXTS.closeFailed}${messageOf(err)}` });
    }
  };

  requestClose = async (confirmBox: (text: string) => boolean = (t) => window.confirm(t)): Promise<void> => {
    const session = this.current.session;
    if (session && this.current.callLive) {
      if (!confirmBox(TEXTS.closeConfirm)) return;
      await this.sendHangupRequest(session.callId);
      this.set({ callLive: false, callEndedAt: Date.now() });
    }
    await this.closeRecordWindow();
  };

  // --- ending the attendance ----------------------------------------------------------------

  endAttendance = (): void => {
    const config = configOf(this.current.session);
    if (config?.protocolRequired && !this.current.protocol.trim() && !generatedProtocolOf(config)) {
      this.set({ error: TEXTS.protocolRequired });
      return;
    }
    if (config?.outcomesRequired && outcomesOf(config).length > 0) {
      this.set({ dialogOpen: true });
      return;
    }
    void this.finalizeAttendance(null);
  };

  confirmDialog = (): void => {
    const selected = this.current.selectedOutcome;
    if (selected === null) return;
    const outcome = outcomesOf(configOf(this.current.session)).find((o) => String(o.id) === selected);
    void this.finalizeAttendance(outcome ? outcome.id : selected);
  };

  // Whether `callId` is still the record on screen.
  private stillOn(callId: string): boolean {
    return this.current.session?.callId === callId;
  }

  finalizeAttendance = async (outcomeId: string | number | null): Promise<void> => {
    const state = this.current;
    const session = state.session;
    if (!session || state.finalising) return;
    const config = configOf(session);
    const protocol = state.protocol.trim() || generatedProtocolOf(config) || null;
    if (config?.protocolRequired && !protocol) {
      this.set({ error: TEXTS.protocolRequired });
      return;
    }
    const end = state.callLive ? Date.now() : state.callEndedAt;
    const talkDurationSeconds = elapsedSeconds(parseBridgedAt(session.bridgedAt), end);
    const outcomeNote = state.dialogNote.trim() || state.note.trim() || undefined;
    const callId = session.callId;
    this.set({ finalising: true, error: null });
    const initiatedHangup = this.hangUpIfLive();
    try {
      const request = { session, outcomeId: outcomeId ?? null, outcomeNote, protocol, talkDurationSeconds, initiatedHangup };
      await finalizeCall(request, this.tokens);
      this.tellMainWindow(ATTENDANCE_EVENTS.finalized, { callId });
      // A record for another call that came in meanwhile stays on screen.
      if (this.stillOn(callId)) {
        this.set({ dialogOpen: false, finalising: false });
        await this.closeRecordWindow();
      }
    } catch (err) {
      if (this.stillOn(callId)) this.set({ error: messageOf(err) || TEXTS.finalizeFailed, finalising: false });
    }
  };

  autoFinalizeWrapUp = async (): Promise<void> => {
    const state = this.current;
    const session = state.session;
    if (!session || !wrapUpRunning(state) || remainingSeconds(state) > 0 || state.finalising) return;
    if (this.autoGuardCall === session.callId) return;
    const callId = session.callId;
    this.autoGuardCall = callId;
    this.set({ finalising: true, error: null });
    try {
      const request = {
        session,
        bridgedAt: session.bridgedAt,
        callEndedAt: state.callEndedAt,
        hangupReason: state.hangupReason,
        generatedProtocol: configOf(session)?.generatedProtocol ?? null,
      };
      await autoFinalizeCall(request, this.tokens);
      this.tellMainWindow(ATTENDANCE_EVENTS.finalized, { callId });
      if (this.stillOn(callId)) {
        this.set({ finalising: false });
        await this.closeRecordWindow();
      }
    } catch (err) {
      if (this.stillOn(callId)) this.set({ error: messageOf(err) || TEXTS.autoFinalizeFailed, finalising: false });
    }
  };

  // --- pausing ------------------------------------------------------------------------------

  pauseFromRecord = async (pauseReasonId: string | number): Promise<void> => {
    const session = this.current.session;
    if (!session) return;
    this.set({ error: null });
    try {
      const token = await requestAccessToken(this.tokens, session.agentId, "");
      const missing = token ? null : this.tokens.missing();
      if (missing) throw new Error(missing);
      await requestPause(token, session.tenantSlug, pauseReasonId);
      this.tellMainWindow(ATTENDANCE_EVENTS.paused, { pauseReasonId, agentId: session.agentId });
    } catch (err) {
      if (this.stillOn(session.callId)) this.set({ error: messageOf(err) || TEXTS.pauseFailed });
    }
  };
}
