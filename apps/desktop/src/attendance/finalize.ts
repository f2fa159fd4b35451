// The call's finalisation request to the PBX, made by the record page when the
// agent ends the attendance and by either window when the wrap-up time runs out.
import { pbxSend, refusalText } from "../lib/pbx";
import { assertSessionValid, requestAccessToken, type AccessTokenSource } from "./liveToken";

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

// Carries the PBX's answer (its status and its own message), so callers tell an answer about
// the call from a failure to get one.
export class FinalizeError extends Error {
  constructor(
    message: string,
    readonly status?: number,
    readonly pbxMessage?: string,
  ) {
    super(message);
    this.name = "FinalizeError";
  }
}

// Whether a failure is the PBX saying that the call is not there to finalise any more (someone
// finalised it already): a 404, or a refusal (4xx) whose own message says the call was not found.
// A failure without an answer, a server error or a message of ours is never taken for that.
export function isAlreadyFinalised(err: unknown): boolean {
  if (!(err instanceof FinalizeError) || err.status === undefined) return false;
  if (err.status === 404) return true;
  if (err.status < 400 || err.status >= 500) return false;
  const text = (err.pbxMessage ?? "").toLowerCase();
  return text.includes("não encontrada") || text.includes("not found");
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

export async function finalizeCall(request: FinalizeCallRequest, tokens: AccessTokenSource): Promise<void> {
  const agentId = (request.session?.agentId ?? "").trim();
  if (!agentId) throw new FinalizeError("Sessão sem agente — faça login novamente no Quorvane.");
  const callId = (request.session?.callId ?? "").trim();
  if (!callId) throw new FinalizeError("Sessão sem identificador de chamada.");
  const token = await requestAccessToken(tokens, agentId, "");
  const missing = token ? null : (tokens.missing?.() ?? null);
  if (missing) throw new FinalizeError(missing);
  assertSessionValid(token);
  tokens.store(token);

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
  throw new FinalizeError(`${message} (HTTP ${answer.status})`, answer.status, message);
}

export async function autoFinalizeCall(request: AutoFinalizeRequest, tokens: AccessTokenSource): Promise<void> {
  try {
    const call: FinalizeCallRequest = {
      session: request.session,
      outcomeId: null,
      protocol: request.generatedProtocol ?? null,
      talkDurationSeconds: computeTalkSeconds(request.bridgedAt, request.callEndedAt),
      initiatedHangup: request.hangupReason === "agent",
    };
    await finalizeCall(call, tokens);
  } catch (err) {
    // The other window (or the PBX) finalised it first.
    if (isAlreadyFinalised(err)) return;
    throw err;
  }
}
