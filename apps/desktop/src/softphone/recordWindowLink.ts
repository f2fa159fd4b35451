// The engine's link to the client-record window: the window hears when the call on screen
// ends, and may ask for it to be ended.
import { emitEvent, listenEvent, subscribeShell } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import type { EngineEvent } from "./types";

interface AttendanceEngine {
  on(listener: (event: EngineEvent) => void): () => void;
  // Ends the call with that id, or the call on screen without one.
  hangupRequested(callId?: string): void;
}

// The link between the record window and the engine: the record this window delivered last, its
// PBX call and the SIP call it was applied to (null when none was up then, or once that call has
// ended). The screen-pop store sets it; a hang-up request that names a call is honoured only for
// that record, and ends only its own SIP call, never whatever call is up. One per page.
export class RecordWindowLink {
  private recordCall: { callId: string; sipCallId: string | null } | null = null;

  set(callId: string | null, sipCallId: string | null = null): void {
    this.recordCall = callId ? { callId, sipCallId: sipCallId || null } : null;
  }

  // What a hang-up request asks of the engine: the SIP call to end, "shown" for the older request
  // that names no call, or null for nothing.
  hangupTarget(payload: unknown): string | "shown" | null {
    // The older request names no call.
    if (!payload || typeof payload !== "object") return "shown";
    const callId = (payload as { callId?: unknown }).callId;
    if (callId === undefined || callId === null) return "shown";
    const record = this.recordCall;
    if (typeof callId !== "string" || callId === "" || !record || callId !== record.callId) return null;
    return record.sipCallId;
  }
}

function emitCallEnded(reason: "caller" | "agent"): void {
  try {
    void emitEvent("attendance:call_ended", { reason }).catch(() => undefined);
  } catch {
    // Outside the shell there is nobody to tell.
  }
}

// Returns the release of both directions.
export function wireRecordWindowLink(engine: AttendanceEngine, link: RecordWindowLink): () => void {
  // Only the call on screen that ended normally counts; a background call, a consultation or
  // a call that never connected ends without telling the attendance window.
  const unsubscribe = engine.on((event) => {
    if (event.type !== "call-ended" || event.role !== "shown" || event.end.kind !== "ended") return;
    emitCallEnded(event.end.originator === "remote" ? "caller" : "agent");
  });
  const release = subscribeShell(() =>
    listenEvent("attendance:hangup_requested", (e) => {
      const target = link.hangupTarget(e.payload);
      if (target === "shown") engine.hangupRequested();
      else if (target !== null) engine.hangupRequested(target);
      else logCallDebug("sip", "pedido de desligar da ficha ignorado: a chamada da ficha já não está activa", "warn");
    }),
  );
  return () => {
    unsubscribe();
    release();
  };
}
