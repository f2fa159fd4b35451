// The call on screen: how a session becomes it, incoming and outbound calls, answer,
// hang-up, mute, hold, DTMF, and what happens when a call ends.
//
// One call is shown at a time. A live call that another one displaces is never dropped:
// an established one waits in the background (held once the new call is placed or
// answered) and comes back on screen when the shown call ends; one still ringing is ended.
// Every change of a call's role goes through the engine, seen here as a CallHost.
import { logCallDebug } from "../lib/callDebug";
import { armAnswerIceReady, buildAnswerOptions, buildCallOptions } from "./callOptions";
import { applyMicrophoneGate, attachRemoteAudio, MICROPHONE_GATE, playSessionAudio } from "./callMedia";
import type { IceConfig } from "./iceConfig";
import { closeOpenReinvites, initialRequest } from "./jssipInternals";
import type { ActiveCall, CallEnd, CallHost, CallRecord, CallSession, SipRequestLike } from "./types";

export type IncomingRequestLike = SipRequestLike | null | undefined;

export const DTMF_DURATION_MS = 100;

// The microphone level a mute toggle restores when the level had closed the gate.
const UNMUTED_LEVEL = 0.8;

export const NO_NETWORK_TEXT = "Sem rede: nenhum endereço local para a chamada.";

export type { CallRecord } from "./types";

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

export function hasAnswerAfterZero(session: CallSession, request: IncomingRequestLike): boolean {
  const source = request ?? initialRequest(session);
  const header = source?.getHeader("Call-Info");
  return !!header && /answer-after\s*=\s*0/i.test(header);
}

// --- ring tone ----------------------------------------------------------------

// The ring stops unless another call still rings for the user's attention.
export function releaseRing(engine: CallHost, done: CallSession | null): void {
  const shown = engine.shown();
  const shownRings = !!shown && shown.session !== done && !shown.session.isEnded() && shown.state === "ringing_in";
  const waiting = engine.waiting();
  const waitingRings = !!waiting && waiting.session !== done && !waiting.session.isEnded();
  if (!shownRings && !waitingRings) engine.ringtone.stop();
}

// --- hold ---------------------------------------------------------------------

const libraryHeld = (session: CallSession): boolean => session.isOnHold?.().local ?? false;

// Holds or resumes through the library. A request made while a re-INVITE is still under way
// is carried out once it completes (the library would refuse it now). False: refused.
export function setHeld(record: CallRecord, held: boolean): boolean {
  const session = record.session;
  if (record.reoffering || libraryHeld(session) === held) {
    record.wantHeld = held;
    if (held) record.activeSince = null;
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
  // A held call stops talking: its time starts again from 00:00 when it resumes.
  if (record.wantHeld) record.activeSince = null;
  return accepted;
}

// A call leaving the speaker is held, and so is its consultation leg: the consulted party
// must not hear the next conversation.
export function holdAway(engine: CallHost, record: CallRecord): void {
  if (!record.session.isEnded() && !record.wantHeld) setHeld(record, true);
  const consult = engine.consultationOf(record);
  if (consult && !consult.session.isEnded() && consult.establishedAt !== null && !consult.wantHeld) {
    logCallDebug("sip", `consulta com ${consult.consultTarget} posta em espera`);
    setHeld(consult, true);
  }
}

function holdBackground(engine: CallHost): void {
  for (const record of engine.background()) holdAway(engine, record);
}

// --- showing a call -------------------------------------------------------------

const gateClosed = (engine: CallHost) => engine.latestInputVolume <= MICROPHONE_GATE;

// Moves the shown call out of the way of a new one (called by the engine as it admits it).
export function supersede(engine: CallHost, previous: CallRecord, holdNow: boolean): void {
  if (previous.establishedAt !== null && !previous.session.isEnded()) {
    logCallDebug("sip", `chamada com ${previous.number} passa para segundo plano`);
    engine.moveToBackground(previous);
    if (holdNow) holdBackground(engine);
    return;
  }
  // Not established: nobody is talking yet, so it is ended rather than kept.
  previous.endedByUser = true;
  logCallDebug("sip", "chamada por estabelecer substituída: terminada");
  try {
    previous.session.terminate();
  } catch {
    // Already on its way out.
  }
  engine.drop(previous);
  // A call it had displaced may still be on the line: an outbound call holds it now.
  if (holdNow) holdBackground(engine);
}

// A call comes (back) on screen: its audio, its microphone and, when it had a consultation
// the user was talking to, that conversation.
function takeSpeaker(engine: CallHost, record: CallRecord): void {
  engine.output.stop();
  const consult = engine.consultationOf(record);
  if (consult && consult.consultState === "active" && !consult.session.isEnded()) {
    setHeld(consult, false);
    applyMicrophoneGate(consult.session, engine.latestInputVolume);
    playSessionAudio(consult.session, engine.audio);
    return;
  }
  playSessionAudio(record.session, engine.audio);
}

// Runs when the shown call ends: it clears only what belongs to that call.
function endCleanup(engine: CallHost, record: CallRecord): void {
  releaseRing(engine, record.session);
  // An incoming call that ends unanswered hands the screen back to the call it displaced, which
  // the user has been hearing all along: its audio goes on without a break.
  const heard = engine.stillHeard();
  const next = engine.restoreBackground();
  if (!next || next !== heard) {
    engine.audio.setPeerConnection(null);
    engine.silenceOutput();
  }
  if (next) {
    logCallDebug("sip", `chamada com ${next.number} volta ao ecrã${next.wantHeld ? " (em espera)" : ""}`);
    engine.patchCall(next, { state: next.wantHeld ? "on_hold" : "active", muted: !!next.session.isMuted?.().audio });
    if (next !== heard) takeSpeaker(engine, next);
  }
}

// Its consultation goes with a call that ends; marked first, so its own end is not taken as a failure.
function endConsultationOf(engine: CallHost, record: CallRecord): void {
  const consult = engine.consultationOf(record);
  if (!consult) return;
  if (!consult.session.isEnded()) {
    try {
      consult.session.terminate();
    } catch {
      // Already on its way out.
    }
  }
  engine.drop(consult);
}

function onSessionEnd(
  engine: CallHost,
  record: CallRecord,
  kind: "failed" | "ended",
  event: { cause?: string; originator?: string } | undefined,
): void {
  const { session } = record;
  record.reoffering = false;
  try {
    closeOpenReinvites(session);
  } catch (err) {
    logCallDebug("sip", `re-INVITE pendente não fechado: ${messageOf(err)}`, "warn");
  }
  if (engine.get(record.id) !== record) return;
  const wasShown = record.role === "shown";
  const neverAccepted = record.direction === "inbound" && record.establishedAt === null;
  const cause = event?.cause || "desconhecido";
  const end: CallEnd = {
    kind,
    cause: event?.cause ?? null,
    originator: event?.originator === "remote" ? "remote" : event?.originator === "system" ? "system" : "local",
    seconds: engine.talkSeconds(record),
  };
  if (kind === "failed") logCallDebug("sip", `sessão failed: ${cause}${failureHint(cause, neverAccepted)}`, "error");
  else logCallDebug("sip", `sessão ended originator=${event?.originator ?? "?"}`);
  engine.removeCall(record, end);
  endConsultationOf(engine, record);
  if (!wasShown) return;
  // Ended to make way for another call, which takes the screen and the speaker itself: nothing
  // in the background comes back.
  if (record.endedByUser) {
    releaseRing(engine, session);
    if (!engine.stillHeard()) engine.audio.setPeerConnection(null);
    return;
  }
  endCleanup(engine, record);
  if (kind === "failed") {
    engine.reportError(record.failureText ?? `Chamada falhou: ${cause}${failureHint(cause, neverAccepted)}`);
  }
}

export function attachCallSession(
  engine: CallHost,
  session: CallSession,
  direction: ActiveCall["direction"],
  number: string,
  name: string,
  alerting = false,
): CallRecord {
  const record = engine.admitCall(session, "shown", { direction, number, name, alerting });
  if (!engine.stillHeard()) engine.output.stop();
  wireCallSession(engine, record);
  engine.reportError(null);
  return record;
}

// The session's events, for its whole life, whatever its role.
export function wireCallSession(engine: CallHost, record: CallRecord): void {
  const session = record.session;
  attachRemoteAudio(session, engine.audio);
  const shown = () => record.role === "shown";
  if (record.direction === "outbound") {
    session.on("progress", (event: { response?: { status_code?: number } }) => {
      logCallDebug("sip", `progress SIP ${event?.response?.status_code ?? "?"}`);
      if (record.state === "ringing_out" || record.state === "ringing_in") engine.patchCall(record, { state: "ringing_out" });
    });
  }
  session.on("accepted", () => {
    if (record.establishedAt === null) record.establishedAt = Date.now();
    logCallDebug("sip", "sessão accepted (200 OK)");
    if (record.state === "ringing_in" || record.state === "ringing_out") engine.patchCall(record, { state: "active" });
    if (!shown()) return;
    applyMicrophoneGate(session, engine.latestInputVolume);
    playSessionAudio(session, engine.audio);
  });
  session.on("failed", (event: { cause?: string }) => onSessionEnd(engine, record, "failed", event));
  session.on("ended", (event: { originator?: string }) => onSessionEnd(engine, record, "ended", event));
  session.on("confirmed", () => {
    logCallDebug("sip", "sessão confirmed (ACK)");
    if (record.state === "ringing_in" || record.state === "ringing_out") engine.patchCall(record, { state: "active" });
  });
}

// --- incoming and outbound ---------------------------------------------------------

export function handleIncomingSession(engine: CallHost, session: CallSession, request: IncomingRequestLike): void {
  const { number, name } = remoteParty(session);
  const byHeader = hasAnswerAfterZero(session, request);
  const bySetting = engine.autoAnswerEnabled;
  if (engine.shown() && engine.callWaitingEnabled) {
    engine.offerWaitingCall(session, number, name);
    return;
  }
  const auto = bySetting || byHeader;
  const record = attachCallSession(engine, session, "inbound", number, name, !auto);
  if (auto) {
    logCallDebug("sip", `auto-answer (${bySetting ? "setting" : "call-info"}): atendendo chamada recebida`);
    engine.primeAudioOutput();
    queueMicrotask(() => {
      if (record.role !== "shown" || session.isEnded()) return;
      void answerSession(engine, record, engine.ice).then((error) => {
        if (error) engine.reportError(error);
      });
    });
    return;
  }
  engine.primeAudioOutput();
  engine.ringtone.start(engine.ringtoneType);
}

// Answers once: a second press, or a press during the automatic answer, finds the answer
// already under way and leaves it alone.
export async function answerSession(engine: CallHost, record: CallRecord, ice: IceConfig): Promise<string | null> {
  const session = record.session;
  if (session.isEnded()) return "Chamada já encerrada.";
  if (session.isEstablished() || record.answering) return null;
  const heard = record.role === "shown" ? engine.stillHeard() : undefined;
  // The calls on screen or behind it now: one that comes back when this one ends is no stranger.
  const earlier = new Set<CallRecord>([record, ...engine.background()]);
  record.answering = true;
  let micError: string | null;
  try {
    micError = await engine.deps.probeMicrophone();
  } catch (err) {
    micError = `Não foi possível atender: ${messageOf(err)}`;
  }
  if (micError) {
    record.answering = false;
    return micError;
  }
  // The caller gave up during the probe: the library refuses the answer, and its refusal says
  // so, unless a new call has taken the screen meanwhile. Nothing else is touched.
  const gone = session.isEnded();
  if (gone) {
    const now = engine.shown();
    if (now && !earlier.has(now)) {
      record.answering = false;
      logCallDebug("sip", "answer: o chamador desligou durante a verificação do microfone");
      return null;
    }
  } else if (record.role === "shown") {
    // Whoever waits in the background is held, and no longer heard, before the user starts
    // talking to someone else.
    holdBackground(engine);
    if (heard) engine.output.stop();
  }
  const disarm = gone ? () => undefined : armAnswerIceReady(session, () => endWithoutNetwork(engine, record));
  try {
    session.answer(buildAnswerOptions(ice));
  } catch (err) {
    disarm();
    record.answering = false;
    const message = messageOf(err);
    logCallDebug("sip", `answer() falhou: ${message}`, "error");
    return `Não foi possível atender: ${message}`;
  }
  return null;
}

export async function answer(engine: CallHost): Promise<void> {
  const record = engine.shown();
  if (!record) {
    logCallDebug("sip", "answer: sem sessão activa", "error");
    return;
  }
  const session = record.session;
  releaseRing(engine, session);
  engine.primeAudioOutput();
  logCallDebug("sip", `answer inbound status=${session.status} dir=${session.direction}`);
  const error = await answerSession(engine, record, engine.ice);
  if (error) engine.reportError(error);
}

export function call(engine: CallHost, number: string): void {
  engine.primeAudioOutput();
  const ua = engine.ua;
  if (!ua || engine.state.registerState !== "registered") return;
  if (!engine.realm) {
    engine.reportError("Realm SIP indisponível");
    return;
  }
  logCallDebug("sip", `call → ${number}@${engine.realm}`);
  let session: CallSession;
  let record: CallRecord | null = null;
  try {
    session = ua.call(
      `sip:${number}@${engine.realm}`,
      buildCallOptions(engine.ice, () => {
        if (record) endWithoutNetwork(engine, record);
      }),
    );
  } catch (err) {
    logCallDebug("sip", `call falhou: ${messageOf(err)}`, "error");
    return;
  }
  record = attachCallSession(engine, session, "outbound", number, number);
}

// No local address for the media: the attempt ends the way any unanswered call ends (history,
// clean-up), with a text that says why.
export function endWithoutNetwork(engine: CallHost, record: CallRecord): void {
  if (engine.get(record.id) !== record || record.session.isEnded()) return;
  logCallDebug("sip", "sem rede: a chamada termina sem endereço local para a mídia", "error");
  record.failureText = NO_NETWORK_TEXT;
  try {
    record.session.terminate();
  } catch (err) {
    logCallDebug("sip", `terminate falhou: ${messageOf(err)}`, "warn");
  }
}

// --- ending ----------------------------------------------------------------------

// A call the user declines or cancels while it rings still ends with its failure text
// ("Chamada falhou: Rejected …", "Chamada falhou: Canceled"): it says what happened to the call.
function terminateByUser(record: CallRecord): void {
  try {
    record.session.terminate();
  } catch (err) {
    logCallDebug("sip", `terminate falhou: ${messageOf(err)}`, "warn");
  }
}

// Ends the call on screen, or, during its consultation, only the consultation.
export function hangup(engine: CallHost): void {
  const record = engine.shown();
  const consult = record ? engine.consultationOf(record) : undefined;
  if (consult && !consult.session.isEnded()) {
    engine.hangupConsultation(consult);
    return;
  }
  releaseRing(engine, record?.session ?? null);
  if (!record) {
    engine.silenceOutput();
    return;
  }
  terminateByUser(record);
  // The library ends the session synchronously; when it could not, let it go here.
  if (engine.drop(record)) {
    endConsultationOf(engine, record);
    endCleanup(engine, record);
  }
}

export function onHangupRequested(engine: CallHost, id?: string): void {
  const record = id === undefined ? engine.shown() : engine.get(id);
  if (!record || record.session.isEnded()) return;
  terminateByUser(record);
}

// --- in call ----------------------------------------------------------------------

export function toggleMute(engine: CallHost): void {
  const record = engine.shown();
  if (!record) return;
  const session = record.session;
  if (engine.state.isMuted) {
    session.unmute({ audio: true });
    engine.patchCall(record, { muted: false });
    if (gateClosed(engine)) engine.setInputVolume(UNMUTED_LEVEL);
  } else {
    session.mute({ audio: true });
    engine.patchCall(record, { muted: true });
  }
}

export function toggleHold(engine: CallHost): void {
  const record = engine.shown();
  if (!record) return;
  const consult = engine.consultationOf(record);
  if (consult && !consult.session.isEnded()) return;
  const hold = record.state !== "on_hold";
  if (!setHeld(record, hold)) {
    logCallDebug("sip", `${hold ? "hold" : "unhold"} recusado: a chamada não pode ser renegociada agora`, "warn");
    return;
  }
  engine.patchCall(record, { state: hold ? "on_hold" : "active" });
}

export function sendDtmf(engine: CallHost, tone: string): void {
  const session = engine.currentSession;
  if (!session) return;
  try {
    session.sendDTMF(tone, { duration: DTMF_DURATION_MS, transportType: "INFO" });
  } catch {
    // The library refuses tones outside an established or early dialog; nothing is shown.
  }
}
