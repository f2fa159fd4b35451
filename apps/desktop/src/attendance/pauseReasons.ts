// The agent's pause: the reasons the PBX lists and the request that starts one.
import { pbxSend, refusalText } from "../lib/pbx";

export interface PauseReason {
  id: string;
  name: string;
  isPaid: boolean;
  isActive?: boolean;
}

export const PAUSE_FAILED_TEXT = "Falha ao pausar.";

// The active reasons in the PBX's order, or null when the answer is not a list.
export async function fetchPauseReasons(accessToken: string, tenantSlug: string): Promise<PauseReason[] | null> {
  const answer = await pbxSend({ path: "/cc/pause-reasons", token: accessToken, tenant: tenantSlug });
  if (!answer.ok) return null;
  if (answer.unreadable !== null) throw new Error(answer.unreadable);
  const body = answer.json;
  if (!Array.isArray(body)) return null;
  return body.filter((r): r is PauseReason => !!r && typeof r === "object" && (r as PauseReason).isActive !== false);
}

export async function requestPause(accessToken: string, tenantSlug: string, pauseReasonId: string): Promise<void> {
  const answer = await pbxSend({ method: "POST", path: "/cc/agents/me/pause", token: accessToken, tenant: tenantSlug, body: { pauseReasonId } });
  if (!answer.ok) throw new Error(refusalText(answer, PAUSE_FAILED_TEXT));
}
