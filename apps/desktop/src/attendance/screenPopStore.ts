// The screen-pop pipeline of the main window: a plain client for the PBX's "/cc"
// realtime namespace, a store that applies screen pops (channel and poll), counts
// the wrap-up and finalises, and a thin hook over one store.
import { Emitter, type Unsubscribe } from "../lib/emitter";
import { Store } from "../lib/store";
import { emitEvent, isDesktopShell } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import { errorText } from "../lib/errorText";
import { pbxSend } from "../lib/pbx";
import { ATTENDANCE_EVENTS, attendanceWindow, type CallStatePayload } from "./attendanceWindow";
import { autoFinalizeCall, normalizeHangupReason, type HangupReason } from "./finalize";
import { LiveAccessToken, type AccessTokenSource } from "./liveToken";
import {
  buildAttendanceSession,
  isSameExtension,
  kindOf,
  normalizeAgentExtension,
  normalizeClientData,
  recordRefusal,
  resolveAgentId,
  trimOrNull,
  type AttendanceConfig,
  type ClientData,
  type ScreenPop,
} from "./screenPop";
import type { AttendanceSessionPayload } from "./types";
import { asRecord, openCcClient, type CcAuth, type CcClient } from "../realtime/cc";
import { RecordWindowLink } from "../softphone/recordWindowLink";

export interface CampaignConfig {
  enabled?: boolean;
  docked?: boolean;
  wrapUpTimeoutSeconds?: number;
  screenPopFields?: unknown[];
  notFoundMessage: string;
  externalCrmUrl: null;
}

export interface AppliedScreenPop {
  callId: string;
  bridgedAt: string;
  clientData: ClientData;
}

export interface AgentStatusChange {
  status: string;
  autoTriggered: boolean;
}

// The agent whose screen pops the store follows.
export interface CcAgent {
  accessToken: string | null;
  tenantId: string | null;
  agentId: string | null;
  agentExtensionNumber: string | null;
  enabled: boolean;
  tenantSlug: string | null;
  campaignId: string | null;
  agentName?: string | null;
}

// What the store's channel and its polling depend on: either restarts when one of its own changes.
const CHANNEL_FIELDS = ["accessToken", "tenantId", "agentId", "agentExtensionNumber", "enabled", "agentName", "campaignId", "tenantSlug"] as const;
const POLL_FIELDS = ["accessToken", "enabled", "tenantSlug", "agentExtensionNumber", "agentName", "campaignId", "agentId"] as const;

// The agent's values as the store compares them: trimmed, resolved, absent as null.
function agentKey(agent: CcAgent | null): Record<(typeof CHANNEL_FIELDS)[number], unknown> | null {
  if (!agent) return null;
  return {
    accessToken: agent.accessToken || null,
    tenantId: agent.tenantId,
    agentId: resolveAgentId(agent.accessToken, agent.agentId),
    agentExtensionNumber: trimOrNull(agent.agentExtensionNumber),
    enabled: !!agent.enabled,
    agentName: agent.agentName ?? null,
    campaignId: agent.campaignId,
    tenantSlug: trimOrNull(agent.tenantSlug),
  };
}

function sameFields(a: Record<string, unknown> | null, b: Record<string, unknown> | null, fields: readonly string[]): boolean {
  if (!a || !b) return a === b;
  return fields.every((f) => a[f] === b[f]);
}

export interface AttendanceState {
  screenPop: AppliedScreenPop | null;
  wrapUpSeconds: number;
  campaignConfig: CampaignConfig | null;
  callHangupReason: HangupReason | null;
  // Set when the main window gave up finalising a record by itself: the agent must know.
  finalizeFailure: string | null;
}

export const POLL_DURING_CALL_MS = 1500;
export const POLL_IDLE_MS = 4000;
const WRAP_UP_TICK_MS = 1000;

// The main window's automatic finalisation tries again after these pauses; no new attempt starts
// later than AUTO_FINALIZE_BOUND_MS after the first. Then it gives up: the record is closed and
// the agent made available, with the failure shown in the attendance tab.
export const AUTO_FINALIZE_RETRY_MS: readonly number[] = [1000, 2000, 4000, 8000];
export const AUTO_FINALIZE_BOUND_MS = 30_000;
export const AUTO_FINALIZE_GAVE_UP = "Atendimento não finalizado no PBX: ";

// How many ended SIP calls the store remembers, to tell a pop prepared meanwhile that its call is gone.
const RECENT_SIP_ENDS = 8;
// How many calls given up on the store remembers: the PBX may still list one as pending.
const RECENT_ABANDONED = 16;

// --- store: the applied screen pop and everything that follows it -------------------------

const IDLE: AttendanceState = { screenPop: null, wrapUpSeconds: 0, campaignConfig: null, callHangupReason: null, finalizeFailure: null };

// The PBX's call id an end event names, or null when it names none (it then ends whatever is applied).
function namedCall(payload: Record<string, unknown>): string | null {
  const id = payload.callId;
  return typeof id === "string" && id ? id : null;
}

// A record being prepared (its configuration fetched); an end event for its call cancels it.
interface Preparation {
  callId: string;
  cancelled: boolean;
}

// What the store shares with the rest of the page, built at the page's root.
export interface AttendanceLinks {
  // Where the store tells the engine which SIP call the record window's hang-up may end.
  recordLink?: RecordWindowLink;
  // Where the store reads the token its finalisation needs, and keeps the one of a record.
  tokens?: AccessTokenSource;
}

export class ScreenPopStore extends Store<AttendanceState> {
  readonly recordLink: RecordWindowLink;
  readonly tokens: AccessTokenSource;
  private readonly recordChanges = new Emitter<void>({ tag: "cc", describe: () => "ficha" });
  private readonly statusChanges = new Emitter<AgentStatusChange>({ tag: "cc", describe: () => "estado do agente" });
  private agent: CcAgent | null = null;
  // The engine's call on screen: whether one is up, and its id.
  private call: { active: boolean; id: string | null } = { active: false, id: null };
  private client: CcClient | null = null;
  private channelOf: ReturnType<typeof agentKey> = null;
  private pollOf: (ReturnType<typeof agentKey> & { sip: boolean }) | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private pollGeneration = 0;
  private wrapTimer: ReturnType<typeof setInterval> | null = null;
  private lastAppliedCall: string | null = null;
  private lastSession: AttendanceSessionPayload | null = null;
  // Records being prepared: a second delivery meanwhile is the same call.
  private preparing = new Map<string, Preparation>();
  // Pops are numbered as they arrive; an older one whose preparation ends after a newer one was
  // applied is a call the PBX has moved on from.
  private arrivals = 0;
  private newestApplied = 0;
  // Counts the drops of the screen pop: a poll answer that set out before a drop may still carry
  // the call just finalised, which must not come back.
  private drops = 0;
  // Whether the channel and the polling have been set up for the agent followed (false after close()).
  private channelKnown = false;
  private pollKnown = false;
  private autoGuard = false;
  // Between close() and the next update(): nothing is applied and no timer starts.
  private closed = false;
  // Changes on every close(): work that set out before it is dropped.
  private life = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryWake: (() => void) | null = null;
  // The applied record's own SIP call: null when none was up when it arrived, or once it ended.
  private boundSipCall: string | null = null;
  private recordCallEnd: { at: number; reason: HangupReason } | null = null;
  private recentSipEnds = new Map<string, { at: number; reason: HangupReason }>();
  // Calls whose automatic finalisation was given up: delivered again, they would hold the agent
  // in the same wrap-up once more.
  private abandoned: string[] = [];
  // Pops refused because the record window could not take their record.
  private refused: string[] = [];

  constructor(links: AttendanceLinks = {}) {
    super(IDLE);
    this.recordLink = links.recordLink ?? new RecordWindowLink();
    this.tokens = links.tokens ?? new LiveAccessToken();
  }

  // The record itself changed: its screen pop, its campaign's configuration or the failure shown.
  // The wrap-up count alone does not call these.
  onRecordChanged = (listener: () => void): Unsubscribe => this.recordChanges.on(listener);

  // The agent's status as the PBX reports it, and "available" once a record is over.
  onAgentStatus = (listener: (change: AgentStatusChange) => void): Unsubscribe => this.statusChanges.on(listener);

  private set(patch: Partial<AttendanceState>): void {
    const before = this.current;
    this.current = { ...before, ...patch };
    this.notify();
    const record =
      before.screenPop !== this.current.screenPop ||
      before.campaignConfig !== this.current.campaignConfig ||
      before.finalizeFailure !== this.current.finalizeFailure;
    if (record) this.recordChanges.emit();
    this.syncWrapUpTimer();
  }

  private statusChanged(change: AgentStatusChange): void {
    this.statusChanges.emit(change);
  }

  private agentExtension(): string | null {
    return trimOrNull(this.agent?.agentExtensionNumber);
  }

  private agentId(): string | null {
    return resolveAgentId(this.agent?.accessToken, this.agent?.agentId);
  }

  // Follows this agent (null: none): the channel and the polling restart only when theirs changed.
  follow(agent: CcAgent | null): void {
    this.agent = agent;
    this.closed = false;
    const key = agentKey(agent);
    if (!this.channelKnown || !sameFields(key, this.channelOf, CHANNEL_FIELDS)) {
      this.channelKnown = true;
      this.channelOf = key;
      this.closeChannel();
      const token = key?.accessToken as string | null | undefined;
      if (token && key?.enabled) this.openChannel(token, (key.tenantId as string | null) ?? null, key.agentId as string | null, key.agentExtensionNumber as string | null);
      else {
        this.clearScreenPop({ markAvailable: false });
        if (this.current.finalizeFailure !== null) this.set({ finalizeFailure: null });
      }
    }
    this.syncPolling();
    this.syncWrapUpTimer();
  }

  // The agent and the call on screen as one change: the polling restarts once, at the call's pace.
  followWithCall(agent: CcAgent | null, call: { active: boolean; id: string | null }): void {
    this.call = call;
    this.follow(agent);
  }

  // A call came on screen (or another took its place).
  callStarted(sipCallId: string | null): void {
    this.call = { active: true, id: sipCallId };
    this.syncPolling();
    this.syncWrapUpTimer();
  }

  // No call is on screen any more.
  callEnded(): void {
    this.call = { active: false, id: null };
    this.syncPolling();
    this.syncWrapUpTimer();
  }

  // Polls faster during a call; restarts when the agent's values or the call's presence changed.
  private syncPolling(): void {
    const key = agentKey(this.agent);
    const next = key ? { ...key, sip: this.call.active } : null;
    if (this.pollKnown && sameFields(next, this.pollOf, [...POLL_FIELDS, "sip"])) return;
    this.pollKnown = true;
    this.pollOf = next;
    this.stopPolling();
    const token = key?.accessToken as string | null | undefined;
    const slug = key?.tenantSlug as string | null | undefined;
    if (token && key?.enabled && slug) this.startPolling(token, slug, this.call.active);
  }

  close(): void {
    this.closed = true;
    this.life++;
    this.closeChannel();
    this.stopPolling();
    this.channelKnown = false;
    this.pollKnown = false;
    if (this.wrapTimer !== null) clearInterval(this.wrapTimer);
    this.wrapTimer = null;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.retryWake?.();
    this.retryWake = null;
    for (const preparation of this.preparing.values()) preparation.cancelled = true;
    this.preparing.clear();
  }

  private openChannel(token: string, tenantId: string | null, agentId: string | null, ext: string | null): void {
    const auth: CcAuth = { token, tenantId };
    if (agentId) auth.agentId = agentId;
    if (ext) auth.agentExtension = normalizeAgentExtension(ext);
    this.client = openCcClient(auth, {
      screenPop: (pop) => void this.applyScreenPop(pop as ScreenPop, "ws"),
      agentStatusChanged: (p) => this.agentStatusReported(p),
      callHangup: (p) => this.onCallHangup(p),
      sessionEnded: (p) => this.endedByPbx(namedCall(p), true),
      screenPopClose: (p) => {
        const own = this.agentExtension();
        if (!own) return;
        const named = p.agentExtension;
        if (typeof named === "string" && named && !isSameExtension(own, named)) return;
        this.endedByPbx(namedCall(p), false);
      },
    });
  }

  private closeChannel(): void {
    const client = this.client;
    this.client = null;
    client?.close();
  }

  private startPolling(token: string, slug: string, sip: boolean): void {
    const generation = ++this.pollGeneration;
    const poll = () => void this.pollOnce(generation, token, slug);
    poll();
    this.pollTimer = setInterval(poll, sip ? POLL_DURING_CALL_MS : POLL_IDLE_MS);
  }

  private stopPolling(): void {
    this.pollGeneration++;
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  private async pollOnce(generation: number, token: string, slug: string): Promise<void> {
    const drops = this.drops;
    try {
      const answer = await pbxSend({ path: "/cc/agents/me/pending-screen-pop", token, tenant: slug });
      if (generation !== this.pollGeneration || !answer.ok || answer.unreadable !== null) return;
      const body = asRecord(answer.json);
      if (generation !== this.pollGeneration || drops !== this.drops || !body.callId) return;
      await this.applyScreenPop(body as ScreenPop, "http", drops);
    } catch {
      // The next poll tries again.
    }
  }

  // `drops`: for a polled pop, the drop count when its request set out.
  async applyScreenPop(pop: ScreenPop, source: "ws" | "http", drops?: number): Promise<void> {
    const opts = this.agent;
    const ext = this.agentExtension();
    if (this.closed || !opts || !ext) return;
    if (!isSameExtension(ext, pop.agentExtension)) {
      logCallDebug("screen-pop", `ignorado (${source}) ramal ${String(pop.agentExtension ?? "")}`);
      return;
    }
    const refusedKey = `${typeof pop.callId}:${String(pop.callId).slice(0, 64)}`;
    if (this.refused.includes(refusedKey)) return;
    if (typeof pop.callId !== "string" || !pop.callId) {
      this.refuse(refusedKey, `recusado (${source}) — callId: ${kindOf(pop.callId)}, esperado texto`);
      return;
    }
    const callId = pop.callId;
    if (callId === this.lastAppliedCall || this.preparing.has(callId) || this.abandoned.includes(callId)) return;
    const token = opts.accessToken || null;
    const slug = trimOrNull(opts.tenantSlug);
    const agentId = this.agentId();
    if (!token || !slug || !agentId) {
      logCallDebug("screen-pop", "sem credenciais completas — ficha não aberta", "warn");
      return;
    }
    // The SIP call this pop belongs to: the one up when it arrived.
    const sipAtArrival = this.call.id;
    const arrival = ++this.arrivals;
    const preparation: Preparation = { callId, cancelled: false };
    this.preparing.set(callId, preparation);
    let session: AttendanceSessionPayload | null;
    try {
      session = await buildAttendanceSession({
        data: pop,
        accessToken: token,
        tenantSlug: slug,
        agentId,
        agentName: opts.agentName ?? null,
        agentExtensionNumber: opts.agentExtensionNumber,
        fallbackCampaignId: opts.campaignId,
      });
    } finally {
      if (this.preparing.get(callId) === preparation) this.preparing.delete(callId);
    }
    // A sign-out (or a new sign-in) while the record was prepared: the record belongs to a
    // session that is gone, and so does its token. A closed store applies nothing.
    if (this.closed || this.agent?.accessToken !== token || !this.agent?.enabled) {
      logCallDebug("screen-pop", `descartado (${source}) call=${callId} — a sessão mudou enquanto a ficha era preparada`, "debug");
      return;
    }
    // The PBX ended the call while its record was prepared.
    if (preparation.cancelled) {
      logCallDebug("screen-pop", `descartado (${source}) call=${callId} — o PBX encerrou a chamada enquanto a ficha era preparada`);
      return;
    }
    if (!session) {
      logCallDebug("screen-pop", `ignorado (${source}) call=${callId} — ficha desactivada na campanha`);
      return;
    }
    if (callId === this.lastAppliedCall || (drops !== undefined && drops !== this.drops)) return;
    if (arrival < this.newestApplied) {
      logCallDebug("screen-pop", `descartado (${source}) call=${callId} — uma ficha mais recente já foi aplicada`);
      return;
    }
    const refusal = recordRefusal(session);
    if (refusal) {
      this.refuse(refusedKey, `recusado (${source}) call=${callId} — a janela da ficha não aceita: ${refusal}`);
      return;
    }
    this.newestApplied = arrival;
    this.stopAutoFinalize();
    this.lastAppliedCall = callId;
    this.bindSipCall(sipAtArrival ?? this.call.id);
    this.lastSession = session;
    this.autoGuard = false;
    const clientData = normalizeClientData(session.clientData);
    logCallDebug("screen-pop", `aplicado (${source}) call=${callId} fields=${clientData.fields.length}`);
    const config = session.attendanceConfig as AttendanceConfig;
    this.set({
      campaignConfig: {
        enabled: config.screenPopEnabled,
        docked: config.docked,
        wrapUpTimeoutSeconds: config.wrapUpTimeoutSeconds,
        screenPopFields: config.screenPopFields,
        notFoundMessage: "Cliente não identificado",
        externalCrmUrl: null,
      },
      screenPop: { callId, bridgedAt: pop.bridgedAt as string, clientData },
      wrapUpSeconds: 0,
      callHangupReason: null,
      finalizeFailure: null,
    });
    this.tokens.store(token);
    if (!isDesktopShell()) {
      logCallDebug("screen-pop", "fora do aplicativo — só o estado local foi definido", "warn");
      return;
    }
    // An open record page hears the call's state before the record itself.
    this.announceCallState();
    try {
      await attendanceWindow.show(session);
    } catch (err) {
      logCallDebug("screen-pop", `show_attendance_window falhou: ${errorText(err)}`, "error");
    }
  }

  // A pop the record window cannot take: told once; the polls that deliver it again drop it quietly.
  private refuse(key: string, line: string): void {
    logCallDebug("screen-pop", line, "warn");
    this.refused = [...this.refused, key].slice(-RECENT_ABANDONED);
  }

  clearScreenPop(options: { markAvailable?: boolean } = {}): void {
    this.drops++;
    this.stopAutoFinalize();
    if (this.lastAppliedCall !== null) this.recordLink.set(null);
    this.lastAppliedCall = null;
    this.lastSession = null;
    this.autoGuard = false;
    this.boundSipCall = null;
    this.recordCallEnd = null;
    if (this.current.screenPop !== null || this.current.wrapUpSeconds !== 0 || this.current.campaignConfig !== null || this.current.callHangupReason !== null)
      this.set({ screenPop: null, wrapUpSeconds: 0, campaignConfig: null, callHangupReason: null });
    if (options.markAvailable !== false) this.statusChanged({ status: "available", autoTriggered: true });
  }

  // "cc:wrapup_timeout", "cc:session_finalized" (`markAvailable`) and "cc:screen_pop_close": an event
  // that names a call ends only that call, applied or still being prepared.
  private endedByPbx(callId: string | null, markAvailable: boolean): void {
    let acted = false;
    for (const preparation of this.preparing.values()) {
      if (callId !== null && preparation.callId !== callId) continue;
      preparation.cancelled = true;
      acted = true;
    }
    if (callId !== null && callId !== this.lastAppliedCall) {
      // A poll in flight may still carry the call just ended.
      if (acted) this.drops++;
      else logCallDebug("screen-pop", `fim de outra chamada ignorado: call=${callId}`);
      return;
    }
    void attendanceWindow.close().catch(() => undefined);
    this.clearScreenPop({ markAvailable });
  }

  // --- the record's own SIP call ------------------------------------------------------------

  private bindSipCall(candidate: string | null): void {
    const ended = candidate !== null ? this.recentSipEnds.get(candidate) : undefined;
    this.boundSipCall = candidate !== null && !ended ? candidate : null;
    this.recordCallEnd = ended ?? null;
    this.recordLink.set(this.lastAppliedCall, this.boundSipCall);
  }

  // The engine tells that one of its calls ended.
  sipCallEnded(sipCallId: string, reason: HangupReason): void {
    const end = { at: Date.now(), reason };
    this.recentSipEnds.delete(sipCallId);
    this.recentSipEnds.set(sipCallId, end);
    while (this.recentSipEnds.size > RECENT_SIP_ENDS) this.recentSipEnds.delete(this.recentSipEnds.keys().next().value as string);
    if (sipCallId !== this.boundSipCall || this.lastAppliedCall === null) return;
    this.boundSipCall = null;
    this.recordCallEnd = end;
    this.recordLink.set(this.lastAppliedCall, null);
    this.announceCallState();
  }

  // Tells the record page whether its call is up: the one the pop was applied to, not the one on screen.
  announceCallState(): void {
    const callId = this.lastAppliedCall;
    if (callId === null || this.closed) return;
    const payload: CallStatePayload = { callId, live: this.boundSipCall !== null };
    if (!payload.live && this.recordCallEnd) {
      payload.endedAt = this.recordCallEnd.at;
      payload.reason = this.current.callHangupReason ?? this.recordCallEnd.reason;
    }
    void Promise.resolve()
      .then(() => emitEvent(ATTENDANCE_EVENTS.callState, payload))
      .catch(() => undefined);
  }

  // The record page finalised this call itself: the attendance is over, as after the PBX's word.
  recordFinalized(callId: unknown): void {
    if (typeof callId !== "string" || !callId || callId !== this.lastAppliedCall) return;
    logCallDebug("wrap-up", `finalizado pela ficha: call=${callId}`);
    this.clearScreenPop();
  }

  private agentStatusReported(p: Record<string, unknown>): void {
    const own = this.agentId();
    if (own && typeof p.agentId === "string" && p.agentId && p.agentId !== own) return;
    if (typeof p.status === "string" && p.status)
      this.statusChanged({ status: p.status, autoTriggered: p.autoTriggered === true });
  }

  private onCallHangup(p: Record<string, unknown>): void {
    const reason = normalizeHangupReason(p);
    this.set(reason ? { callHangupReason: reason, wrapUpSeconds: 0 } : { wrapUpSeconds: 0 });
    void Promise.resolve()
      .then(() => emitEvent(ATTENDANCE_EVENTS.callEnded, { reason: reason ?? "agent", talkTime: p.talkTime }))
      .catch(() => undefined);
  }

  private wrapUpLimit(): number {
    const limit = Number(this.current.campaignConfig?.wrapUpTimeoutSeconds ?? 0);
    return Number.isFinite(limit) && limit > 0 ? limit : 0;
  }

  // The count runs only towards a wrap-up time, and stops when it is reached.
  private syncWrapUpTimer(): void {
    const limit = this.wrapUpLimit();
    const counting =
      !this.closed && !!this.current.screenPop && !this.call.active && limit > 0 && this.current.wrapUpSeconds < limit;
    if (counting && this.wrapTimer === null) {
      this.wrapTimer = setInterval(() => {
        this.set({ wrapUpSeconds: this.current.wrapUpSeconds + 1 });
        void this.maybeAutoFinalize();
      }, WRAP_UP_TICK_MS);
    } else if (!counting && this.wrapTimer !== null) {
      clearInterval(this.wrapTimer);
      this.wrapTimer = null;
    }
  }

  private stopAutoFinalize(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.retryWake?.();
    this.retryWake = null;
  }

  // Resolves after `ms`, or at once when the attempts are stopped.
  private pause(ms: number): Promise<void> {
    return new Promise((resolve) => {
      this.retryWake = resolve;
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        this.retryWake = null;
        resolve();
      }, ms);
    });
  }

  private async maybeAutoFinalize(): Promise<void> {
    const { screenPop, wrapUpSeconds, callHangupReason } = this.current;
    const limit = this.wrapUpLimit();
    if (!screenPop || this.closed || this.call.active || !(limit > 0) || wrapUpSeconds < limit || this.autoGuard) return;
    this.autoGuard = true;
    const slug = trimOrNull(this.agent?.tenantSlug);
    const agentId = this.agentId();
    if (!slug || !agentId) return;
    const config = (this.lastSession?.attendanceConfig ?? {}) as AttendanceConfig;
    const callId = screenPop.callId;
    const life = this.life;
    const current = () => this.life === life && !this.closed && this.lastAppliedCall === callId;
    // No end time: the talk time sent runs from the bridging to each attempt.
    const request = {
      session: { callId, tenantSlug: slug, agentId },
      bridgedAt: screenPop.bridgedAt,
      hangupReason: callHangupReason,
      generatedProtocol: config.generatedProtocol ?? null,
    };
    const first = Date.now();
    let failure = "";
    for (let attempt = 0; ; attempt++) {
      try {
        await autoFinalizeCall(request, this.tokens);
        failure = "";
        break;
      } catch (err) {
        failure = errorText(err);
        logCallDebug("wrap-up", `auto-finalize falhou: ${failure}`, "warn");
      }
      if (!current()) return;
      const delay = AUTO_FINALIZE_RETRY_MS[attempt];
      if (delay === undefined || Date.now() + delay - first > AUTO_FINALIZE_BOUND_MS) break;
      await this.pause(delay);
      if (!current()) return;
    }
    if (!current()) return;
    if (failure) logCallDebug("wrap-up", `auto-finalize: desistiu — ficha fechada sem finalização (call=${callId})`, "error");
    try {
      await attendanceWindow.close();
    } catch {
      // already gone
    }
    if (!current()) return;
    if (failure) this.abandoned = [...this.abandoned, callId].slice(-RECENT_ABANDONED);
    this.clearScreenPop();
    if (failure) this.set({ finalizeFailure: `${AUTO_FINALIZE_GAVE_UP}${failure}` });
  }

  reopenAttendanceWindow = (): void => {
    const last = this.lastSession;
    if (!last || !isDesktopShell()) return;
    this.announceCallState();
    attendanceWindow.show({ ...last, sessionVersion: Date.now() }).catch((err: unknown) => {
      logCallDebug("screen-pop", `reabrir ficha falhou: ${errorText(err)}`, "error");
    });
  };
}
