// Every event between the shell and the pages, with its payload. A name that is not here does not
// compile. `from` says who sends it: the shell (each such name is a constant in a native header,
// checked by events.test.ts) or a page (to another page, or to the shell, which may listen too).
import type { AttendanceSessionPayload, CallEndedPayload, CallStatePayload } from "./attendanceRecord";

interface ShellEventEntry<Payload, From extends "shell" | "page"> {
  payload: Payload;
  from: From;
}
type FromShell<Payload> = ShellEventEntry<Payload, "shell">;
type FromPage<Payload> = ShellEventEntry<Payload, "page">;

// The updater's download, told to the window that asked for it.
export type UpdaterDownloadPayload =
  | { rid: number; event: "Started"; data: { contentLength: number | null } }
  | { rid: number; event: "Progress"; data: { chunkLength: number } }
  | { rid: number; event: "Finished"; data: null };

export interface ShellEvents {
  // The window the page lives in moved (physical pixels).
  "window://moved": FromShell<{ x: number; y: number }>;
  // Links of our own scheme that reached this process after the page loaded.
  "deep-link://new-url": FromShell<string[]>;
  // A text sent to the local WebSocket endpoint.
  "ws-local:message": FromShell<string>;
  "updater:download": FromShell<UpdaterDownloadPayload>;
  // The program ends or restarts: the page says goodbye and answers "app:exit-ready".
  "app:exiting": FromShell<Record<string, never>>;
  "app:exit-ready": FromPage<null>;

  // The client-record window's record: the first one for a new page, later ones for a page
  // already open; and its close.
  "attendance:session_init": FromShell<AttendanceSessionPayload>;
  "attendance:session_updated": FromShell<AttendanceSessionPayload>;
  "attendance:closing": FromShell<null>;
  // Answered natively with "attendance:session_init" carrying the window's latest record, for
  // a page that started listening after the first delivery.
  "attendance:request_session": FromPage<null>;
  "attendance:call_ended": FromPage<CallEndedPayload>;
  "attendance:hangup_requested": FromPage<{ callId: string }>;
  // A record asks for the token of the agent it was opened for; the main window answers only while
  // that agent is signed in there, and tells `token` null when that agent signs out.
  "attendance:request_token": FromPage<{ agentId: string }>;
  "attendance:access_token": FromPage<{ agentId: string; token: string | null }>;
  // The main window's word on whether the record's own SIP call is up: sent when a record goes
  // out, when that call ends, and in answer to "attendance:request_call_state".
  "attendance:call_state": FromPage<CallStatePayload>;
  "attendance:request_call_state": FromPage<{ callId: string } | null>;
  // The record page tells the main window what it did with the PBX: a pause, a finalisation.
  "attendance:paused": FromPage<{ pauseReasonId: string | number; agentId: string }>;
  "attendance:finalized": FromPage<{ callId: string }>;
}

export type EventName = keyof ShellEvents;
export type EventPayload<K extends EventName> = ShellEvents[K]["payload"];
// The names a page may send.
export type PageEventName = { [K in EventName]: ShellEvents[K]["from"] extends "page" ? K : never }[EventName];
// The payload may be left out where it is null.
export type EventPayloadParam<K extends EventName> = null extends EventPayload<K>
  ? [payload?: EventPayload<K>]
  : [payload: EventPayload<K>];

// The names the main window and the client-record window exchange.
export const ATTENDANCE_EVENTS = {
  sessionInit: "attendance:session_init",
  sessionUpdated: "attendance:session_updated",
  closing: "attendance:closing",
  callEnded: "attendance:call_ended",
  hangupRequested: "attendance:hangup_requested",
  requestToken: "attendance:request_token",
  accessToken: "attendance:access_token",
  requestSession: "attendance:request_session",
  callState: "attendance:call_state",
  requestCallState: "attendance:request_call_state",
  paused: "attendance:paused",
  finalized: "attendance:finalized",
} as const satisfies Record<string, EventName>;
