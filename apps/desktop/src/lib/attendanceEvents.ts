// Names of the events the main window and the client-record window exchange through the shell.
// Every one starts "attendance:".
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
