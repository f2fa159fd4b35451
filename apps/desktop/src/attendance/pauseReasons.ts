// The agent's pause: the reasons the PBX lists and the request that starts one.
import { apiErrorMessage, apiFetch, apiUrl } from "../lib/api";

export interface PauseReason {
  id: string;
  name: string;
  isPaid: boolean;
  isActive?: boolean;
}

export const PAUSE_FAILED_TEXT = "Falha ao pausar.";

const headers = (accessToken: string, tenantSlug: string): Record<string, string> => ({
  Authorization: `Bearer ${accessToken}`,
  "X-Tenant-Slug": tenantSlug,
});

// The active reasons in the PBX's order, or null when the answer is not a list.
export async function fetchPauseReasons(accessToken: string, tenantSlug: string): Promise<PauseReason[] | null> {
  const res = await apiFetch(apiUrl("/cc/pause-reasons"), { headers: headers(accessToken, tenantSlug) });
  if (!res.ok) return null;
  const body: unknown = await res.json();
  if (!Array.isArray(body)) return null;
  return body.filter((r): r is PauseReason => !!r && typeof r === "object" && (r as PauseReason).isActive !== false);
}

export async function readErrorBody(res: Response): Promise<unknown> {
  try {
    return await res.json();
  } catch {
    return {};
  }
}

export async function requestPause(accessToken: string, tenantSlug: string, pauseReasonId: string): Promise<void> {
  const res = await apiFetch(apiUrl("/cc/agents/me/pause"), {
    method: "POST",
    headers: { ...headers(accessToken, tenantSlug), "Content-Type": "application/json" },
    body: JSON.stringify({ pauseReasonId }),
  });
  if (!res.ok) throw new Error(apiErrorMessage(await readErrorBody(res), PAUSE_FAILED_TEXT));
}
