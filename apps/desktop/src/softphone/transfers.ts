// The waiting second call, and the blind and attended transfers. The PBX does the
// transfers; the engine only signals them with REFER.
//
// A consultation belongs to the call it would transfer: its buttons, hang-up and audio follow
// that call, and when another call takes the screen both legs are held until it returns.
import { logCallDebug } from "../lib/callDebug";
import { buildCallOptions } from "./callOptions";
import { applyMicrophoneGate, attachRemoteAudio, playSessionAudio } from "./callMedia";
import {
  answerSession,
  endWithoutNetwork,
  messageOf,
  releaseRing,
  remoteParty,
  setHeld,
  supersede,
  wireCallSession,
} from "./callControl";
import type { CallEnd, CallHost, CallRecord, CallSession } from "./types";

type SessionEndEvent = { cause?: string; originator?: string };

// How a waiting or consultation call ended; these calls are not timed.
function untimedEnd(kind: "failed" | "ended", event: SessionEndEvent | undefined): CallEnd {
  return { kind, cause: event?.cause ?? null, originator: event?.originator === "remote" ? "remote" : "local", seconds: 0 };
}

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

// --- waiting call ------------------------------------------------------------

export function offerWaitingCall(engine: CallHost, session: CallSession, number: string, name: string): void {
  const earlier = engine.waiting();
  if (earlier && !earlier.session.isEnded()) {
    // One waiting call at a time; a further one would otherwise ring on with no control.
    logCallDebug("sip", `terceira chamada de ${number} recusada (486): já há uma chamada em espera`, "warn");
    engine.announceRefused(session, number, name);
    try {
      session.terminate({ status_code: 486, reason_phrase: "Busy Here" });
    } catch {
      // Already gone.
    }
    return;
  }
  const record = engine.admitCall(session, "waiting", { direction: "inbound", number, name, alerting: true });
  const stillWaiting = () => record.role === "waiting" && engine.get(record.id) === record;
  const gone = (kind: "failed" | "ended", event: SessionEndEvent | undefined) => {
    if (!stillWaiting()) return;
    engine.removeCall(record, untimedEnd(kind, event));
    releaseRing(engine, session);
  };
  session.on("failed", (event: SessionEndEvent) => gone("failed", event));
  session.on("ended", (event: SessionEndEvent) => gone("ended", event));
  engine.primeAudioOutput();
  engine.ringtone.start(engine.ringtoneType);
}

export function acceptWaitingCall(engine: CallHost): void {
  const record = engine.waiting();
  if (!record) return;
  engine.ringtone.stop();
  engine.primeAudioOutput();
  // The call on screen makes way. An established one (and its consultation, if any) is held
  // and stays reachable in the background once the new one is shown. One still ringing cannot
  // be held (the library re-offers only an established call): it is ended, never left to be
  // answered out of sight with the microphone open.
  const current = engine.shown();
  if (current && !current.session.isEnded()) supersede(engine, current, true);
  engine.output.stop();
  engine.acceptWaiting(record, remoteParty(record.session));
  wireCallSession(engine, record);
  engine.reportError(null);
  void answerSession(engine, record, engine.ice).then((error) => {
    if (error) engine.reportError(error);
  });
}

export function rejectWaitingCall(engine: CallHost): void {
  const record = engine.waiting();
  releaseRing(engine, record?.session ?? null);
  if (!record) return;
  try {
    record.session.terminate();
  } catch {
    // Already gone.
  }
  engine.drop(record);
}

// --- blind transfer -----------------------------------------------------------------

export function transfer(engine: CallHost, target: string): void {
  const session = engine.currentSession;
  if (!session || !engine.realm) return;
  const uri = `sip:${target}@${engine.realm}`;
  logCallDebug("sip", `REFER cego → ${uri}`);
  try {
    session.refer(uri, {
      eventHandlers: {
        requestSucceeded: () => logCallDebug("sip", "REFER cego aceite pelo PBX"),
        requestFailed: () => {
          engine.reportError(TEXTS.blindRefused);
          logCallDebug("sip", "REFER cego recusado", "error");
        },
        failed: () => {
          engine.reportError(TEXTS.blindFailed);
          logCallDebug("sip", "REFER cego falhou", "error");
        },
      },
    });
  } catch (err) {
    logCallDebug("sip", `REFER cego não enviado: ${messageOf(err)}`, "error");
  }
}

// --- attended transfer ------------------------------------------------------------------

// The consultation is over: the call it belonged to is resumed when it is on screen; one
// waiting in the background stays held until it returns.
export function restoreHeldCall(engine: CallHost, parent: CallRecord | undefined): void {
  if (!parent || parent.session.isEnded() || engine.get(parent.id) !== parent) return;
  if (parent.role !== "shown") return;
  engine.output.stop();
  playSessionAudio(parent.session, engine.audio);
  setHeld(parent, false);
  engine.patchCall(parent, { state: "active" });
}

export function startAttendedTransfer(engine: CallHost, rawTarget: string): void {
  const target = rawTarget.trim();
  const parent = engine.shown();
  const ua = engine.ua;
  if (!parent || !ua || !engine.realm || !target) return;
  const existing = engine.consultationOf(parent);
  if (existing && !existing.session.isEnded()) {
    logCallDebug("sip", "consulta já em curso", "warn");
    return;
  }
  setHeld(parent, true);
  engine.patchCall(parent, { state: "on_hold" });
  engine.reportError(null);

  const uri = `sip:${target}@${engine.realm}`;
  logCallDebug("sip", `consulta atendida → ${uri}`);
  let consult: CallSession;
  let pending: CallRecord | null = null;
  try {
    consult = ua.call(
      uri,
      buildCallOptions(engine.ice, () => {
        if (pending) endWithoutNetwork(engine, pending);
      }),
    );
  } catch (err) {
    logCallDebug("sip", `consulta não iniciada: ${messageOf(err)}`, "error");
    restoreHeldCall(engine, parent);
    return;
  }
  const record = engine.admitCall(consult, "consultation", { direction: "outbound", number: target, name: target, parentId: parent.id });
  pending = record;
  const isConsult = () => engine.get(record.id) === record;
  attachRemoteAudio(consult, engine.audio);

  consult.on("progress", () => {
    if (isConsult()) engine.patchCall(record, { consultState: "ringing_out" });
  });
  consult.on("accepted", () => {
    logCallDebug("sip", "consulta atendida (200 OK) — falar e completar");
    if (record.establishedAt === null) record.establishedAt = Date.now();
    if (!isConsult()) return;
    engine.patchCall(record, { consultState: "active", state: "active" });
    const owner = engine.get(parent.id);
    if (owner?.role === "shown") {
      engine.output.stop();
      applyMicrophoneGate(consult, engine.latestInputVolume);
      playSessionAudio(consult, engine.audio);
    } else if (owner) {
      // Answered while another call is on screen: it waits, held, with the call it belongs to.
      setHeld(record, true);
    }
  });
  const finish = (kind: "failed" | "ended", event: SessionEndEvent | undefined) => {
    if (!isConsult()) return;
    engine.removeCall(record, untimedEnd(kind, event));
    const owner = engine.get(parent.id);
    if (record.completing) return;
    // A consultation given up while it rang says so, whoever gave it up; one whose call waits
    // in the background does not speak over the call on screen.
    if (kind === "failed" && owner?.role !== "background") {
      engine.reportError(record.failureText ?? consultFailedText(target, event?.cause));
    }
    restoreHeldCall(engine, owner);
  };
  consult.on("failed", (event: SessionEndEvent) => {
    logCallDebug("sip", `consulta falhou: ${event?.cause || "?"}`, "error");
    finish("failed", event);
  });
  consult.on("ended", (event: { originator?: string }) => {
    logCallDebug("sip", "consulta terminou");
    finish("ended", event);
  });
}

export function completeAttendedTransfer(engine: CallHost): void {
  const parent = engine.shown();
  const consult = parent ? engine.consultationOf(parent) : undefined;
  if (!parent || !consult || consult.session.isEnded()) {
    engine.reportError(TEXTS.noConsultation);
    return;
  }
  if (consult.consultState !== "active") {
    engine.reportError(TEXTS.waitForAnswer);
    return;
  }
  const target = consult.session.remote_identity?.uri?.toString() || `sip:${consult.consultTarget}@${engine.realm}`;
  consult.completing = true;
  logCallDebug("sip", `REFER atendida com Replaces → ${target}`);
  const giveUp = (text: string, line: string) => {
    consult.completing = false;
    engine.reportError(text);
    logCallDebug("sip", line, "error");
  };
  try {
    // The library writes Refer-To with "?Replaces=" and the URL-encoded "Call-ID;to-tag=…;from-tag=…" of the consultation.
    const sent = parent.session.refer(target, {
      replaces: consult.session,
      eventHandlers: {
        requestSucceeded: () => logCallDebug("sip", "REFER com Replaces aceite — o PBX une as pernas"),
        requestFailed: () => giveUp(TEXTS.attendedRefused, "REFER com Replaces recusado"),
        failed: () => giveUp(TEXTS.attendedFailed, "REFER com Replaces falhou"),
        accepted: () => logCallDebug("sip", "NOTIFY da transferência: aceite"),
      },
    });
    if (sent === false) {
      consult.completing = false;
      logCallDebug("sip", "REFER com Replaces não enviado: chamada não estabelecida", "error");
    }
  } catch (err) {
    consult.completing = false;
    logCallDebug("sip", `REFER com Replaces não enviado: ${messageOf(err)}`, "error");
  }
}

function endConsultation(engine: CallHost, consult: CallRecord, line: string): void {
  consult.completing = false;
  logCallDebug("sip", line);
  try {
    consult.session.terminate();
  } catch {
    const parent = consult.parentId ? engine.get(consult.parentId) : undefined;
    engine.drop(consult);
    restoreHeldCall(engine, parent);
  }
}

export function cancelAttendedTransfer(engine: CallHost): void {
  const parent = engine.shown();
  const consult = parent ? engine.consultationOf(parent) : undefined;
  if (!consult || consult.session.isEnded()) {
    if (consult) engine.drop(consult);
    restoreHeldCall(engine, parent);
    return;
  }
  endConsultation(engine, consult, "cancela consulta atendida");
}

export function hangupConsultation(engine: CallHost, consult: CallRecord): void {
  endConsultation(engine, consult, "hangup: cancela consulta, restaura chamada original");
}
