// The one client of the PBX's REST API: the bearer and tenant headers, the JSON body and its
// reading, a time bound on every request and one error type. Every request of the pages to the
// PBX goes through here.
import { apiErrorMessage, apiFetch, apiUrl } from "./pbxEndpoint";
import { errorText } from "./errorText";
import { withoutUrlQueries } from "./outsideText";

// A PBX that takes the connection and never answers must not hold anything forever: past this
// bound a request counts as "no answer", like a request that could not be sent.
export const PBX_TIMEOUT_MS = 20_000;

// The shell ends a request this long after the page's bound, for a page that can no longer cancel
// it (closed or reloaded); a page that can cancels it at its bound, before telling the user.
export const SHELL_BOUND_SLACK_MS = 5_000;

// A request the PBX refused, answered unreadably, or did not answer at all (`status` null).
// Its message never carries an address's query.
export class PbxError extends Error {
  readonly status: number | null;
  constructor(message: string, status: number | null) {
    super(withoutUrlQueries(message));
    this.name = "PbxError";
    this.status = status;
  }
}

export function isNoAnswer(err: unknown): boolean {
  return err instanceof PbxError && err.status === null;
}

// The PBX itself turning the request down: a 4xx other than a time-out (408) or a throttle (429).
export function isExplicitRefusal(err: unknown): boolean {
  return err instanceof PbxError && err.status !== null && err.status >= 400 && err.status < 500 && err.status !== 408 && err.status !== 429;
}

export interface PbxCall {
  method?: "GET" | "POST";
  // Under the API base, beginning with "/"; values inside it are encoded by the caller.
  path: string;
  // Encoded here; never part of an error text or a log line.
  query?: Record<string, string>;
  // "Authorization: Bearer …".
  token?: string | null;
  // "X-Tenant-Slug".
  tenant?: string | null;
  // Sent as JSON text with its content type; absent: no body.
  body?: unknown;
  // The bound on this request; a value that is not a positive number means the default.
  timeoutMs?: number;
}

export interface PbxAnswer {
  status: number;
  ok: boolean;
  statusText: string;
  // The parsed body; undefined when it is not JSON.
  json: unknown;
  // The JSON reader's message when the body is not JSON, else null.
  unreadable: string | null;
}

function headersOf(call: PbxCall): Record<string, string> {
  const headers: Record<string, string> = {};
  if (call.body !== undefined) headers["Content-Type"] = "application/json";
  if (call.token) headers.Authorization = `Bearer ${call.token}`;
  if (call.tenant) headers["X-Tenant-Slug"] = call.tenant;
  return headers;
}

function addressOf(call: PbxCall): string {
  const query = Object.entries(call.query ?? {})
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(value)}`)
    .join("&");
  return apiUrl(query ? `${call.path}?${query}` : call.path);
}

function readJson(text: string): { json: unknown; unreadable: string | null } {
  try {
    return { json: JSON.parse(text) as unknown, unreadable: null };
  } catch (err) {
    return { json: undefined, unreadable: errorText(err) };
  }
}

// Sends one request and reads its answer. Rejects only when no answer arrives in time
// (`PbxError` with status null); an error status is a normal answer.
export async function pbxSend(call: PbxCall): Promise<PbxAnswer> {
  const bound = call.timeoutMs !== undefined && Number.isFinite(call.timeoutMs) && call.timeoutMs > 0 ? call.timeoutMs : PBX_TIMEOUT_MS;
  const controller = typeof AbortController === "function" ? new AbortController() : null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller?.abort();
      reject(new PbxError(`Sem resposta do PBX em ${Math.round(bound / 1000)} s (${call.path})`, null));
    }, bound);
  });
  const exchange = (async () => {
    let response: Response;
    try {
      response = await apiFetch(addressOf(call), {
        method: call.method ?? "GET",
        headers: headersOf(call),
        ...(call.body !== undefined ? { body: JSON.stringify(call.body) } : {}),
        ...(controller ? { signal: controller.signal } : {}),
        timeoutMs: bound + SHELL_BOUND_SLACK_MS,
      });
    } catch (err) {
      throw new PbxError(errorText(err), null);
    }
    let text: string;
    try {
      text = await response.text();
    } catch (err) {
      throw new PbxError(errorText(err), null);
    }
    return { status: response.status, ok: response.ok, statusText: response.statusText, ...readJson(text) };
  })();
  try {
    return await Promise.race([exchange, expired]);
  } finally {
    clearTimeout(timer);
    // The loser of the race must not surface as an unhandled rejection.
    exchange.catch(() => undefined);
    expired.catch(() => undefined);
  }
}

// A request whose answer is read as JSON before its status: an error status fails with the
// PBX's message (or `fallback`), a body that is not JSON with the JSON reader's message.
export async function pbxRequest<T>(call: PbxCall, fallback: string): Promise<T> {
  const answer = await pbxSend(call);
  if (answer.unreadable !== null) throw new PbxError(answer.unreadable, answer.status);
  if (!answer.ok) throw new PbxError(apiErrorMessage(answer.json, fallback), answer.status);
  return answer.json as T;
}

// The text of an error answer: the PBX's message, else `fallback` (an unreadable body included).
export function refusalText(answer: PbxAnswer, fallback: string): string {
  return apiErrorMessage(answer.unreadable === null ? answer.json : null, fallback);
}
