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
} as const;

export interface CallEndedPayload {
  reason: "caller" | "agent";
  talkTime?: unknown;
}

async function call(command: string, args: Record<string, unknown> = {}): Promise<void> {
  await invokeCommand<unknown>(command, args);
}

export const attendanceWindow = {
  show: (session: AttendanceSessionPayload) => call("show_attendance_window", { session }),
  close: () => call("close_attendance_window"),
  focus: () => call("focus_attendance_window"),
  repositionDocked: () => call("reposition_attendance_window"),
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
