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
