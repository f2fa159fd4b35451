// Where the PBX's REST API lives and how a request reaches it (the client over it is pbx.ts).
// Inside the shell every request goes through the native HTTP client (the page's own fetch would hit CORS and the allow-list
// lives natively); in a plain browser the page's fetch serves.
import { isDesktopShell } from "./bridge";

export function ensureApiSuffix(address: string): string {
  const trimmed = address.endsWith("/") ? address.slice(0, -1) : address;
  return trimmed.endsWith("/api") ? trimmed : `${trimmed}/api`;
}

export function resolveApiBase(configured: string | undefined, webHost: string | undefined): string {
  const chosen = (configured ?? "").trim() ? (configured as string).trim() : `https://${(webHost ?? "").trim()}/api`;
  return ensureApiSuffix(chosen);
}

export const apiBaseUrl: string = resolveApiBase(import.meta.env.VITE_API_BASE_URL, import.meta.env.VITE_PBX_WEB_HOST);

export function apiUrl(path: string): string {
  const base = apiBaseUrl.endsWith("/") ? apiBaseUrl.slice(0, -1) : apiBaseUrl;
  return `${base}${path.startsWith("/") ? path : `/${path}`}`;
}

// `timeoutMs` bounds the shell's request as a whole; the page's own fetch has no such option.
export interface ApiFetchInit extends RequestInit {
  timeoutMs?: number;
}

type FetchLike = (input: string, init?: ApiFetchInit) => Promise<Response>;

let shellFetch: Promise<FetchLike> | null = null;

function loadShellFetch(): Promise<FetchLike> {
  if (!shellFetch) {
    shellFetch = import("./http").then(
      (m) => m.fetch,
      (err) => {
        // Let the next request try the import again.
        shellFetch = null;
        throw err;
      },
    );
  }
  return shellFetch;
}

export async function apiFetch(url: string, init: ApiFetchInit = {}): Promise<Response> {
  if (isDesktopShell()) {
    const send = await loadShellFetch();
    return send(url, init);
  }
  const { timeoutMs: _bound, ...plain } = init;
  return globalThis.fetch(url, plain);
}

export function apiErrorMessage(body: unknown, fallback: string): string {
  if (!body || typeof body !== "object") return fallback;
  const message = (body as { message?: unknown }).message;
  if (Array.isArray(message)) return message.join(", ");
  if (typeof message === "string") return message;
  return fallback;
}
