// The records the main window and the client-record window exchange through the shell.

// The client-record session record as both windows see it.
export interface AttendanceSessionPayload {
  sessionVersion: number;
  callId: string;
  linkedId: string;
  callerNumber: string | null;
  queueName: string | null;
  campaignId: string | null;
  campaignName: string | null;
  bridgedAt: string;
  tenantSlug: string;
  agentId: string;
  agentName: string | null;
  agentExtension: string | null;
  clientData: unknown;
  attendanceConfig: unknown;
}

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
