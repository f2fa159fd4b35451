// Page-side face of the client-record window commands and of the events the
// native side sends to the record page.
import { emitEvent, invokeCommand, listenEvent } from "../lib/bridge";
import type { AttendanceSessionPayload } from "./types";

// The "attendance:" events shared by both windows.
export const ATTENDANCE_EVENTS = {
  sessionInit: "attendance:session_init",
  sessionUpdated: "attendance:session_updated",
  closing: "attendance:closing",
  callEnded: "attendance:call_ended",
  hangupRequested: "attendance:hangup_requested",
  requestToken: "attendance:request_token",
  accessToken: "attendance:access_token",
  // Answered natively with "attendance:session_init" carrying the window's latest
  // record, for a page that started listening after the first delivery.
  requestSession: "attendance:request_session",
  // The main window's word on whether the record's own SIP call is up: sent when a record goes
  // out, when that call ends, and in answer to "attendance:request_call_state".
  callState: "attendance:call_state",
  requestCallState: "attendance:request_call_state",
  // The record page tells the main window what it did with the PBX: a pause, a finalisation.
  paused: "attendance:paused",
  finalized: "attendance:finalized",
} as const;

export interface CallEndedPayload {
  reason: "caller" | "agent";
  talkTime?: unknown;
}

export interface CallStatePayload {
  callId: string;
  live: boolean;
  // When the call ended (ms since the epoch) and who ended it, when known.
  endedAt?: number;
  reason?: "caller" | "agent";
}

// A call state as sent by the other window, or null when it is not one.
export function readCallState(value: unknown): CallStatePayload | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.callId !== "string" || !v.callId || typeof v.live !== "boolean") return null;
  const out: CallStatePayload = { callId: v.callId, live: v.live };
  if (typeof v.endedAt === "number" && Number.isFinite(v.endedAt)) out.endedAt = v.endedAt;
  if (v.reason === "caller" || v.reason === "agent") out.reason = v.reason;
  return out;
}

const done = (): void => undefined;

export const attendanceWindow = {
  show: (session: AttendanceSessionPayload) => invokeCommand("show_attendance_window", { session }).then(done),
  close: () => invokeCommand("close_attendance_window").then(done),
  focus: () => invokeCommand("focus_attendance_window").then(done),
  repositionDocked: () => invokeCommand("reposition_attendance_window").then(done),
  async onSessionInit(callback: (session: AttendanceSessionPayload) => void): Promise<() => void> {
    const stop = await listenEvent<AttendanceSessionPayload>(ATTENDANCE_EVENTS.sessionInit, (e) => callback(e.payload));
    // The first delivery may have gone out before this page listened.
    void emitEvent(ATTENDANCE_EVENTS.requestSession).catch(() => undefined);
    return stop;
  },
  onSessionUpdated: (callback: (session: AttendanceSessionPayload) => void) =>
    listenEvent<AttendanceSessionPayload>(ATTENDANCE_EVENTS.sessionUpdated, (e) => callback(e.payload)),
  onClosing: (callback: () => void) => listenEvent(ATTENDANCE_EVENTS.closing, () => callback()),
};
