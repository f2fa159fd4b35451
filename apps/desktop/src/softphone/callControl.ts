// The current call: how a session becomes it, incoming and outbound calls, answer,
// hang-up, mute, hold, DTMF, and what happens when it ends.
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

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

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

export function emitCallEnded(reason: "caller" | "agent"): void {
  try {
    void emitEvent("attendance:call_ended", { reason }).catch(() => undefined);
  } catch {
    // Outside the shell there is nobody to tell.
  }
}

function patchActiveCall(engine: SoftphoneEngine, state: ActiveCall["state"]): void {
  const call = engine.state.activeCall;
  if (call && call.state !== state) engine.set({ activeCall: { ...call, state } });
}

export function endCleanup(engine: SoftphoneEngine, session: CallSession): void {
  stopRingtone();
  setCurrentPeerConnection(null);
  stopRemoteAudio();
  engine.set({ activeCall: null, consultCall: null, isMuted: false, isOnHold: false, audioNeedsUnlock: false });
  if (engine.currentSession === session) engine.currentSession = null;
  const consult = engine.consultSession;
  if (consult && consult !== session && !consult.isEnded()) {
    try {
      consult.terminate();
    } catch {
      // Already on its way out.
    }
  }
  engine.consultSession = null;
  engine.transferCompleting = false;
}

export function attachCallSession(
  engine: SoftphoneEngine,
  session: CallSession,
  direction: ActiveCall["direction"],
  number: string,
  name: string,
): void {
  engine.currentSession = session;
  attachRemoteAudio(session, engine.latestOutputVolume, engine.onRemoteAudioBlocked);
  let accepted = false;
  const inboundNeverAccepted = () => direction === "inbound" && !accepted;

  if (direction === "outbound") {
    session.on("progress", (event: { response?: { status_code?: number } }) => {
      logCallDebug("sip", `progress SIP ${event?.response?.status_code ?? "?"}`);
      patchActiveCall(engine, "ringing_out");
    });
  }
  session.on("accepted", () => {
    accepted = true;
    logCallDebug("sip", "sessão accepted (200 OK)");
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
  session.on("failed", (event: { cause?: string }) => {
    const cause = event?.cause || "desconhecido";
    const neverAccepted = inboundNeverAccepted();
    if (neverAccepted) recordHistory(historyEntry(number, name, "missed", 0));
    const hint = failureHint(cause, neverAccepted);
    logCallDebug("sip", `sessão failed: ${cause}${hint}`, "error");
    endCleanup(engine, session);
    engine.set({ sipError: `Chamada falhou: ${cause}${hint}` });
  });
  session.on("ended", (event: { originator?: string }) => {
    logCallDebug("sip", `sessão ended originator=${event?.originator ?? "?"}`);
    if (!inboundNeverAccepted()) recordHistory(historyEntry(number, name, direction, engine.state.callSeconds));
    endCleanup(engine, session);
    emitCallEnded(event?.originator === "remote" ? "caller" : "agent");
  });
  session.on("confirmed", () => {
    logCallDebug("sip", "sessão confirmed (ACK)");
    patchActiveCall(engine, "active");
  });

  engine.set({
    sipError: null,
    activeCall: {
      direction,
      remoteNumber: number,
      remoteName: name,
      startedAt: new Date(),
      state: direction === "inbound" ? "ringing_in" : "ringing_out",
    },
  });
}

export function hasAnswerAfterZero(session: CallSession, request: IncomingRequestLike): boolean {
  const source = request ?? ((session as unknown as { _request?: SipRequestLike })._request || null);
  const header = source?.getHeader("Call-Info");
  return !!header && /answer-after\s*=\s*0/i.test(header);
}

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
  stopRingtone();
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
  const session = ua.call(`sip:${number}@${engine.realm}`, buildCallOptions(engine.ice));
  attachCallSession(engine, session, "outbound", number, number);
}

export function hangup(engine: SoftphoneEngine): void {
  if (engine.consultSession && !engine.consultSession.isEnded()) {
    transfers.hangupConsultation(engine);
    return;
  }
  stopRingtone();
  const session = engine.currentSession;
  if (session) {
    try {
      session.terminate();
    } catch (err) {
      logCallDebug("sip", `terminate falhou: ${messageOf(err)}`, "warn");
    }
  }
  engine.currentSession = null;
  stopRemoteAudio();
  engine.set({ activeCall: null, isMuted: false, isOnHold: false, audioNeedsUnlock: false });
}

export function onHangupRequested(engine: SoftphoneEngine): void {
  const session = engine.currentSession;
  if (!session || session.isEnded()) return;
  try {
    session.terminate();
  } catch {
    // Ended meanwhile.
  }
}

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
  if (engine.state.isOnHold) {
    session.unhold();
    patchActiveCall(engine, "active");
  } else {
    session.hold();
    patchActiveCall(engine, "on_hold");
  }
  engine.set({ isOnHold: !engine.state.isOnHold });
}

export function sendDtmf(engine: SoftphoneEngine, tone: string): void {
  const session = engine.currentSession;
  if (!session) return;
  try {
    session.sendDTMF(tone);
  } catch {
    // The library refuses tones outside an established or early dialog; nothing is shown.
  }
}
