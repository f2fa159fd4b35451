// SIP provisioning: a one-time token exchanged for the extension's SIP credentials,
// merged with the PBX's WebRTC settings into the engine's configuration.
import { logCallDebug } from "../lib/callDebug";
import { errorText } from "../lib/errorText";
import { pbxRequest, pbxSend } from "../lib/pbx";
import type { IceServerEntry, SipConfig } from "../softphone/iceConfig";

export interface SipProvision {
  sipUser: string;
  sipPassword: string;
  sipRealm: string;
  wsServer: string;
  stunServer: string;
  turnServer?: string;
  turnUsername?: string;
  turnPassword?: string;
  extensionNumber: string;
  extensionName: string;
}

export interface WebRtcConfig {
  sipWsUrl?: string | null;
  sipWsUrlFallback?: string | null;
  iceServers?: IceServerEntry[];
  iceTransportPolicy?: RTCIceTransportPolicy | "";
}

const asList = (urls: string | string[] | undefined): string[] => (Array.isArray(urls) ? urls : typeof urls === "string" ? [urls] : []);
const filled = (v: unknown): v is string => typeof v === "string" && v !== "";

export function buildSipConfig(p: SipProvision, c: WebRtcConfig | null): SipConfig {
  const servers = c?.iceServers ?? [];
  const turn = servers.find((s) => filled(s.username) && filled(s.credential));
  const stunEntry = servers.find((s) => asList(s.urls).some((u) => typeof u === "string" && u.startsWith("stun:")));
  const stunValue = stunEntry ? (Array.isArray(stunEntry.urls) ? stunEntry.urls[0] : stunEntry.urls) : undefined;
  const config: SipConfig = {
    sipUser: p.sipUser,
    sipPassword: p.sipPassword,
    sipRealm: p.sipRealm,
    wsServer: c?.sipWsUrl !== undefined && c?.sipWsUrl !== null ? c.sipWsUrl : p.wsServer,
    stunServer: typeof stunValue === "string" ? stunValue : p.stunServer,
    extensionNumber: p.extensionNumber,
    extensionName: p.extensionName,
  };
  if (filled(c?.sipWsUrlFallback)) config.wsServerFallback = c.sipWsUrlFallback;
  if (turn && turn.urls && turn.username && turn.credential) {
    config.turnServer = Array.isArray(turn.urls) ? turn.urls[0] : turn.urls;
    config.turnUsername = turn.username;
    config.turnPassword = turn.credential;
  } else if (filled(p.turnServer)) {
    config.turnServer = p.turnServer;
    if (filled(p.turnUsername)) config.turnUsername = p.turnUsername;
    if (filled(p.turnPassword)) config.turnPassword = p.turnPassword;
  }
  if (servers.length > 0) config.iceServers = servers;
  if (filled(c?.iceTransportPolicy)) config.iceTransportPolicy = c.iceTransportPolicy as RTCIceTransportPolicy;
  return config;
}

export interface ProvisioningHooks {
  // True once a newer token, a sign-out or the end of the page has made this run moot.
  cancelled: () => boolean;
  register: (config: SipConfig) => unknown;
  // Called right before `register`, with the extension the PBX names.
  onProvisioned: (provision: SipProvision) => void;
  onError: (text: string | null) => void;
}

const text = (v: unknown): string | undefined =>
  typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : undefined;
const asRecord = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

// The provision read field by field: every member the engine takes is text.
export function readSipProvision(raw: unknown): SipProvision {
  const r = asRecord(raw) ?? {};
  const provision: SipProvision = {
    sipUser: text(r.sipUser) ?? "",
    sipPassword: text(r.sipPassword) ?? "",
    sipRealm: text(r.sipRealm) ?? "",
    wsServer: text(r.wsServer) ?? "",
    stunServer: text(r.stunServer) ?? "",
    extensionNumber: text(r.extensionNumber) ?? "",
    extensionName: text(r.extensionName) ?? "",
  };
  for (const key of ["turnServer", "turnUsername", "turnPassword"] as const) {
    const value = text(r[key]);
    if (value !== undefined) provision[key] = value;
  }
  return provision;
}

const urlsOf = (v: unknown): string | string[] | undefined =>
  typeof v === "string" ? v : Array.isArray(v) ? v.filter((u): u is string => typeof u === "string") : undefined;

// The global settings read field by field; ICE servers that are no record are left out.
export function readWebRtcConfig(raw: unknown): WebRtcConfig | null {
  const r = asRecord(raw);
  if (!r) return null;
  const config: WebRtcConfig = {};
  if (r.sipWsUrl === null || typeof r.sipWsUrl === "string") config.sipWsUrl = r.sipWsUrl;
  if (r.sipWsUrlFallback === null || typeof r.sipWsUrlFallback === "string") config.sipWsUrlFallback = r.sipWsUrlFallback;
  if (typeof r.iceTransportPolicy === "string") config.iceTransportPolicy = r.iceTransportPolicy as WebRtcConfig["iceTransportPolicy"];
  if (Array.isArray(r.iceServers)) {
    config.iceServers = [];
    for (const item of r.iceServers) {
      const server = asRecord(item);
      if (!server) continue;
      const entry: IceServerEntry = { ...server, urls: urlsOf(server.urls) } as IceServerEntry;
      if (server.username !== undefined) entry.username = text(server.username);
      if (server.credential !== undefined) entry.credential = text(server.credential);
      config.iceServers.push(entry);
    }
  }
  return config;
}

async function fetchWebRtcConfig(): Promise<WebRtcConfig | null> {
  try {
    const answer = await pbxSend({ path: "/pbx/webrtc-config" });
    if (!answer.ok) return null;
    if (answer.unreadable !== null) throw new Error(answer.unreadable);
    logCallDebug("webrtc", "config global OK");
    return readWebRtcConfig(answer.json);
  } catch {
    logCallDebug("webrtc", "config global indisponível", "warn");
    return null;
  }
}

// One provisioning run. Every await is followed by a cancellation check, so a sign-out or a
// newer token that arrives meanwhile never ends in a registration.
export async function runProvisioning(token: string, hooks: ProvisioningHooks): Promise<boolean> {
  try {
    const provision = readSipProvision(
      await pbxRequest<unknown>({ path: "/pbx/extensions/sip-provision/consume", query: { token } }, "Token SIP expirado ou inválido"),
    );
    if (hooks.cancelled()) return false;
    const config = await fetchWebRtcConfig();
    if (hooks.cancelled()) return false;
    const withTurn = (config?.iceServers ?? []).some((s) => filled(s.credential)) || filled(provision.turnServer);
    logCallDebug("sip", `provision OK ext=${provision.extensionNumber} turn=${withTurn ? "sim" : "nao"}`);
    // Checked with nothing awaited between it and `register`.
    if (hooks.cancelled()) return false;
    hooks.onProvisioned(provision);
    void hooks.register(buildSipConfig(provision, config));
    hooks.onError(null);
    return true;
  } catch (err) {
    if (hooks.cancelled()) return false;
    const text = errorText(err, "Falha ao provisionar SIP");
    logCallDebug("sip", `provision falhou: ${text}`, "error");
    hooks.onError(text);
    return false;
  }
}
