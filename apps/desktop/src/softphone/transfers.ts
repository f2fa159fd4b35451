// The waiting second call and the transfers. Blind and attended transfer are not wired yet:
// their operations exist with their final signatures and do nothing.
import { logCallDebug } from "../lib/callDebug";
import { attachCallSession, answerSession, historyEntry, recordHistory, remoteParty } from "./callControl";
import type { SoftphoneEngine } from "./engine";
import { incomingCallNotifier } from "./incomingCallNotifier";
import { startRingtone, stopRingtone } from "./ringtone";
import type { CallSession } from "./types";

export function offerWaitingCall(engine: SoftphoneEngine, session: CallSession, number: string, name: string): void {
  engine.waitingSession = session;
  engine.set({
    pendingIncomingCall: { direction: "inbound", remoteNumber: number, remoteName: name, startedAt: new Date(), state: "ringing_in" },
  });
  session.on("failed", () => {
    if (engine.waitingSession !== session) return;
    engine.waitingSession = null;
    engine.set({ pendingIncomingCall: null });
    stopRingtone();
    recordHistory(historyEntry(number, name, "missed", 0));
  });
  session.on("ended", () => {
    if (engine.waitingSession !== session) return;
    engine.waitingSession = null;
    engine.set({ pendingIncomingCall: null });
    stopRingtone();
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
  if (engine.currentSession) {
    try {
      engine.currentSession.hold();
    } catch {
      // A call that cannot be held now stays as it is.
    }
    engine.set({ isOnHold: true });
  }
  engine.waitingSession = null;
  engine.set({ pendingIncomingCall: null });
  const { number, name } = remoteParty(session);
  attachCallSession(engine, session, "inbound", number, name);
  void answerSession(engine, session, engine.ice).then((error) => {
    if (error) engine.set({ sipError: error });
  });
}

export function rejectWaitingCall(engine: SoftphoneEngine): void {
  stopRingtone();
  const session = engine.waitingSession;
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

export function transfer(_engine: SoftphoneEngine, _target: string): void {}

export function startAttendedTransfer(_engine: SoftphoneEngine, _target: string): void {}

export function completeAttendedTransfer(_engine: SoftphoneEngine): void {}

export function cancelAttendedTransfer(_engine: SoftphoneEngine): void {}

export function hangupConsultation(engine: SoftphoneEngine): void {
  logCallDebug("sip", "hangup: cancela consulta, restaura chamada original");
  engine.transferCompleting = false;
  try {
    engine.consultSession?.terminate();
  } catch {
    // Its end handler restores the held call.
  }
}
