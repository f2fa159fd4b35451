// The current call: how a session becomes it, incoming and outbound calls, answer,
// hang-up, mute, hold, DTMF, and what happens when it ends.
//
// One call is shown at a time. A live call that another one displaces is never dropped:
// an established one waits in the background (held once the new call is placed or
// answered) and comes back on screen when the shown call ends; one still ringing is ended.
import { emitEvent } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import { armAnswerIceReady, buildCallOptions } from "./callOptions";
import { applyMicrophoneGate, attachRemoteAudio, MICROPHONE_GATE, INPUT_VOLUME_KEY, playRemoteStream, storeVolume } from "./callMedia";
import type { SoftphoneEngine } from "./engine";
import { addCallHistoryEntry, type CallHistoryEntry } from "./history";
import type { IceConfig } from "./iceConfig";
import { incomingCallNotifier } from "./incomingCallNotifier";
import { setCurrentPeerConnection } from "./peerConnection";
import { stopRemoteAudio } from "./remoteAudio";
import { startRingtone, stopRingtone } from "./ringtone";
import * as transfers from "./transfers";
import type { ActiveCall, CallSession, SipRequestLike } from "./types";

export type IncomingRequestLike = SipRequestLike | null | undefined;

export const DTMF_DURATION_MS = 100;

// What the engine keeps per attached session, whether it is shown or in the background.
export interface CallRecord {
  session: CallSession;
  direction: ActiveCall["direction"];
  number: string;
  name: string;
  startedAt: Date;
  // Wall-clock time of the 200 OK: the recorded duration spans holds, unlike the on-screen timer.
  establishedAt: number | null;
  // The user (or the engine on the user's behalf) ended it: its failure is not an error to show.
  endedByUser: boolean;
  wantHeld: boolean;
  reoffering: boolean;
}

export const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export function remoteParty(session: CallSession): { number: string; name: string } {
  const number = session.remote_identity?.uri?.user || "Desconhecido";
  const display = session.remote_identity?.display_name;
  return { number, name: display ? display : number };
}

export function failureHint(cause: string, inboundNeverAccepted: boolean): string {
  if (cause === "Not Found" || cause === "Not found") return " — número ou rota indisponível no PBX";
  if (cause === "RTP Timeout") return " — media WebRTC não estabelecida (ICE/RTP)";
  if (inboundNeverAccepted && cause === "Rejected")
    return " — atendimento interrompido antes de estabelecer mídia (tente Atender novamente sem encerrar)";
  if (inboundNeverAccepted && cause === "Canceled") return " — chamador desligou antes do atendimento";
  return "";
}

// A history entry must never stop the end of a call from being handled.
export function recordHistory(entry: Omit<CallHistoryEntry, "id">): void {
  try {
    addCallHistoryEntry(entry);
  } catch (err) {
    logCallDebug("sip", `histórico não gravado: ${messageOf(err)}`, "warn");
  }
}

export function historyEntry(
  number: string,
  name: string,
  direction: CallHistoryEntry["direction"],
  duration: number,
): Omit<CallHistoryEntry, "id"> {
  const entry: Omit<CallHistoryEntry, "id"> = { number, direction, duration, timestamp: Date.now() };
  if (name !== number) entry.name = name;
  return entry;
}

export function establishedSeconds(establishedAt: number | null, now: number): number {
  return establishedAt === null ? 0 : Math.max(0, Math.floor((now - establishedAt) / 1000));
}

export function emitCallEnded(reason: "caller" | "agent"): void {
  try {
    void emitEvent("attendance:call_ended", { reason }).catch(() => undefined);
  } catch {
    // Outside the shell there is nobody to tell.
  }
}

export function hasAnswerAfterZero(session: CallSession, request: IncomingRequestLike): boolean {
  const source = request ?? ((session as unknown as { _request?: SipRequestLike })._request || null);
  const header = source?.getHeader("Call-Info");
  return !!header && /answer-after\s*=\s*0/i.test(header);
}

export function patchActiveCall(engine: SoftphoneEngine, state: ActiveCall["state"]): void {
  const call = engine.state.activeCall;
  if (call && call.state !== state) engine.set({ activeCall: { ...call, state } });
}

// --- ring tone ----------------------------------------------------------------

// The ring stops unless another session still rings for the user's attention.
export function releaseRing(engine: SoftphoneEngine, done: CallSession | null): void {
  const current = engine.currentSession;
  const currentRings =
    !!current && current !== done && !current.isEnded() && engine.state.activeCall?.state === "ringing_in";
  const waiting = engine.waitingSession;
  const waitingRings = !!waiting && waiting !== done && !waiting.isEnded();
  if (!currentRings && !waitingRings) stopRingtone();
}

// --- hold ---------------------------------------------------------------------

const libraryHeld = (session: CallSession): boolean => session.isOnHold?.().local ?? false;

// Holds or resumes through the library. A request made while a re-INVITE is still under way
// is carried out once it completes (the library would refuse it now). False: refused.
export function setHeld(record: CallRecord, held: boolean): boolean {
  const session = record.session;
  if (record.reoffering || libraryHeld(session) === held) {
    record.wantHeld = held;
    return true;
  }
  const settled = () => {
    record.reoffering = false;
    if (!session.isEnded() && libraryHeld(session) !== record.wantHeld) setHeld(record, record.wantHeld);
  };
  let accepted = false;
  try {
    accepted = held ? session.hold({}, settled) : session.unhold({}, settled);
  } catch (err) {
    logCallDebug("sip", `${held ? "hold" : "unhold"} falhou: ${messageOf(err)}`, "error");
  }
  if (accepted) {
    record.wantHeld = held;
    record.reoffering = true;
  }
  return accepted;
}

// The library's INVITE client transaction, as far as ending it goes.
interface ClientInvite {
  readonly C: { STATUS_CALLING: number; STATUS_PROCEEDING: number; STATUS_TERMINATED: number };
  state: number;
  request: { call_id?: string; to?: { hasParam?(name: string): boolean } };
  ua: { destroyTransaction(transaction: unknown): void };
  B?: ReturnType<typeof setTimeout>;
  D?: ReturnType<typeof setTimeout>;
  M?: ReturnType<typeof setTimeout>;
  stateChanged(state: number): void;
}
type LibrarySession = {
  _ua?: { _transactions?: { ict?: Record<string, ClientInvite> } };
  _request?: { call_id?: string };
};

// A peer that hangs up while answering our re-INVITE may never send its final response, and
// past a provisional one the library's transaction has no timeout of its own: it would keep
// the ended session (peer connection, streams) reachable until the proxy gives up, minutes
// later. With the dialog gone no answer can change anything, so the transaction is closed here.
export function closeOpenReinvites(session: CallSession): void {
  const internal = session as unknown as LibrarySession;
  const table = internal._ua?._transactions?.ict;
  const callId = internal._request?.call_id;
  if (!table || !callId) return;
  for (const transaction of Object.values(table)) {
    const { C, request } = transaction;
    // Only in-dialog INVITEs (To tag) without a final response; the first INVITE is the library's.
    if (request?.call_id !== callId || !request.to?.hasParam?.("tag")) continue;
    if (transaction.state !== C.STATUS_CALLING && transaction.state !== C.STATUS_PROCEEDING) continue;
    clearTimeout(transaction.B);
    clearTimeout(transaction.D);
    clearTimeout(transaction.M);
    transaction.stateChanged(C.STATUS_TERMINATED);
    transaction.ua.destroyTransaction(transaction);
  }
}

function holdBackground(engine: SoftphoneEngine): void {
  for (const session of engine.backgroundSessions) {
    const record = engine.callRecords.get(session);
    if (record && !session.isEnded() && !record.wantHeld) setHeld(record, true);
  }
}

// --- showing a call -------------------------------------------------------------

const gateClosed = (engine: SoftphoneEngine) => engine.latestInputVolume <= MICROPHONE_GATE;

// Moves the shown call out of the way of a new one.
function supersede(engine: SoftphoneEngine, previous: CallSession, holdNow: boolean): void {
  const record = engine.callRecords.get(previous);
  if (record && record.establishedAt !== null) {
    logCallDebug("sip", `chamada com ${record.number} passa para segundo plano`);
    engine.backgroundSessions.push(previous);
    if (holdNow) setHeld(record, true);
    return;
  }
  // Not established: nobody is talking yet, so it is ended rather than kept.
  engine.currentSession = null;
  if (record) record.endedByUser = true;
  logCallDebug("sip", "chamada por estabelecer substituída: terminada");
  try {
    previous.terminate();
  } catch {
    // Already on its way out.
  }
}

function showRecord(engine: SoftphoneEngine, record: CallRecord): void {
  const session = record.session;
  engine.currentSession = session;
  attachRemoteAudio(session, engine.latestOutputVolume, engine.onRemoteAudioBlocked);
  logCallDebug("sip", `chamada com ${record.number} volta ao ecrã${record.wantHeld ? " (em espera)" : ""}`);
  engine.set({
    activeCall: {
      direction: record.direction,
      remoteNumber: record.number,
      remoteName: record.name,
      startedAt: record.startedAt,
      state: record.wantHeld ? "on_hold" : "active",
    },
    isOnHold: record.wantHeld,
    isMuted: !!session.isMuted?.().audio || gateClosed(engine),
  });
}

function restoreBackground(engine: SoftphoneEngine): void {
  while (engine.backgroundSessions.length > 0) {
    const session = engine.backgroundSessions.pop()!;
    const record = engine.callRecords.get(session);
    if (record && !session.isEnded()) {
      showRecord(engine, record);
      return;
    }
  }
}

// Runs when the shown call ends: it clears only what belongs to that call.
export function endCleanup(engine: SoftphoneEngine, session: CallSession): void {
  releaseRing(engine, session);
  setCurrentPeerConnection(null);
  stopRemoteAudio();
  engine.set({ activeCall: null, consultCall: null, isMuted: false, isOnHold: false, audioNeedsUnlock: false });
  if (engine.currentSession === session) engine.currentSession = null;
  // Cleared first, so the consultation's own end handler sees it is no longer the consultation.
  const consult = engine.consultSession;
  engine.consultSession = null;
  engine.transferCompleting = false;
  if (consult && consult !== session && !consult.isEnded()) {
    try {
      consult.terminate();
    } catch {
      // Already on its way out.
    }
  }
  restoreBackground(engine);
}

function onSessionEnd(
  engine: SoftphoneEngine,
  record: CallRecord,
  kind: "failed" | "ended",
  event: { cause?: string; originator?: string } | undefined,
): void {
  const { session, number, name, direction } = record;
  const wasCurrent = engine.currentSession === session;
  record.reoffering = false;
  try {
    closeOpenReinvites(session);
  } catch (err) {
    logCallDebug("sip", `re-INVITE pendente não fechado: ${messageOf(err)}`, "warn");
  }
  engine.callRecords.delete(session);
  const index = engine.backgroundSessions.indexOf(session);
  if (index >= 0) engine.backgroundSessions.splice(index, 1);
  const neverAccepted = direction === "inbound" && record.establishedAt === null;

  if (kind === "failed") {
    const cause = event?.cause || "desconhecido";
    if (neverAccepted) recordHistory(historyEntry(number, name, "missed", 0));
    const hint = failureHint(cause, neverAccepted);
    logCallDebug("sip", `sessão failed: ${cause}${hint}`, "error");
    if (!wasCurrent) return;
    endCleanup(engine, session);
    if (!record.endedByUser) engine.set({ sipError: `Chamada falhou: ${cause}${hint}` });
    return;
  }

  logCallDebug("sip", `sessão ended originator=${event?.originator ?? "?"}`);
  if (!neverAccepted) recordHistory(historyEntry(number, name, direction, establishedSeconds(record.establishedAt, Date.now())));
  if (!wasCurrent) return;
  endCleanup(engine, session);
  emitCallEnded(event?.originator === "remote" ? "caller" : "agent");
}

export function attachCallSession(
  engine: SoftphoneEngine,
  session: CallSession,
  direction: ActiveCall["direction"],
  number: string,
  name: string,
): void {
  const previous = engine.currentSession;
  const superseding = !!previous && previous !== session && !previous.isEnded();
  if (superseding) supersede(engine, previous, direction === "outbound");

  const record: CallRecord = {
    session,
    direction,
    number,
    name,
    startedAt: new Date(),
    establishedAt: null,
    endedByUser: false,
    wantHeld: false,
    reoffering: false,
  };
  engine.callRecords.set(session, record);
  engine.currentSession = session;
  attachRemoteAudio(session, engine.latestOutputVolume, engine.onRemoteAudioBlocked);
  const shown = () => engine.currentSession === session;

  if (direction === "outbound") {
    session.on("progress", (event: { response?: { status_code?: number } }) => {
      logCallDebug("sip", `progress SIP ${event?.response?.status_code ?? "?"}`);
      if (shown()) patchActiveCall(engine, "ringing_out");
    });
  }
  session.on("accepted", () => {
    if (record.establishedAt === null) record.establishedAt = Date.now();
    logCallDebug("sip", "sessão accepted (200 OK)");
    if (!shown()) return;
    patchActiveCall(engine, "active");
    applyMicrophoneGate(session, engine.latestInputVolume);
    const pc = session.connection;
    const tracks = pc
      ? pc
          .getReceivers()
          .map((r) => r.track)
          .filter((t): t is MediaStreamTrack => !!t && t.kind === "audio")
      : [];
    if (tracks.length > 0) playRemoteStream(new MediaStream(tracks), engine.latestOutputVolume, engine.onRemoteAudioBlocked);
  });
  session.on("failed", (event: { cause?: string }) => onSessionEnd(engine, record, "failed", event));
  session.on("ended", (event: { originator?: string }) => onSessionEnd(engine, record, "ended", event));
  session.on("confirmed", () => {
    logCallDebug("sip", "sessão confirmed (ACK)");
    if (shown()) patchActiveCall(engine, "active");
  });

  engine.set({
    sipError: null,
    activeCall: {
      direction,
      remoteNumber: number,
      remoteName: name,
      startedAt: record.startedAt,
      state: direction === "inbound" ? "ringing_in" : "ringing_out",
    },
    // The flags describe the call on screen, not the one it displaced.
    ...(superseding ? { isOnHold: false, isMuted: gateClosed(engine) } : {}),
  });
}

// --- incoming and outbound ---------------------------------------------------------

export function handleIncomingSession(engine: SoftphoneEngine, session: CallSession, request: IncomingRequestLike): void {
  const { number, name } = remoteParty(session);
  const byHeader = hasAnswerAfterZero(session, request);
  const bySetting = engine.autoAnswerEnabled;
  if (engine.currentSession && engine.callWaitingEnabled) {
    transfers.offerWaitingCall(engine, session, number, name);
    return;
  }
  attachCallSession(engine, session, "inbound", number, name);
  if (bySetting || byHeader) {
    logCallDebug("sip", `auto-answer (${bySetting ? "setting" : "call-info"}): atendendo chamada recebida`);
    engine.primeAudioOutput();
    queueMicrotask(() => {
      if (engine.currentSession !== session || session.isEnded()) return;
      void answerSession(engine, session, engine.ice).then((error) => {
        if (error) engine.set({ sipError: error });
      });
    });
    return;
  }
  engine.primeAudioOutput();
  startRingtone(engine.ringtoneType);
  void incomingCallNotifier.notifyIncomingCall(name, number).catch(() => undefined);
}

export async function answerSession(engine: SoftphoneEngine, session: CallSession, ice: IceConfig): Promise<string | null> {
  if (session.isEnded()) return "Chamada já encerrada.";
  if (session.isEstablished()) return null;
  const micError = await engine.deps.probeMicrophone();
  if (micError) return micError;
  // Whoever waits in the background is held before the user starts talking to someone else.
  if (engine.currentSession === session) holdBackground(engine);
  const disarm = armAnswerIceReady(session);
  try {
    session.answer(buildCallOptions(ice));
  } catch (err) {
    disarm();
    const message = messageOf(err);
    logCallDebug("sip", `answer() falhou: ${message}`, "error");
    return `Não foi possível atender: ${message}`;
  }
  return null;
}

export async function answer(engine: SoftphoneEngine): Promise<void> {
  const session = engine.currentSession;
  if (!session) {
    logCallDebug("sip", "answer: sem sessão activa", "error");
    return;
  }
  releaseRing(engine, session);
  engine.primeAudioOutput();
  logCallDebug("sip", `answer inbound status=${session.status} dir=${session.direction}`);
  const error = await answerSession(engine, session, engine.ice);
  if (error) engine.set({ sipError: error });
}

export function call(engine: SoftphoneEngine, number: string): void {
  engine.primeAudioOutput();
  const ua = engine.ua;
  if (!ua || engine.state.registerState !== "registered") return;
  if (!engine.realm) {
    engine.set({ sipError: "Realm SIP indisponível" });
    return;
  }
  logCallDebug("sip", `call → ${number}@${engine.realm}`);
  let session: CallSession;
  try {
    session = ua.call(`sip:${number}@${engine.realm}`, buildCallOptions(engine.ice));
  } catch (err) {
    logCallDebug("sip", `call falhou: ${messageOf(err)}`, "error");
    return;
  }
  attachCallSession(engine, session, "outbound", number, number);
}

// --- ending ----------------------------------------------------------------------

function terminateByUser(engine: SoftphoneEngine, session: CallSession): void {
  const record = engine.callRecords.get(session);
  if (record) record.endedByUser = true;
  try {
    session.terminate();
  } catch (err) {
    logCallDebug("sip", `terminate falhou: ${messageOf(err)}`, "warn");
  }
}

export function hangup(engine: SoftphoneEngine): void {
  if (engine.consultSession && !engine.consultSession.isEnded()) {
    transfers.hangupConsultation(engine);
    return;
  }
  const session = engine.currentSession;
  releaseRing(engine, session);
  if (!session) {
    stopRemoteAudio();
    engine.set({ activeCall: null, isMuted: false, isOnHold: false, audioNeedsUnlock: false });
    return;
  }
  terminateByUser(engine, session);
  // The library ends the session synchronously; when it could not, clear it here.
  if (engine.currentSession === session) {
    engine.callRecords.delete(session);
    endCleanup(engine, session);
  }
}

export function onHangupRequested(engine: SoftphoneEngine): void {
  const session = engine.currentSession;
  if (!session || session.isEnded()) return;
  terminateByUser(engine, session);
}

// --- in call ----------------------------------------------------------------------

export function toggleMute(engine: SoftphoneEngine): void {
  const session = engine.currentSession;
  if (!session) return;
  if (engine.state.isMuted) {
    session.unmute({ audio: true });
    if (engine.latestInputVolume <= MICROPHONE_GATE) {
      engine.latestInputVolume = 0.8;
      storeVolume(INPUT_VOLUME_KEY, 0.8);
      applyMicrophoneGate(session, 0.8);
      engine.set({ inputVolume: 0.8 });
    }
  } else {
    session.mute({ audio: true });
  }
  engine.set({ isMuted: !engine.state.isMuted });
}

export function toggleHold(engine: SoftphoneEngine): void {
  const session = engine.currentSession;
  if (!session || (engine.consultSession && !engine.consultSession.isEnded())) return;
  const record = engine.callRecords.get(session);
  if (!record) return;
  const hold = !engine.state.isOnHold;
  if (!setHeld(record, hold)) {
    logCallDebug("sip", `${hold ? "hold" : "unhold"} recusado: a chamada não pode ser renegociada agora`, "warn");
    return;
  }
  patchActiveCall(engine, hold ? "on_hold" : "active");
  engine.set({ isOnHold: hold });
}

export function sendDtmf(engine: SoftphoneEngine, tone: string): void {
  const session = engine.currentSession;
  if (!session) return;
  try {
    session.sendDTMF(tone, { duration: DTMF_DURATION_MS, transportType: "INFO" });
  } catch {
    // The library refuses tones outside an established or early dialog; nothing is shown.
  }
}
