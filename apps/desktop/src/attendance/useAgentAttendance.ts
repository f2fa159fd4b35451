// The main window's attendance wiring: the agent's status and where it comes from,
// the attendance tab's rules, the campaign of a screen pop, the docked record window
// and the access token the record window asks for.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { TabId } from "../components/BottomNav";
import type { AttendanceTabProps } from "../components/AttendanceTab";
import { apiErrorMessage, apiFetch, apiUrl } from "../lib/api";
import { currentWindow, emitEvent, isDesktopShell, listenEvent } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import { loadAgentQueues, type AgentSession } from "../session/agentSession";
import type { DeviceSession } from "../session/deviceSession";
import {
  adoptedCampaign,
  attendanceModes,
  deriveAgentStatus,
  initialAgentStatus,
  isAgentStatus,
  isAttendanceActive,
  type AgentStatus,
  type AttendanceModes,
  type CallState,
  type RestingStatus,
} from "./agentStatus";
import { ATTENDANCE_EVENTS, attendanceWindow } from "./attendanceWindow";
import { readErrorBody } from "./pauseReasons";
import { storeLiveAccessToken } from "./liveToken";
import { trimOrNull } from "./screenPop";
import { useAttendance, type AgentStatusChange, type UseAttendanceResult } from "./useAttendance";

export const SET_AVAILABLE_FAILED = "Falha ao ficar disponível.";

export interface AgentAttendanceInputs {
  agentSession: AgentSession | null;
  deviceSession: DeviceSession | null;
  updateAgentSession: (update: (session: AgentSession | null) => AgentSession | null) => void;
  activeTab: TabId;
  selectTab: (tab: TabId) => void;
  callState: CallState;
}

export interface AgentAttendance extends AttendanceModes {
  agentStatus: AgentStatus;
  attendanceActive: boolean;
  attendance: UseAttendanceResult;
  // Sign-in: the login answer's status; sign-out: paused again.
  startAgentStatus: (initial: unknown) => void;
  resetAgentStatus: () => void;
  setAgentAvailable: () => Promise<void>;
  tabProps: AttendanceTabProps;
}

// Subscribes to a shell event; the subscription may be dropped before it is made.
function subscribe(start: () => Promise<() => void>): () => void {
  let stop: (() => void) | null = null;
  let dropped = false;
  start().then(
    (s) => {
      if (dropped) s();
      else stop = s;
    },
    () => undefined,
  );
  return () => {
    dropped = true;
    stop?.();
  };
}

const noop = async () => undefined;

export function useAgentAttendance({
  agentSession,
  deviceSession,
  updateAgentSession,
  activeTab,
  selectTab,
  callState,
}: AgentAttendanceInputs): AgentAttendance {
  const [agentStatus, setAgentStatus] = useState<AgentStatus>("paused");
  // Where the agent returns after a contact-centre call: a known pause outlives the call.
  const resting = useRef<RestingStatus>("paused");
  const agentRef = useRef(agentSession);
  agentRef.current = agentSession;

  const modes = attendanceModes(agentSession, deviceSession);
  const { showAttendance } = modes;
  const extension = agentSession?.extensionNumber ?? deviceSession?.extensionNumber ?? "";
  const name = agentSession?.agentName || deviceSession?.userName || deviceSession?.extensionName || "";
  const tenantSlug = trimOrNull(agentSession?.tenantSlug ?? deviceSession?.tenantSlug ?? null);

  const setKnown = useCallback((status: AgentStatus) => {
    if (status === "available" || status === "paused") resting.current = status;
    setAgentStatus(status);
  }, []);

  const handleAgentStatusChanged = useCallback(
    (change: AgentStatusChange) => {
      if (change.sessionEnded) {
        // The record is closed; the PBX's own state (a pause included) is what remains.
        setAgentStatus(resting.current);
        return;
      }
      if (isAgentStatus(change.status)) setKnown(change.status);
    },
    [setKnown],
  );

  const attendance = useAttendance({
    accessToken: agentSession?.accessToken ?? null,
    tenantId: modes.tenantId,
    agentId: agentSession?.agentId ?? null,
    agentExtensionNumber: extension || null,
    enabled: modes.isCcMode,
    tenantSlug,
    campaignId: agentSession?.campaignId ?? null,
    sipCallActive: callState !== null,
    agentName: name || null,
    onAgentStatusChanged: handleAgentStatusChanged,
  });
  const { screenPop } = attendance;
  const docked = attendance.campaignConfig?.docked === true;
  const hasCall = callState !== null;

  // The attendance tab cannot stay selected once it is gone.
  useEffect(() => {
    if (!showAttendance && activeTab === "attendance") selectTab("dialer");
  }, [showAttendance, activeTab, selectTab]);

  // A campaign that offers the tab opens on it.
  const tabEnabled = agentSession?.attendanceTabEnabled === true;
  useEffect(() => {
    if (tabEnabled) selectTab("attendance");
  }, [tabEnabled, selectTab]);

  const campaign = adoptedCampaign(screenPop?.clientData, agentSession?.campaignId ?? null);
  useEffect(() => {
    if (campaign) updateAgentSession((s) => (s && s.campaignId !== campaign ? { ...s, campaignId: campaign } : s));
  }, [campaign, updateAgentSession]);

  useEffect(() => {
    setAgentStatus((current) => deriveAgentStatus(current, { screenPopApplied: !!screenPop, callState, resting: resting.current }));
    if (screenPop && showAttendance) selectTab("attendance");
  }, [screenPop, showAttendance, hasCall, callState, selectTab]);

  useEffect(() => {
    if (!screenPop || !isDesktopShell()) return;
    return subscribe(() => listenEvent(ATTENDANCE_EVENTS.callEnded, () => setAgentStatus("wrapup")));
  }, [screenPop]);

  useEffect(() => {
    if (!screenPop || !docked || !isDesktopShell()) return;
    return subscribe(() =>
      currentWindow().onMoved(() => {
        attendanceWindow.repositionDocked().catch(() => undefined);
      }),
    );
  }, [screenPop, docked]);

  const token = (agentSession?.accessToken ?? "").trim();
  useEffect(() => {
    if (token) storeLiveAccessToken(token);
  }, [token]);

  useEffect(() => {
    if (!token || !isDesktopShell()) return;
    return subscribe(() =>
      listenEvent(ATTENDANCE_EVENTS.requestToken, () => {
        emitEvent(ATTENDANCE_EVENTS.accessToken, token).catch(() => undefined);
      }),
    );
  }, [token]);

  const startAgentStatus = useCallback((initial: unknown) => {
    const status = initialAgentStatus(initial);
    resting.current = status === "paused" ? "paused" : "available";
    setAgentStatus(status);
  }, []);

  const resetAgentStatus = useCallback(() => {
    resting.current = "paused";
    setAgentStatus("paused");
  }, []);

  const setAgentAvailable = useCallback(async () => {
    const session = agentRef.current;
    if (!session) return;
    const res = await apiFetch(apiUrl("/cc/agents/me/set-available"), {
      method: "POST",
      headers: { Authorization: `Bearer ${session.accessToken}`, "X-Tenant-Slug": session.tenantSlug },
    });
    if (!res.ok) throw new Error(apiErrorMessage(await readErrorBody(res), SET_AVAILABLE_FAILED));
    setKnown("available");
    // The switch is done; a queue list that cannot be reloaded keeps the one we have.
    try {
      const queues = await loadAgentQueues(session.accessToken, session.tenantSlug);
      updateAgentSession((s) => (s && s.accessToken === session.accessToken ? { ...s, agentQueues: queues } : s));
    } catch (err) {
      logCallDebug("auth", `filas do agente não recarregadas: ${err instanceof Error ? err.message : String(err)}`, "warn");
    }
  }, [setKnown, updateAgentSession]);

  const markPaused = useCallback(() => setKnown("paused"), [setKnown]);

  const tabProps = useMemo<AttendanceTabProps>(
    () => ({
      status: agentStatus,
      screenPop,
      tenantSlug: tenantSlug ?? "",
      accessToken: agentSession?.accessToken ?? "",
      autoAvailableTimeoutSeconds: agentSession?.autoAvailableTimeoutSeconds ?? null,
      loginAt: agentSession?.loginAt ?? null,
      onSetAvailable: agentSession ? setAgentAvailable : noop,
      onPause: markPaused,
      onOpenFicha: attendance.reopenAttendanceWindow,
      showAgentControls: modes.agentControls,
    }),
    [agentStatus, screenPop, tenantSlug, agentSession, setAgentAvailable, markPaused, attendance.reopenAttendanceWindow, modes.agentControls],
  );

  return {
    ...modes,
    agentStatus,
    attendanceActive: isAttendanceActive(agentStatus),
    attendance,
    startAgentStatus,
    resetAgentStatus,
    setAgentAvailable,
    tabProps,
  };
}
