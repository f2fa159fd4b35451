// Page side of the shell's HTTP client: hands the request to "http.fetch" and
// rebuilds a standard Response from the answer, so callers cannot tell it from fetch.
import { invokeCommand } from "./bridge";

interface NativeHttpAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: string;
}

// The Response constructor refuses a body for these.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

async function bodyText(body: BodyInit | null | undefined): Promise<string | null> {
  if (body === undefined || body === null) return null;
  if (typeof body === "string") return body;
  return new Response(body).text();
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

export async function fetch(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  const request = input instanceof Request ? input : null;
  const url = request ? request.url : String(input);
  const method = (init.method ?? request?.method ?? "GET").toUpperCase();
  const headers = new Headers(init.headers ?? request?.headers);
  const body = init.body !== undefined ? await bodyText(init.body) : request ? await request.text().then((t) => t || null) : null;
  if (body !== null && init.body instanceof URLSearchParams && !headers.has("content-type")) {
    headers.set("content-type", "application/x-www-form-urlencoded;charset=UTF-8");
  }

  const signal = init.signal ?? request?.signal ?? null;
  if (signal?.aborted) throw abortError(signal);

  const call = invokeCommand<NativeHttpAnswer>("http.fetch", {
    url,
    method,
    headers: Array.from(headers.entries()),
    body,
    connectTimeout: null,
  }).catch((err: unknown) => {
    // The native side answers with a bare text; callers match on its words.
    throw err instanceof Error ? err : new TypeError(String(err));
  });

  const answer = signal
    ? await new Promise<NativeHttpAnswer>((resolve, reject) => {
        const onAbort = () => reject(abortError(signal));
        signal.addEventListener("abort", onAbort, { once: true });
        call.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
      })
    : await call;

  const response = new Response(NULL_BODY_STATUSES.has(answer.status) ? null : answer.body, {
    status: answer.status,
    statusText: answer.statusText,
    headers: answer.headers,
  });
  Object.defineProperty(response, "url", { value: answer.url || url });
  return response;
}
