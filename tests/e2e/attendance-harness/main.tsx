// Mounts the screen-pop hook as the main window would, with the agent from the query;
// the test toggles the SIP call through window.__setSipCall.
import "./shell";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { useAttendance, type AgentStatusChange, type UseAttendanceResult } from "../../../apps/desktop/src/attendance/useAttendance";

declare global {
  interface Window {
    __attendance: UseAttendanceResult | null;
    __statuses: AgentStatusChange[];
    __setSipCall: (on: boolean) => void;
  }
}
window.__attendance = null;
window.__statuses = [];

function Harness() {
  const q = new URLSearchParams(window.location.search);
  const [sipCallActive, setSipCall] = useState(q.get("sip") === "1");
  window.__setSipCall = setSipCall;
  const result = useAttendance({
    accessToken: q.get("token"),
    tenantId: "tnt-demo",
    agentId: q.get("agentId"),
    agentExtensionNumber: q.get("extension"),
    enabled: true,
    tenantSlug: q.get("tenant"),
    campaignId: q.get("campaign"),
    sipCallActive,
    agentName: "Carla Mendes",
    onAgentStatusChanged: (change) => window.__statuses.push(change),
  });
  window.__attendance = result;
  return <div id="pop">{result.screenPop?.callId ?? ""}</div>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Harness />
  </StrictMode>,
);
