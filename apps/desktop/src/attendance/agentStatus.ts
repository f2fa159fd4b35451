// The contact-centre agent's state as the main window shows it, and the rules that
// derive it and the attendance tab from the sessions, the screen pop and the call.
import type { AgentSession } from "../session/agentSession";
import type { DeviceSession } from "../session/deviceSession";
import type { ActiveCall } from "../softphone/types";
import { decodeJwtPayload } from "./liveToken";

export type AgentStatus = "available" | "paused" | "ringing" | "busy" | "wrapup";

export const AGENT_STATUSES: readonly AgentStatus[] = ["available", "paused", "ringing", "busy", "wrapup"];

export function isAgentStatus(value: unknown): value is AgentStatus {
  return typeof value === "string" && (AGENT_STATUSES as readonly string[]).includes(value);
}

// The status a sign-in starts with. The tab can show only the five values, and an
// unknown one must not offer calls to an agent who may not be ready: it reads as paused.
export function initialAgentStatus(value: unknown): AgentStatus {
  return isAgentStatus(value) ? value : "paused";
}

export type CallState = ActiveCall["state"] | null;

export interface DerivationInput {
  screenPopApplied: boolean;
  callState: CallState;
}

// Without a screen pop, a call's statuses give way to "available"; a pause or availability stays.
export function deriveAgentStatus(current: AgentStatus, { screenPopApplied, callState }: DerivationInput): AgentStatus {
  if (screenPopApplied) {
    if (callState === "ringing_in" || callState === "ringing_out") return "ringing";
    return callState ? "busy" : "wrapup";
  }
  return current === "wrapup" || current === "busy" || current === "ringing" ? "available" : current;
}

// Whether the navigation bar marks the attendance tab as needing attention.
export function isAttendanceActive(status: AgentStatus): boolean {
  return status === "busy" || status === "ringing" || status === "wrapup";
}

export interface AttendanceModes {
  deviceCcMode: boolean;
  isCcMode: boolean;
  tenantId: string | null;
  showAttendance: boolean;
  agentControls: boolean;
}

const nonEmpty = (value: unknown): string | null => {
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return trimmed ? trimmed : null;
};

export function attendanceModes(agent: AgentSession | null, device: DeviceSession | null): AttendanceModes {
  const deviceCcMode = !agent && !!device && device.phoneMode === "cc";
  const ccAgent = !!agent && agent.mode === "cc";
  let tenantId: string | null = null;
  if (ccAgent && agent.accessToken) {
    const claims = decodeJwtPayload(agent.accessToken);
    tenantId = claims && typeof claims === "object" ? nonEmpty((claims as { tenantId?: unknown }).tenantId) : null;
  }
  if (tenantId === null && device) tenantId = nonEmpty(device.tenantId);
  return {
    deviceCcMode,
    isCcMode: ccAgent || deviceCcMode,
    tenantId,
    showAttendance: (ccAgent && agent.attendanceTabEnabled === true) || deviceCcMode,
    agentControls: ccAgent || deviceCcMode,
  };
}

// The campaign a screen pop asks the agent session to adopt, or null to keep its own.
export function adoptedCampaign(clientData: { campaignId?: unknown } | null | undefined, current: string | null): string | null {
  const named = clientData?.campaignId;
  if (typeof named !== "string" || !named.trim() || named === current) return null;
  return named;
}
