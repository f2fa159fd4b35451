// The agent's pause: the reasons the PBX lists and the request that starts one.
import { pbxSend, refusalText } from "../lib/pbx";

export interface PauseReason {
  id: string | number;
  name: string;
  isPaid: boolean;
  isActive?: boolean;
}

export const PAUSE_FAILED_TEXT = "Falha ao pausar.";

// More reasons than any menu shows are not the PBX's list.
export const MAX_PAUSE_REASONS = 100;

// The reasons of a PBX answer that can be shown and sent back: an object with an identifier
// (non-empty text or a number) and a name in text, not switched off; the rest is dropped.
export function readPauseReasons(body: unknown): PauseReason[] | null {
  if (!Array.isArray(body)) return null;
  const out: PauseReason[] = [];
  for (const entry of body) {
    if (out.length >= MAX_PAUSE_REASONS) break;
    if (!entry || typeof entry !== "object") continue;
    const r = entry as Record<string, unknown>;
    if (r.isActive === false) continue;
    const id = r.id;
    const validId = (typeof id === "string" && id.trim() !== "") || (typeof id === "number" && Number.isFinite(id));
    if (!validId || typeof r.name !== "string" || !r.name.trim()) continue;
    out.push({ id: id as string | number, name: r.name, isPaid: r.isPaid === true, ...(r.isActive === true ? { isActive: true } : {}) });
  }
  return out;
}

// The active reasons in the PBX's order, or null when the answer is not a list.
export async function fetchPauseReasons(accessToken: string, tenantSlug: string): Promise<PauseReason[] | null> {
  const answer = await pbxSend({ path: "/cc/pause-reasons", token: accessToken, tenant: tenantSlug });
  if (!answer.ok) return null;
  if (answer.unreadable !== null) throw new Error(answer.unreadable);
  return readPauseReasons(answer.json);
}

export async function requestPause(accessToken: string, tenantSlug: string, pauseReasonId: string | number): Promise<void> {
  const answer = await pbxSend({ method: "POST", path: "/cc/agents/me/pause", token: accessToken, tenant: tenantSlug, body: { pauseReasonId } });
  if (!answer.ok) throw new Error(refusalText(answer, PAUSE_FAILED_TEXT));
}
