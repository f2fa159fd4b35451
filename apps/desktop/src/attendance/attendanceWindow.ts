// Page-side face of the client-record window commands and of the events the
// native side sends to the record page.
import type { CallStatePayload } from "../lib/attendanceRecord";
import { emitEvent, invokeCommand, listenEvent } from "../lib/bridge";
import { ATTENDANCE_EVENTS } from "../lib/events";
import type { AttendanceSessionPayload } from "./types";

export { ATTENDANCE_EVENTS };
export type { CallEndedPayload, CallStatePayload } from "../lib/attendanceRecord";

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
    const stop = await listenEvent(ATTENDANCE_EVENTS.sessionInit, (e) => callback(e.payload));
    // The first delivery may have gone out before this page listened.
    void emitEvent(ATTENDANCE_EVENTS.requestSession).catch(() => undefined);
    return stop;
  },
  onSessionUpdated: (callback: (session: AttendanceSessionPayload) => void) =>
    listenEvent(ATTENDANCE_EVENTS.sessionUpdated, (e) => callback(e.payload)),
  onClosing: (callback: () => void) => listenEvent(ATTENDANCE_EVENTS.closing, () => callback()),
};
