import { describe, expect, it } from "vitest";
import type { AgentSession } from "../session/agentSession";
import type { DeviceSession } from "../session/deviceSession";
import {
  adoptedCampaign,
  attendanceModes,
  deriveAgentStatus,
  initialAgentStatus,
  isAttendanceActive,
  type AgentStatus,
  type CallState,
} from "./agentStatus";

const jwt = (payload: unknown) => `h.${btoa(JSON.stringify(payload)).replace(/=+$/, "")}.s`;

const agent = (over: Partial<AgentSession> = {}): AgentSession => ({
  mode: "cc", agentName: "Ana", agentId: "ag-1", extensionNumber: "2001", accessToken: jwt({ tenantId: "tnt-a" }),
  sipProvisionToken: null, tenantSlug: "demo", agentQueues: [], campaignId: "camp-1", attendanceTabEnabled: true,
  loginAt: null, autoAvailableTimeoutSeconds: null, ...over,
});
const device = (over: Partial<DeviceSession> = {}): DeviceSession => ({
  deviceToken: "dev", extensionId: 1, extensionNumber: "2002", extensionName: "Posto", tenantId: "tnt-d", tenantSlug: "demo",
  tenantName: "Demo", userId: 1, userName: "", pinEnabled: false, pinHash: null, biometricEnabled: false, activatedAt: "",
  lastLoginAt: "", phoneMode: "cc", ...over,
});

describe("status derivation", () => {
  const cases: [string, AgentStatus, boolean, CallState, AgentStatus][] = [
    ["a ringing inbound call with a pop", "available", true, "ringing_in", "ringing"],
    ["a ringing outbound call with a pop", "paused", true, "ringing_out", "ringing"],
    ["a call up with a pop", "ringing", true, "active", "busy"],
    ["a call on hold with a pop", "busy", true, "on_hold", "busy"],
    ["a pop and no call", "available", true, null, "wrapup"],
    ["a pop, no call, a paused agent", "paused", true, null, "wrapup"],
    ["no pop after wrap-up", "wrapup", false, null, "available"],
    ["no pop after a PBX busy", "busy", false, "active", "available"],
    ["no pop after ringing", "ringing", false, null, "available"],
    ["no pop, available stays", "available", false, "active", "available"],
    ["no pop, paused stays", "paused", false, "ringing_in", "paused"],
  ];
  it.each(cases)("%s", (_label, current, screenPopApplied, callState, want) => {
    expect(deriveAgentStatus(current, { screenPopApplied, callState })).toBe(want);
  });

  it.each([
    ["available", "available"],
    ["wrapup", "wrapup"],
    [undefined, "paused"],
    [null, "paused"],
    ["offline", "paused"],
    ["AVAILABLE", "paused"],
    [3, "paused"],
  ])("a sign-in with %j starts as %s", (value, want) => {
    expect(initialAgentStatus(value)).toBe(want);
  });

  it.each([
    ["busy", true],
    ["ringing", true],
    ["wrapup", true],
    ["available", false],
    ["paused", false],
  ] as const)("attendance needs attention while %s: %s", (status, want) => {
    expect(isAttendanceActive(status)).toBe(want);
  });
});

describe("attendance modes", () => {
  it.each([
    ["a cc agent with the tab", agent(), null, { deviceCcMode: false, isCcMode: true, tenantId: "tnt-a", showAttendance: true, agentControls: true }],
    ["a cc agent without the tab", agent({ attendanceTabEnabled: false }), null,
      { deviceCcMode: false, isCcMode: true, tenantId: "tnt-a", showAttendance: false, agentControls: true }],
    ["an agent whose token has no tenant, over a device", agent({ accessToken: "opaque" }), device(),
      { deviceCcMode: false, isCcMode: true, tenantId: "tnt-d", showAttendance: true, agentControls: true }],
    ["a device in cc mode", null, device(), { deviceCcMode: true, isCcMode: true, tenantId: "tnt-d", showAttendance: true, agentControls: true }],
    ["a device in pbx mode", null, device({ phoneMode: "pbx", tenantId: 7 }),
      { deviceCcMode: false, isCcMode: false, tenantId: "7", showAttendance: false, agentControls: false }],
    ["nobody", null, null, { deviceCcMode: false, isCcMode: false, tenantId: null, showAttendance: false, agentControls: false }],
  ])("%s", (_label, a, d, want) => {
    expect(attendanceModes(a, d)).toEqual(want);
  });
});

describe("campaign adoption", () => {
  it.each([
    ["another campaign", { campaignId: "camp-2" }, "camp-1", "camp-2"],
    ["the same campaign", { campaignId: "camp-1" }, "camp-1", null],
    ["none named", { fields: [] }, "camp-1", null],
    ["an empty one", { campaignId: "  " }, "camp-1", null],
    ["a number", { campaignId: 5 }, "camp-1", null],
    ["a campaign for an agent without one", { campaignId: "camp-2" }, null, "camp-2"],
    ["no client data", null, "camp-1", null],
  ])("%s", (_label, data, current, want) => {
    expect(adoptedCampaign(data as { campaignId?: unknown } | null, current)).toBe(want);
  });
});
