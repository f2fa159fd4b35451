// The call's finalisation request to the PBX, made by the record page when the
// agent ends the attendance and by either window when the wrap-up time runs out.
import { pbxSend, refusalText } from "../lib/pbx";
import { assertSessionValid, requestAccessToken, storeLiveAccessToken } from "./liveToken";

export type HangupReason = "caller" | "agent";

export interface FinalizeSession {
  callId: string;
  tenantSlug: string;
  agentId: string;
}

export interface FinalizeCallRequest {
  session: FinalizeSession;
  outcomeId: string | number | null;
  outcomeNote?: string;
  protocol?: string | null;
  talkDurationSeconds: number;
  initiatedHangup: boolean;
}

export interface AutoFinalizeRequest {
  session: FinalizeSession;
  bridgedAt?: string | null;
  callEndedAt?: number | Date | null;
  hangupReason: HangupReason | null;
  generatedProtocol?: string | null;
}

// Carries the answer's status, so callers tell an already finalised call (404)
// from a message that merely mentions one.
export class FinalizeError extends Error {
  constructor(message: string, readonly status?: number) {
    super(message);
    this.name = "FinalizeError";
  }
}

export function computeTalkSeconds(bridgedAt?: string | null, end?: number | Date | null): number {
  if (!bridgedAt) return 0;
  const start = Date.parse(bridgedAt);
  if (Number.isNaN(start)) return 0;
  const endMs = end === undefined || end === null ? Date.now() : end instanceof Date ? end.getTime() : end;
  return Math.max(0, Math.floor((endMs - start) / 1000));
}

export function normalizeHangupReason(report: { reason?: unknown; byClient?: unknown } | null | undefined): HangupReason | null {
  const reason = report?.reason;
  if (reason === "caller" || reason === "agent") return reason;
  if (report?.byClient === true) return "caller";
  if (report?.byClient === false) return "agent";
  return null;
}

export async function finalizeCall(request: FinalizeCallRequest): Promise<void> {
  const agentId = (request.session?.agentId ?? "").trim();
  if (!agentId) throw new FinalizeError("Sessão sem agente — faça login novamente no Quorvane.");
  const callId = (request.session?.callId ?? "").trim();
  if (!callId) throw new FinalizeError("Sessão sem identificador de chamada.");
  const token = await requestAccessToken("");
  assertSessionValid(token);
  storeLiveAccessToken(token);

  const body: Record<string, unknown> = { agentId, outcomeId: request.outcomeId };
  const note = (request.outcomeNote ?? "").trim();
  if (note) body.outcomeNote = note;
  const protocol = (request.protocol ?? "").trim();
  if (protocol) body.protocol = protocol;
  body.talkDuration = request.talkDurationSeconds;
  body.initiatedHangup = request.initiatedHangup;

  const answer = await pbxSend({
    method: "POST",
    path: `/cc/calls/${encodeURIComponent(callId)}/finalize`,
    token,
    tenant: request.session.tenantSlug,
    body,
  });
  if (answer.ok) return;
  if (answer.status === 401)
    throw new FinalizeError("Sessão expirada ou inválida — faça login novamente no Quorvane e reabra a ficha.", 401);
  const message = refusalText(answer, "Falha ao finalizar atendimento.");
  throw new FinalizeError(`${message} (HTTP ${answer.status})`, answer.status);
}

export async function autoFinalizeCall(request: AutoFinalizeRequest): Promise<void> {
  try {
    await finalizeCall({
      session: request.session,
      outcomeId: null,
      protocol: request.generatedProtocol ?? null,
      talkDurationSeconds: computeTalkSeconds(request.bridgedAt, request.callEndedAt),
      initiatedHangup: request.hangupReason === "agent",
    });
  } catch (err) {
    // Only the PBX's 404 means the attendance was already finalised; a message
    // that happens to mention one is a failure like any other.
    if (err instanceof FinalizeError && err.status === 404) return;
    throw err;
  }
}
