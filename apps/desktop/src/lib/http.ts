// Page side of the shell's HTTP client: hands the request to "http.fetch" and
// rebuilds a standard Response from the answer, so callers cannot tell it from fetch.
import { invokeCommand } from "./bridge";
// The body comes as base64 of the bytes received, so any content arrives whole.
import type { NativeHttpAnswer } from "./commands";

// The Response constructor refuses a body for these.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function decodeBase64(text: string): ArrayBuffer {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

// The server's answer as a Response, whatever its status line and headers: a
// header the page's Headers refuses is left out, and a status or reason text the
// constructor refuses is set on the object itself, so a real answer never
// reads as a failed request.
function toResponse(answer: NativeHttpAnswer): Response {
  const body = NULL_BODY_STATUSES.has(answer.status) ? null : decodeBase64(answer.bodyBase64 ?? "");
  const headers = new Headers();
  for (const [name, value] of answer.headers) {
    try {
      headers.append(name, value);
    } catch {
      // not representable in the page's Headers
    }
  }
  try {
    return new Response(body, { status: answer.status, statusText: answer.statusText, headers });
  } catch {
    const response = new Response(body, { headers });
    Object.defineProperties(response, {
      status: { value: answer.status },
      ok: { value: answer.status >= 200 && answer.status <= 299 },
      statusText: { value: answer.statusText },
    });
    return response;
  }
}

function encodeBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Text travels as it is; any other body as base64 of its bytes, with the type
// the body itself carries (a form's boundary, a Blob's type) when none was set.
async function requestBody(body: BodyInit | null | undefined, headers: Headers): Promise<{ body: string | null; bodyBase64?: string }> {
  if (body === undefined || body === null) return { body: null };
  if (typeof body === "string") return { body };
  const extracted = new Response(body);
  const type = extracted.headers.get("content-type");
  if (type && !headers.has("content-type")) headers.set("content-type", type);
  const bytes = new Uint8Array(await extracted.arrayBuffer());
  return bytes.length ? { body: null, bodyBase64: encodeBase64(bytes) } : { body: null };
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

// Names the request for the shell, so the page can end it there when it stops waiting.
function newRequestId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// The longest bound the shell takes on a request.
const SHELL_MAX_BOUND_MS = 600_000;

export interface ShellRequestInit extends RequestInit {
  // A bound on the whole request, in milliseconds: past it the shell ends the request wherever it
  // is, even if the page is gone and cannot cancel it.
  timeoutMs?: number;
}

// An abort of the caller's signal ends the request in the shell too: a request the page gave up
// on (its bound, a sign-out, a screen that closed) must not go out later, when the network returns.
export async function fetch(input: string | URL | Request, init: ShellRequestInit = {}): Promise<Response> {
  const request = input instanceof Request ? input : null;
  const url = request ? request.url : String(input);
  const method = (init.method ?? request?.method ?? "GET").toUpperCase();
  const headers = new Headers(init.headers ?? request?.headers);
  const body = await requestBody(init.body !== undefined ? init.body : request?.body ? await request.arrayBuffer() : null, headers);

  const signal = init.signal ?? request?.signal ?? null;
  if (signal?.aborted) throw abortError(signal);

  const requestId = newRequestId();
  const bound = init.timeoutMs;
  const call = invokeCommand("http.fetch", {
    url,
    method,
    headers: Array.from(headers.entries()),
    ...body,
    connectTimeout: null,
    requestId,
    ...(bound !== undefined && Number.isFinite(bound) && bound > 0 ? { timeout: Math.min(Math.ceil(bound), SHELL_MAX_BOUND_MS) } : {}),
  }).catch((err: unknown) => {
    // The native side answers with a bare text; callers match on its words.
    throw err instanceof Error ? err : new TypeError(String(err));
  });

  const answer = signal
    ? await new Promise<NativeHttpAnswer>((resolve, reject) => {
        const onAbort = () => {
          reject(abortError(signal));
          // Sent after the request itself, so the shell always knows the name it is given.
          invokeCommand("http.fetch_cancel", { requestId }).catch(() => undefined);
        };
        signal.addEventListener("abort", onAbort, { once: true });
        call.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
      })
    : await call;

  const response = toResponse(answer);
  Object.defineProperty(response, "url", { value: answer.url || url });
  return response;
}
