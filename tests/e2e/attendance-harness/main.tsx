// Drives the screen-pop store as the main page does, with the agent from the query;
// the test toggles the SIP call through window.__setSipCall.
import "./shell";
import { ScreenPopStore, type AgentStatusChange, type AttendanceState } from "../../../apps/desktop/src/attendance/screenPopStore";
import { getCallDebugEntries } from "../../../apps/desktop/src/lib/callDebug";

declare global {
  interface Window {
    __attendance: AttendanceState | null;
    __statuses: AgentStatusChange[];
    __setSipCall: (on: boolean) => void;
    __debugLines: () => string[];
  }
}
window.__attendance = null;
window.__statuses = [];
window.__debugLines = () => getCallDebugEntries().map((e) => e.message);

const q = new URLSearchParams(window.location.search);
const agent = {
  accessToken: q.get("token"),
  tenantId: "tnt-demo",
  agentId: q.get("agentId"),
  agentExtensionNumber: q.get("extension"),
  enabled: true,
  tenantSlug: q.get("tenant"),
  campaignId: q.get("campaign"),
  agentName: "Carla Mendes",
};
const store = new ScreenPopStore();
const pop = document.createElement("div");
pop.id = "pop";
document.getElementById("root")!.append(pop);
const show = () => {
  window.__attendance = store.getState();
  pop.textContent = window.__attendance.screenPop?.callId ?? "";
};
store.subscribe(show);
store.onAgentStatus((change) => window.__statuses.push(change));
window.__setSipCall = (on) => store.followWithCall(agent, { active: on, id: null });
show();
window.__setSipCall(q.get("sip") === "1");
