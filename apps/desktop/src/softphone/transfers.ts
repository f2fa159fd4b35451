// The waiting second call, and the blind and attended transfers. The PBX does the
// transfers; the engine only signals them with REFER.
import { logCallDebug } from "../lib/callDebug";
import { buildCallOptions } from "./callOptions";
import { applyMicrophoneGate, attachRemoteAudio } from "./callMedia";
import {
  answerSession,
  attachCallSession,
  historyEntry,
  messageOf,
  patchActiveCall,
  recordHistory,
  releaseRing,
  remoteParty,
  setHeld,
} from "./callControl";
import type { SoftphoneEngine } from "./engine";
import { incomingCallNotifier } from "./incomingCallNotifier";
import { startRingtone, stopRingtone } from "./ringtone";
import type { CallSession } from "./types";

export const TEXTS = {
  blindRefused: "Transferência cega recusada pelo PBX.",
  blindFailed: "Transferência cega falhou.",
  noConsultation: "Não há consulta activa para completar a transferência.",
  waitForAnswer: "Aguarde o destino atender antes de completar.",
  attendedRefused: "O PBX recusou a transferência (REFER).",
  attendedFailed: "Transferência atendida falhou.",
} as const;

export const consultFailedText = (target: string, cause: string | undefined): string =>
  `Consulta ao ${target} falhou: ${cause || "destino indisponível"}`;

// Consultations the user ended: their end is not a failure to show.
const cancelledByUser = new WeakSet<CallSession>();

// --- waiting call ------------------------------------------------------------

export function offerWaitingCall(engine: SoftphoneEngine, session: CallSession, number: string, name: string): void {
  const earlier = engine.waitingSession;
  if (earlier && !earlier.isEnded()) {
    // One waiting call at a time; a further one would otherwise ring on with no control.
    logCallDebug("sip", `terceira chamada de ${number} recusada (486): já há uma chamada em espera`, "warn");
    recordHistory(historyEntry(number, name, "missed", 0));
    try {
      session.terminate({ status_code: 486, reason_phrase: "Busy Here" });
    } catch {
      // Already gone.
    }
    return;
  }
  engine.waitingSession = session;
  engine.set({
    pendingIncomingCall: { direction: "inbound", remoteNumber: number, remoteName: name, startedAt: new Date(), state: "ringing_in" },
  });
  const stillWaiting = () => engine.waitingSession === session;
  session.on("failed", () => {
    if (!stillWaiting()) return;
    engine.waitingSession = null;
    engine.set({ pendingIncomingCall: null });
    releaseRing(engine, session);
    recordHistory(historyEntry(number, name, "missed", 0));
  });
  session.on("ended", () => {
    if (!stillWaiting()) return;
    engine.waitingSession = null;
    engine.set({ pendingIncomingCall: null });
    releaseRing(engine, session);
  });
  engine.primeAudioOutput();
  startRingtone(engine.ringtoneType);
  void incomingCallNotifier.notifyIncomingCall(name, number).catch(() => undefined);
}

export function acceptWaitingCall(engine: SoftphoneEngine): void {
  const session = engine.waitingSession;
  if (!session) return;
  stopRingtone();
  engine.primeAudioOutput();
  const current = engine.currentSession;
  const record = current ? engine.callRecords.get(current) : undefined;
  // The first call is held, and stays reachable in the background once the new one is shown.
  if (record && !current!.isEnded()) setHeld(record, true);
  engine.waitingSession = null;
  engine.set({ pendingIncomingCall: null });
  const { number, name } = remoteParty(session);
  attachCallSession(engine, session, "inbound", number, name);
  void answerSession(engine, session, engine.ice).then((error) => {
    if (error) engine.set({ sipError: error });
  });
}

export function rejectWaitingCall(engine: SoftphoneEngine): void {
  const session = engine.waitingSession;
  releaseRing(engine, session);
  if (session) {
    try {
      session.terminate();
    } catch {
      // Already gone.
    }
  }
  engine.waitingSession = null;
  engine.set({ pendingIncomingCall: null });
}

// --- blind transfer -----------------------------------------------------------------

export function transfer(engine: SoftphoneEngine, target: string): void {
  const session = engine.currentSession;
  if (!session || !engine.realm) return;
  const uri = `sip:${target}@${engine.realm}`;
  logCallDebug("sip", `REFER cego → ${uri}`);
  try {
    session.refer(uri, {
      eventHandlers: {
        requestSucceeded: () => logCallDebug("sip", "REFER cego aceite pelo PBX"),
        requestFailed: () => {
          engine.set({ sipError: TEXTS.blindRefused });
          logCallDebug("sip", "REFER cego recusado", "error");
        },
        failed: () => {
          engine.set({ sipError: TEXTS.blindFailed });
          logCallDebug("sip", "REFER cego falhou", "error");
        },
      },
    });
  } catch (err) {
    logCallDebug("sip", `REFER cego não enviado: ${messageOf(err)}`, "error");
  }
}

// --- attended transfer ------------------------------------------------------------------

export function restoreHeldCall(engine: SoftphoneEngine): void {
  engine.consultSession = null;
  engine.transferCompleting = false;
  engine.set({ consultCall: null });
  const session = engine.currentSession;
  if (!session || session.isEnded()) return;
  attachRemoteAudio(session, engine.latestOutputVolume, engine.onRemoteAudioBlocked);
  const record = engine.callRecords.get(session);
  if (record) setHeld(record, false);
  patchActiveCall(engine, "active");
  engine.set({ isOnHold: false });
}

export function startAttendedTransfer(engine: SoftphoneEngine, rawTarget: string): void {
  const target = rawTarget.trim();
  const session = engine.currentSession;
  const ua = engine.ua;
  if (!session || !ua || !engine.realm || !target) return;
  if (engine.consultSession && !engine.consultSession.isEnded()) {
    logCallDebug("sip", "consulta já em curso", "warn");
    return;
  }
  engine.transferCompleting = false;
  const record = engine.callRecords.get(session);
  if (record) setHeld(record, true);
  patchActiveCall(engine, "on_hold");
  engine.set({ isOnHold: true, sipError: null });

  const uri = `sip:${target}@${engine.realm}`;
  logCallDebug("sip", `consulta atendida → ${uri}`);
  let consult: CallSession;
  try {
    consult = ua.call(uri, buildCallOptions(engine.ice));
  } catch (err) {
    logCallDebug("sip", `consulta não iniciada: ${messageOf(err)}`, "error");
    restoreHeldCall(engine);
    return;
  }
  engine.consultSession = consult;
  engine.set({ consultCall: { remoteNumber: target, state: "ringing_out" } });
  const isConsult = () => engine.consultSession === consult;

  consult.on("progress", () => {
    if (isConsult()) engine.set({ consultCall: { remoteNumber: target, state: "ringing_out" } });
  });
  consult.on("accepted", () => {
    logCallDebug("sip", "consulta atendida (200 OK) — falar e completar");
    if (!isConsult()) return;
    attachRemoteAudio(consult, engine.latestOutputVolume, engine.onRemoteAudioBlocked);
    applyMicrophoneGate(consult, engine.latestInputVolume);
    engine.set({ consultCall: { remoteNumber: target, state: "active" } });
  });
  consult.on("failed", (event: { cause?: string }) => {
    logCallDebug("sip", `consulta falhou: ${event?.cause || "?"}`, "error");
    if (!isConsult()) return;
    if (engine.transferCompleting) {
      engine.consultSession = null;
      engine.set({ consultCall: null });
      return;
    }
    if (!cancelledByUser.has(consult)) engine.set({ sipError: consultFailedText(target, event?.cause) });
    restoreHeldCall(engine);
  });
  consult.on("ended", () => {
    logCallDebug("sip", "consulta terminou");
    if (!isConsult()) return;
    engine.consultSession = null;
    if (engine.transferCompleting) engine.set({ consultCall: null });
    else restoreHeldCall(engine);
  });
}

export function completeAttendedTransfer(engine: SoftphoneEngine): void {
  const session = engine.currentSession;
  const consult = engine.consultSession;
  if (!session || !consult || consult.isEnded()) {
    engine.set({ sipError: TEXTS.noConsultation });
    return;
  }
  const consultCall = engine.state.consultCall;
  if (consultCall?.state !== "active") {
    engine.set({ sipError: TEXTS.waitForAnswer });
    return;
  }
  const target = consult.remote_identity?.uri?.toString() || `sip:${consultCall.remoteNumber}@${engine.realm}`;
  engine.transferCompleting = true;
  logCallDebug("sip", `REFER atendida com Replaces → ${target}`);
  const giveUp = (text: string, line: string) => {
    engine.transferCompleting = false;
    engine.set({ sipError: text });
    logCallDebug("sip", line, "error");
  };
  try {
    // The library writes Refer-To with "?Replaces=" and the URL-encoded "Call-ID;to-tag=…;from-tag=…" of the consultation.
    const sent = session.refer(target, {
      replaces: consult,
      eventHandlers: {
        requestSucceeded: () => logCallDebug("sip", "REFER com Replaces aceite — o PBX une as pernas"),
        requestFailed: () => giveUp(TEXTS.attendedRefused, "REFER com Replaces recusado"),
        failed: () => giveUp(TEXTS.attendedFailed, "REFER com Replaces falhou"),
        accepted: () => logCallDebug("sip", "NOTIFY da transferência: aceite"),
      },
    });
    if (sent === false) {
      engine.transferCompleting = false;
      logCallDebug("sip", "REFER com Replaces não enviado: chamada não estabelecida", "error");
    }
  } catch (err) {
    engine.transferCompleting = false;
    logCallDebug("sip", `REFER com Replaces não enviado: ${messageOf(err)}`, "error");
  }
}

function endConsultation(engine: SoftphoneEngine, consult: CallSession, line: string): void {
  engine.transferCompleting = false;
  logCallDebug("sip", line);
  cancelledByUser.add(consult);
  try {
    consult.terminate();
  } catch {
    restoreHeldCall(engine);
  }
}

export function cancelAttendedTransfer(engine: SoftphoneEngine): void {
  const consult = engine.consultSession;
  if (!consult || consult.isEnded()) {
    restoreHeldCall(engine);
    return;
  }
  endConsultation(engine, consult, "cancela consulta atendida");
}

export function hangupConsultation(engine: SoftphoneEngine): void {
  const consult = engine.consultSession;
  if (!consult) return;
  endConsultation(engine, consult, "hangup: cancela consulta, restaura chamada original");
}
