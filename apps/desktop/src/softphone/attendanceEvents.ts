// The engine's side of the attendance window: it hears when the call on screen ends, and may
// ask for it to be ended.
import { emitEvent, listenEvent } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import type { EngineEvent } from "./types";

export const CALL_ENDED_EVENT = "attendance:call_ended";
export const HANGUP_REQUESTED_EVENT = "attendance:hangup_requested";

interface AttendanceEngine {
  on(listener: (event: EngineEvent) => void): () => void;
  hangupRequested(): void;
}

// The PBX call of the record this window delivered last. A hang-up request that names a call
// is honoured only for that one, so a late request from a record never ends an unrelated call.
let recordCallId: string | null = null;

export function setRecordCallId(callId: string | null): void {
  recordCallId = callId ? callId : null;
}

export function hangupRequestAllowed(payload: unknown): boolean {
  // The older request names no call.
  if (!payload || typeof payload !== "object") return true;
  const callId = (payload as { callId?: unknown }).callId;
  if (callId === undefined || callId === null) return true;
  return typeof callId === "string" && callId !== "" && callId === recordCallId;
}

function emitCallEnded(reason: "caller" | "agent"): void {
  try {
    void emitEvent(CALL_ENDED_EVENT, { reason }).catch(() => undefined);
  } catch {
    // Outside the shell there is nobody to tell.
  }
}

// Returns the release of both directions.
export function wireAttendanceEvents(engine: AttendanceEngine): () => void {
  // Only the call on screen that ended normally counts; a background call, a consultation or
  // a call that never connected ends without telling the attendance window.
  const unsubscribe = engine.on((event) => {
    if (event.type !== "call-ended" || event.role !== "shown" || event.end.kind !== "ended") return;
    emitCallEnded(event.end.originator === "remote" ? "caller" : "agent");
  });
  let live = true;
  let release: (() => void) | null = null;
  listenEvent(HANGUP_REQUESTED_EVENT, (e) => {
    if (hangupRequestAllowed(e.payload)) engine.hangupRequested();
    else logCallDebug("sip", "pedido de desligar da ficha ignorado: a ficha é de outra chamada", "warn");
  })
    .then((stop) => {
      if (live) release = stop;
      else stop();
    })
    .catch(() => undefined);
  return () => {
    live = false;
    unsubscribe();
    release?.();
    release = null;
  };
}
