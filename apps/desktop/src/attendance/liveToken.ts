// The contact-centre access token as each page holds it: in memory only. The
// record page obtains it from the main window over broadcast events; it is
// never written to storage and never logged. Each page builds its source at its root.
import { emitEvent, insideShellFlag, listenEvent, subscribeShell } from "../lib/bridge";
import { ATTENDANCE_EVENTS } from "./attendanceWindow";

export const EXPIRED_SESSION_TEXT = "Sessão expirada — faça login novamente no Quorvane e reabra a ficha.";
// A record acts only for the agent it was opened for: once that agent has signed out, it reaches
// nothing at the PBX until the same agent signs in again.
export const AGENT_SIGNED_OUT_TEXT =
  "O agente desta ficha saiu do Quorvane — nada foi enviado ao PBX. Entre novamente com esse agente ou feche a ficha.";
export const TOKEN_WAIT_MS = 800;
export const EXPIRY_MARGIN_SECONDS = 30;

// Where a page reads its access token, and keeps one it was handed.
export interface AccessTokenSource {
  read(): string | null;
  store(token: string): void;
  // Why there is no token, when the page knows it: the agent signed out.
  missing?(): string | null;
}

// The main window's word on one agent's token: the token while that agent is signed in there,
// null once the agent has signed out.
export interface TokenAnswer {
  agentId: string;
  token: string | null;
}

export function readTokenAnswer(payload: unknown): TokenAnswer | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.agentId !== "string" || !p.agentId) return null;
  if (p.token === null) return { agentId: p.agentId, token: null };
  return typeof p.token === "string" ? { agentId: p.agentId, token: p.token } : null;
}

const trimmedOrNull = (token: string | null | undefined): string | null => {
  const trimmed = (token ?? "").trim();
  return trimmed ? trimmed : null;
};

// The record page's token: the latest one relayed to it.
export class LiveAccessToken implements AccessTokenSource {
  private token: string | null = null;
  private signedOut = false;
  read(): string | null {
    return this.token;
  }
  // A blank token leaves the one kept.
  store(token: string): void {
    const trimmed = trimmedOrNull(token);
    if (trimmed) {
      this.token = trimmed;
      this.signedOut = false;
    }
  }
  clear(): void {
    this.token = null;
    this.signedOut = false;
  }
  // The agent whose token this was signed out: nothing is kept to fall back on.
  revoke(): void {
    this.token = null;
    this.signedOut = true;
  }
  missing(): string | null {
    return this.signedOut ? AGENT_SIGNED_OUT_TEXT : null;
  }
}

// The main page's token is its session's own: read from there, never kept beside it.
export function sessionAccessToken(read: () => string | null | undefined): AccessTokenSource {
  return { read: () => trimmedOrNull(read()), store: () => undefined };
}

export function decodeJwtPayload(token: unknown): unknown {
  try {
    if (typeof token !== "string") return null;
    const part = token.split(".")[1];
    if (!part) return null;
    const b64 = part.replace(/-/g, "+").replace(/_/g, "/");
    const padded = b64 + "=".repeat((4 - (b64.length % 4)) % 4);
    return JSON.parse(atob(padded)) as unknown;
  } catch {
    return null;
  }
}

export function currentAccessToken(tokens: AccessTokenSource, fallback?: string | null): string {
  return tokens.read() ?? (fallback ?? "").trim();
}

export function isAccessTokenExpired(token: string, marginSeconds = EXPIRY_MARGIN_SECONDS): boolean {
  const payload = decodeJwtPayload(token);
  if (!payload || typeof payload !== "object") return false;
  const exp = (payload as { exp?: unknown }).exp;
  if (exp === undefined || exp === null || exp === 0 || exp === "") return false;
  const expSeconds = Number(exp);
  if (!Number.isFinite(expSeconds)) return false;
  return Date.now() / 1000 >= expSeconds - marginSeconds;
}

export function assertSessionValid(token: string): void {
  const trimmed = (token ?? "").trim();
  if (!trimmed || isAccessTokenExpired(trimmed)) throw new Error(EXPIRED_SESSION_TEXT);
}

// Asks the main window for the token of `agentId`, the agent the asking record belongs to: it
// answers only while that agent is the one signed in there.
export function requestAccessToken(
  tokens: AccessTokenSource,
  agentId: string,
  fallback?: string | null,
  waitMs = TOKEN_WAIT_MS,
): Promise<string> {
  const current = currentAccessToken(tokens, fallback);
  if (!insideShellFlag) return Promise.resolve(current);
  return new Promise<string>((resolve) => {
    let settled = false;
    let stopListening: (() => void) | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const settle = (text: string) => {
      if (settled) return;
      settled = true;
      if (timer !== null) clearTimeout(timer);
      stopListening?.();
      if (text) tokens.store(text);
      resolve(text);
    };
    try {
      stopListening = subscribeShell(() =>
        listenEvent(ATTENDANCE_EVENTS.accessToken, (e) => {
          const answer = readTokenAnswer(e.payload);
          // Another agent's token, or word of a sign-out, is no answer to this request.
          if (!answer || answer.agentId !== agentId || answer.token === null) return;
          settle(answer.token.trim() || current);
        }),
      );
      timer = setTimeout(() => settle(current), waitMs);
      emitEvent(ATTENDANCE_EVENTS.requestToken, { agentId }).catch(() => undefined);
    } catch {
      if (timer !== null) clearTimeout(timer);
      settled = true;
      resolve(current);
    }
  });
}
