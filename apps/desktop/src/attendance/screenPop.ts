// Screen-pop service routines: the campaign's attendance settings, the client
// data made safe to read, extension matching and the session record built for
// the client-record window.
import { logCallDebug } from "../lib/callDebug";
import { apiUrl } from "../lib/pbxEndpoint";
import { pbxSend } from "../lib/pbx";
import { decodeJwtPayload } from "./liveToken";
import type { AttendanceSessionPayload } from "./types";

export interface ClientField {
  key: string;
  label: string;
  value: string;
  fieldType: string;
  [field: string]: unknown;
}

export interface ClientData {
  fields: ClientField[];
  identifier?: string;
  id?: string;
  campaignId?: string;
  [field: string]: unknown;
}

export interface ScreenPop {
  callId?: string;
  linkedCallId?: string;
  agentExtension?: string;
  queueName?: string;
  campaignId?: string;
  campaignName?: string;
  bridgedAt?: string;
  clientData?: unknown;
  [field: string]: unknown;
}

export interface Outcome {
  id: string | number;
  name: string;
  type: "success" | "callback" | "reject" | (string & {});
}

// More outcomes than a dialog shows are not the campaign's list.
export const MAX_OUTCOMES = 100;

// The outcomes that can be shown and sent back: an identifier (non-empty text or a number) and a
// name in text; a type that is not text reads as none. The rest is dropped.
export function readOutcomes(value: unknown): Outcome[] {
  if (!Array.isArray(value)) return [];
  const out: Outcome[] = [];
  for (const entry of value) {
    if (out.length >= MAX_OUTCOMES) break;
    if (!entry || typeof entry !== "object") continue;
    const o = entry as Record<string, unknown>;
    const id = o.id;
    const validId = (typeof id === "string" && id.trim() !== "") || (typeof id === "number" && Number.isFinite(id));
    if (!validId || typeof o.name !== "string" || !o.name.trim()) continue;
    out.push({ id: id as string | number, name: o.name, type: typeof o.type === "string" ? o.type : "" });
  }
  return out;
}

export interface AttendanceConfig {
  campaignId?: string;
  campaignName?: string;
  queueName?: string;
  screenPopEnabled?: boolean;
  docked?: boolean;
  wrapUpTimeoutSeconds?: number;
  autoAvailableTimeoutSeconds: number | null;
  protocolEnabled?: boolean;
  protocolPrefix?: string | null;
  protocolRequired?: boolean;
  protocolAutoGen?: boolean;
  generatedProtocol?: string | null;
  outcomesRequired?: boolean;
  outcomes?: Outcome[];
  screenPopFields?: unknown[];
}

export type AttendanceConfigResponse = Omit<AttendanceConfig, "docked" | "autoAvailableTimeoutSeconds"> & {
  screenPopDocked?: boolean;
  autoAvailableTimeoutSeconds?: number | null;
  [field: string]: unknown;
};

export function trimOrNull(text: string | null | undefined): string | null {
  const trimmed = (text ?? "").trim();
  return trimmed ? trimmed : null;
}

export function normalizeAgentExtension(extension: string | null | undefined): string {
  const text = extension ?? "";
  const run = /\d{2,}/.exec(text);
  const digits = run ? run[0].slice(0, 8) : text.replace(/\D/g, "");
  return `PJSIP/${digits}`;
}

export function isSameExtension(own: string | null | undefined, other: unknown): boolean {
  if (typeof other !== "string" || !other) return false;
  return normalizeAgentExtension(own) === normalizeAgentExtension(other);
}

export function resolveAgentId(accessToken: string | null | undefined, agentId: string | null | undefined): string | null {
  if (agentId) return agentId;
  const payload = decodeJwtPayload(accessToken ?? "");
  const claim = payload && typeof payload === "object" ? (payload as { agentId?: unknown }).agentId : undefined;
  return typeof claim === "string" && claim ? claim : null;
}

export function normalizeClientData(value: unknown): ClientData {
  if (!value || typeof value !== "object" || Array.isArray(value)) return { fields: [] };
  const record = value as Record<string, unknown>;
  return { ...record, fields: Array.isArray(record.fields) ? (record.fields as ClientField[]) : [] };
}

const COPIED_KEYS = ["campaignId", "campaignName", "queueName", "screenPopEnabled"] as const;
const LATER_KEYS = [
  "wrapUpTimeoutSeconds", "autoAvailableTimeoutSeconds", "protocolEnabled", "protocolPrefix", "protocolRequired",
  "protocolAutoGen", "generatedProtocol", "outcomesRequired", "outcomes", "screenPopFields",
] as const;

// Key by key and in order, without defaults: what the response lacks stays missing.
export function toAttendanceConfig(response: AttendanceConfigResponse): AttendanceConfig {
  const out: Record<string, unknown> = {};
  for (const key of COPIED_KEYS) if (key in response) out[key] = response[key];
  if ("screenPopDocked" in response) out.docked = response.screenPopDocked;
  for (const key of LATER_KEYS) {
    if (key === "autoAvailableTimeoutSeconds") out[key] = response[key] ?? null;
    else if (key === "outcomes" && key in response) out[key] = readOutcomes(response[key]);
    else if (key in response) out[key] = response[key];
  }
  return out as unknown as AttendanceConfig;
}

export function defaultAttendanceConfig(campaignId: string | null | undefined): AttendanceConfig {
  return {
    campaignId: campaignId ?? "",
    campaignName: "",
    queueName: "",
    screenPopEnabled: true,
    docked: true,
    wrapUpTimeoutSeconds: 60,
    autoAvailableTimeoutSeconds: null,
    protocolEnabled: false,
    protocolPrefix: null,
    protocolRequired: false,
    protocolAutoGen: true,
    generatedProtocol: null,
    outcomesRequired: false,
    outcomes: [],
    screenPopFields: [],
  };
}

export async function fetchAttendanceConfig(
  accessToken: string,
  tenantSlug: string,
  campaignId: string,
): Promise<AttendanceConfigResponse | null> {
  const path = `/cc/campaigns/${encodeURIComponent(campaignId)}/attendance-config`;
  const answer = await pbxSend({ path, token: accessToken, tenant: tenantSlug });
  if (!answer.ok) {
    logCallDebug("attendance-config", `HTTP ${answer.status} ao carregar ${apiUrl(path)}`, "error");
    return null;
  }
  if (answer.unreadable !== null) throw new Error(answer.unreadable);
  const body = answer.json as AttendanceConfigResponse | null;
  if (body && typeof body.campaignId === "string" && body.campaignId) {
    const protocol = !body.protocolEnabled ? "off" : (body.generatedProtocol ?? "manual");
    logCallDebug("attendance-config", `OK campanha=${body.campaignId} protocolo=${protocol}`);
    return body;
  }
  logCallDebug("attendance-config", "Resposta sem campaignId", "warn");
  return null;
}

export interface BuildSessionInput {
  data: ScreenPop;
  accessToken: string;
  tenantSlug: string;
  agentId: string;
  agentName: string | null;
  agentExtensionNumber: string | null;
  fallbackCampaignId: string | null;
}

const orNull = <T,>(value: T | null | undefined): T | null => (value === undefined || value === null ? null : value);

export async function buildAttendanceSession(input: BuildSessionInput): Promise<AttendanceSessionPayload | null> {
  const { data } = input;
  const clientData = normalizeClientData(data.clientData);
  const campaignId = orNull(data.campaignId) ?? orNull(clientData.campaignId) ?? orNull(input.fallbackCampaignId);
  let config: AttendanceConfigResponse | null = null;
  if (campaignId !== null) {
    try {
      config = await fetchAttendanceConfig(input.accessToken, input.tenantSlug, campaignId);
    } catch {
      config = null;
    }
  }
  if (config && config.screenPopEnabled !== true) return null;
  const attendanceConfig = config ? toAttendanceConfig(config) : defaultAttendanceConfig(campaignId);
  return {
    sessionVersion: Date.now(),
    callId: data.callId as string,
    linkedId: (orNull(data.linkedCallId) ?? data.callId) as string,
    callerNumber: null,
    queueName: orNull(data.queueName),
    campaignId,
    campaignName: orNull(data.campaignName) ?? orNull(config?.campaignName) ?? null,
    bridgedAt: data.bridgedAt as string,
    tenantSlug: input.tenantSlug,
    agentId: input.agentId,
    agentName: input.agentName,
    agentExtension: input.agentExtensionNumber,
    clientData,
    attendanceConfig,
  };
}

// What the shell's record window takes: each text a text, each optional text a text or none, the
// version a whole number, and both JSON values present. A record it would refuse is refused here,
// before it is applied, so the agent is never held in a wrap-up whose record cannot be shown.
const RECORD_TEXTS = ["callId", "linkedId", "bridgedAt", "tenantSlug", "agentId"] as const;
const RECORD_OPTIONAL_TEXTS = ["callerNumber", "queueName", "campaignId", "campaignName", "agentName", "agentExtension"] as const;
const RECORD_VALUES = ["clientData", "attendanceConfig"] as const;

// The kind of a value a diagnostic line names, short: the value itself only for a number or a boolean.
export function kindOf(value: unknown): string {
  if (value === undefined) return "ausente";
  if (value === null) return "null";
  if (Array.isArray(value)) return "lista";
  if (typeof value === "number") return `número ${String(value).slice(0, 24)}`;
  if (typeof value === "boolean") return `booleano ${String(value)}`;
  if (typeof value === "string") return "texto";
  return typeof value === "object" ? "objeto" : typeof value;
}

export function recordRefusal(record: AttendanceSessionPayload): string | null {
  const r = record as unknown as Record<string, unknown>;
  const version = r.sessionVersion;
  if (typeof version !== "number" || !Number.isSafeInteger(version) || version < 0)
    return `sessionVersion: ${kindOf(version)}, esperado inteiro não negativo`;
  for (const key of RECORD_TEXTS) if (typeof r[key] !== "string") return `${key}: ${kindOf(r[key])}, esperado texto`;
  for (const key of RECORD_OPTIONAL_TEXTS) {
    const value = r[key];
    if (value !== undefined && value !== null && typeof value !== "string") return `${key}: ${kindOf(value)}, esperado texto ou null`;
  }
  for (const key of RECORD_VALUES) if (r[key] === undefined) return `${key}: ausente`;
  return null;
}
