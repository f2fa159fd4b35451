// Contact-centre agent sign-in: the PBX's answers, the session record and the saved sign-in data.
import { getSocketOrigin } from "../lib/socketOrigin";
import { credentials } from "./secureStore";
import { ApiError, requestJson } from "./request";
import { apiErrorMessage, apiFetch, apiUrl } from "../lib/api";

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
  if (err.message.includes("Failed to fetch") || err.message.includes("error sending request")) {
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

export const agentApi = {
  login: (tenant: string, agentCode: string, password: string) =>
    requestJson<AgentLoginResult>(
      "/cc/agent/desktop/login",
      {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tenant-Slug": tenant },
        body: JSON.stringify({ agentCode, password }),
      },
      "Credenciais inválidas",
    ),
  consumeAutoLogin: (token: string) =>
    requestJson<AgentLoginResult>(
      "/cc/agent/desktop/autologin/consume",
      { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ token }) },
      "Token inválido ou expirado",
    ),
};

export async function fetchAgentQueues(accessToken: string, tenantSlug: string): Promise<unknown[]> {
  const response = await apiFetch(apiUrl("/cc/agents/me/queues"), {
    headers: { Authorization: `Bearer ${accessToken}`, "X-Tenant-Slug": tenantSlug },
  });
  if (!response.ok) return [];
  try {
    const body: unknown = await response.json();
    return Array.isArray(body) ? body : [];
  } catch {
    return [];
  }
}

// The agent's queues, failing when the PBX does not answer with a list.
export async function loadAgentQueues(accessToken: string, tenantSlug: string): Promise<unknown[]> {
  const response = await apiFetch(apiUrl("/cc/agents/me/queues"), {
    headers: { Authorization: `Bearer ${accessToken}`, "X-Tenant-Slug": tenantSlug },
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const body: unknown = await response.json();
  if (!Array.isArray(body)) throw new Error("resposta sem lista de filas");
  return body;
}

export type LogoutOutcome = { ok: true } | { ok: false; text: string; answered: boolean };

export async function sendAgentLogout(agentId: string, accessToken: string, tenantSlug: string): Promise<LogoutOutcome> {
  try {
    const response = await apiFetch(apiUrl(`/cc/agents/${encodeURIComponent(agentId)}/logout`), {
      method: "POST",
      headers: { Authorization: `Bearer ${accessToken}`, "X-Tenant-Slug": tenantSlug },
    });
    if (response.ok) return { ok: true };
    let body: unknown = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    return { ok: false, answered: true, text: apiErrorMessage(body, response.statusText) };
  } catch (err) {
    return { ok: false, answered: false, text: err instanceof Error ? err.message : String(err) };
  }
}

export { ApiError };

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
