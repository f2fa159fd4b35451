// Contact-centre agent sign-in: the PBX's answers, the session record and the saved sign-in data.
import { errorText } from "../lib/errorText";
import { isNoAnswer, PbxError, pbxRequest, pbxSend, refusalText } from "../lib/pbx";
import { getSocketOrigin } from "../lib/socketOrigin";
import { credentials } from "./secureStore";

export interface AgentLoginResult {
  agentName: string;
  agentId?: string | null;
  extensionNumber?: string;
  currentExtension?: string;
  accessToken: string;
  sipProvisionToken?: string | null;
  attendanceCampaignId?: string | null;
  attendanceTabEnabled?: boolean;
  loginAt?: string | null;
  autoAvailableTimeoutSeconds?: number | null;
  initialAttendanceStatus?: string;
  requiresExtensionSelection?: boolean;
  noExtensionAvailable?: boolean;
  tenantSlug?: string;
  agentCode?: string;
  autoLoginToken?: string;
}

export interface AgentSession {
  mode: "cc";
  agentName: string;
  agentId: string | null;
  extensionNumber: string;
  accessToken: string;
  sipProvisionToken: string | null;
  tenantSlug: string;
  agentQueues: unknown[];
  campaignId: string | null;
  attendanceTabEnabled: boolean;
  loginAt: string | null;
  autoAvailableTimeoutSeconds: number | null;
}

export interface ExtensionWait {
  tenantSlug: string;
  agentCode: string;
  password: string;
  agentName: string;
  autoLoginToken?: string;
}

export function isNoExtensionAvailable(r: AgentLoginResult): boolean {
  return r.requiresExtensionSelection === false && "noExtensionAvailable" in r && r.noExtensionAvailable === true;
}

export function isLoginComplete(r: AgentLoginResult): boolean {
  return r.requiresExtensionSelection === false && !isNoExtensionAvailable(r);
}

// The phone offers no choice of extension, so such an answer cannot start a session.
export const EXTENSION_SELECTION_TEXT =
  "O PBX pediu a escolha de um ramal, o que este aplicativo não oferece. Peça ao administrador um ramal atribuído.";

export function extensionFromChannel(channel: string): string {
  const digits = /PJSIP\/(\d{2,8})/i.exec(channel);
  if (digits) return digits[1];
  return channel.replace(/^PJSIP\//i, "").split("-")[0];
}

export function describeAuthError(err: unknown): string {
  if (!(err instanceof Error)) return "Erro ao autenticar";
  if (isNoAnswer(err) || err.message.includes("Failed to fetch") || err.message.includes("error sending request")) {
    return `Sem ligação à API. Verifique Internet e se ${getSocketOrigin()} está acessível.`;
  }
  return err.message;
}

export function agentSessionFrom(r: AgentLoginResult, tenantSlug: string, agentQueues: unknown[]): AgentSession {
  const typed = (r.extensionNumber ?? "").trim();
  return {
    mode: "cc",
    agentName: r.agentName,
    agentId: r.agentId ?? null,
    extensionNumber: typed || extensionFromChannel(r.currentExtension ?? ""),
    accessToken: r.accessToken,
    sipProvisionToken: r.sipProvisionToken ?? null,
    tenantSlug,
    agentQueues,
    campaignId: r.attendanceCampaignId ?? null,
    attendanceTabEnabled: r.attendanceTabEnabled ?? false,
    loginAt: r.loginAt ?? null,
    autoAvailableTimeoutSeconds: r.autoAvailableTimeoutSeconds ?? null,
  };
}

// The answers of the two sign-in requests, read field by field: a member of the wrong type is
// left out, so the tests on the answer and the session built from it see only what they expect.
const text = (v: unknown): string | undefined =>
  typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : undefined;

export function readAgentLoginAnswer(raw: unknown): AgentLoginResult {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) throw new PbxError(AGENT_ANSWER_TEXT, 200);
  const r = raw as Record<string, unknown>;
  const out: AgentLoginResult = { agentName: text(r.agentName) ?? "", accessToken: text(r.accessToken) ?? "" };
  const agentId = text(r.agentId);
  if (agentId !== undefined) out.agentId = agentId;
  for (const key of ["extensionNumber", "currentExtension", "initialAttendanceStatus", "tenantSlug", "agentCode", "autoLoginToken"] as const) {
    const value = text(r[key]);
    if (value !== undefined) out[key] = value;
  }
  for (const key of ["sipProvisionToken", "attendanceCampaignId", "loginAt"] as const) {
    const value = text(r[key]);
    if (value !== undefined) out[key] = value;
  }
  for (const key of ["attendanceTabEnabled", "requiresExtensionSelection", "noExtensionAvailable"] as const) {
    if (typeof r[key] === "boolean") out[key] = r[key] as boolean;
  }
  const seconds = r.autoAvailableTimeoutSeconds;
  if (typeof seconds === "number" && Number.isFinite(seconds)) out.autoAvailableTimeoutSeconds = seconds;
  return out;
}

export const AGENT_ANSWER_TEXT = "O PBX não devolveu uma sessão de agente. Tente de novo ou contacte o administrador.";

export const agentApi = {
  login: async (tenant: string, agentCode: string, password: string) =>
    readAgentLoginAnswer(
      await pbxRequest<unknown>(
        { method: "POST", path: "/cc/agent/desktop/login", tenant, body: { agentCode, password } },
        "Credenciais inválidas",
      ),
    ),
  consumeAutoLogin: async (token: string) =>
    readAgentLoginAnswer(
      await pbxRequest<unknown>({ method: "POST", path: "/cc/agent/desktop/autologin/consume", body: { token } }, "Token inválido ou expirado"),
    ),
};

export async function fetchAgentQueues(accessToken: string, tenantSlug: string): Promise<unknown[]> {
  const answer = await pbxSend({ path: "/cc/agents/me/queues", token: accessToken, tenant: tenantSlug });
  return answer.ok && Array.isArray(answer.json) ? answer.json : [];
}

export type LogoutOutcome = { ok: true } | { ok: false; text: string; answered: boolean };

export async function sendAgentLogout(agentId: string, accessToken: string, tenantSlug: string): Promise<LogoutOutcome> {
  try {
    const answer = await pbxSend({ method: "POST", path: `/cc/agents/${encodeURIComponent(agentId)}/logout`, token: accessToken, tenant: tenantSlug });
    if (answer.ok) return { ok: true };
    return { ok: false, answered: true, text: refusalText(answer, answer.statusText) };
  } catch (err) {
    return { ok: false, answered: false, text: errorText(err) };
  }
}

// Saved sign-in data: the form in local storage, the password only in the keyring.
export interface SavedLogin {
  mode: "cc";
  tenant: string;
  identifier: string;
  saveEnabled: boolean;
  password?: string;
}

export const SAVED_LOGIN_KEY = "quorvane.savedLogin";
export const savedPasswordCredential = (tenant: string, identifier: string) => `cc-password:${tenant}:${identifier}`;

function readSavedForm(): (SavedLogin & { legacyPassword?: string }) | null {
  try {
    const raw = localStorage.getItem(SAVED_LOGIN_KEY);
    if (!raw) return null;
    const parsed = JSON.parse(raw) as Partial<SavedLogin> | null;
    if (!parsed || parsed.saveEnabled !== true || !parsed.tenant || !parsed.identifier) return null;
    const form: SavedLogin & { legacyPassword?: string } = {
      mode: "cc",
      tenant: String(parsed.tenant),
      identifier: String(parsed.identifier),
      saveEnabled: true,
    };
    if (typeof parsed.password === "string" && parsed.password) form.legacyPassword = parsed.password;
    return form;
  } catch {
    return null;
  }
}

function writeSavedForm(tenant: string, identifier: string): void {
  localStorage.setItem(SAVED_LOGIN_KEY, JSON.stringify({ mode: "cc", tenant, identifier, saveEnabled: true }));
}

export async function loadSavedLogin(): Promise<SavedLogin | null> {
  const form = readSavedForm();
  if (!form) return null;
  const { legacyPassword, ...saved } = form;
  const key = savedPasswordCredential(saved.tenant, saved.identifier);
  if (legacyPassword !== undefined) {
    // An older layout kept the password in local storage: move it to the keyring and drop it here.
    try {
      await credentials.set(key, legacyPassword);
      writeSavedForm(saved.tenant, saved.identifier);
    } catch {
      // Keyring unavailable: leave it where it is rather than lose it; the next read tries again.
    }
    return { ...saved, password: legacyPassword };
  }
  try {
    const password = await credentials.get(key);
    return password ? { ...saved, password } : saved;
  } catch {
    return saved;
  }
}

export async function storeSavedLogin(_mode: "cc", tenant: string, identifier: string, password: string): Promise<void> {
  const previous = readSavedForm();
  await credentials.set(savedPasswordCredential(tenant, identifier), password);
  writeSavedForm(tenant, identifier);
  if (previous && (previous.tenant !== tenant || previous.identifier !== identifier)) {
    await credentials.delete(savedPasswordCredential(previous.tenant, previous.identifier)).catch(() => undefined);
  }
}

export async function clearSavedLogin(): Promise<void> {
  const previous = readSavedForm();
  try {
    localStorage.removeItem(SAVED_LOGIN_KEY);
  } catch {
    // Nothing to remove.
  }
  if (previous) await credentials.delete(savedPasswordCredential(previous.tenant, previous.identifier)).catch(() => undefined);
}

export async function hasSavedLogin(): Promise<boolean> {
  return (await loadSavedLogin())?.saveEnabled === true;
}

// Whether the form is saved, known without the keyring (the check box's first state).
export function readSavedLoginFlag(): boolean {
  return readSavedForm() !== null;
}
