// Origin of the PBX's realtime channels ("/blf", "/cc").
import { apiBaseUrl } from "./pbxEndpoint";

export function resolveSocketOrigin(configured: string | undefined, apiBase: string): string {
  const compiled = (configured ?? "").trim();
  if (compiled) return compiled.endsWith("/") ? compiled.slice(0, -1) : compiled;
  const base = apiBase.endsWith("/") ? apiBase.slice(0, -1) : apiBase;
  return base.endsWith("/api") ? base.slice(0, -"/api".length) : base;
}

export function getSocketOrigin(): string {
  return resolveSocketOrigin(import.meta.env.VITE_SOCKET_ORIGIN, apiBaseUrl);
}
