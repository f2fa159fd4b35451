// JSON requests to the PBX with the status kept on failures, so callers can tell an
// explicit refusal from a PBX that could not answer.
import { apiErrorMessage, apiFetch, apiUrl } from "../lib/api";

export class ApiError extends Error {
  // The HTTP status, or null when the answer could not be read at all.
  readonly status: number | null;
  constructor(message: string, status: number | null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

export async function requestJson<T>(path: string, init: RequestInit, fallback: string): Promise<T> {
  const response = await apiFetch(apiUrl(path), init);
  const text = await response.text();
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch (err) {
    throw new ApiError(err instanceof Error ? err.message : String(err), response.status);
  }
  if (!response.ok) throw new ApiError(apiErrorMessage(body, fallback), response.status);
  return body as T;
}

// Only these statuses mean the PBX itself refuses the credential; anything else may pass.
export function isExplicitRefusal(err: unknown): boolean {
  return err instanceof ApiError && (err.status === 401 || err.status === 403 || err.status === 404);
}

export function errorText(err: unknown, fallback: string): string {
  return err instanceof Error ? err.message : fallback;
}
