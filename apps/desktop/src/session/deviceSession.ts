// The enrolled device: its stored record, the activation request and the token refresh.
import { credentials, keyValueStore } from "./secureStore";
import { PbxError, pbxRequest } from "../lib/pbx";

export type PhoneMode = "pbx" | "cc";

// Who the device is, as the activation names it and the stored record keeps it.
export interface DeviceIdentity {
  deviceToken: string;
  extensionId: unknown;
  extensionNumber: string;
  extensionName: string;
  tenantId: unknown;
  tenantSlug: string;
  tenantName: string;
  userId: unknown;
  userName: string;
}

export interface DeviceSession extends DeviceIdentity {
  pinEnabled: boolean;
  pinHash: null;
  biometricEnabled: boolean;
  activatedAt: string;
  lastLoginAt: string;
  phoneMode?: PhoneMode;
}

export interface ActivationResult extends DeviceIdentity {
  phoneMode?: PhoneMode;
  sipProvisionToken: string;
}

export const DEVICE_STORE_FILE = "quorvane-device.json";
export const DEVICE_SESSION_KEY = "deviceSession";
export const DEVICE_TOKEN_CREDENTIAL = "device-token";

const store = () => keyValueStore(DEVICE_STORE_FILE);

async function saveRecord(record: DeviceSession): Promise<void> {
  const { deviceToken, ...rest } = record;
  // The token first: a record in the file always has its token in the keyring.
  await credentials.set(DEVICE_TOKEN_CREDENTIAL, deviceToken);
  await store().set(DEVICE_SESSION_KEY, rest);
}

// What the store holds: the enrolled device, or none. `tokenGone` marks a record left in the
// file whose token the keyring no longer has (emptied or replaced): that enrolment is lost.
export interface StoredDevice {
  session: DeviceSession | null;
  tokenGone: boolean;
}

const NO_DEVICE: StoredDevice = { session: null, tokenGone: false };

export const deviceSessionStore = {
  save: saveRecord,
  async read(): Promise<StoredDevice> {
    try {
      const raw = await store().get(DEVICE_SESSION_KEY);
      if (!raw || typeof raw !== "object" || Array.isArray(raw)) return NO_DEVICE;
      const record = raw as Partial<DeviceSession>;
      if (typeof record.deviceToken === "string" && record.deviceToken) {
        // An older layout kept the token in the file: move it to the keyring.
        const moved = record as DeviceSession;
        await saveRecord(moved);
        return { session: moved, tokenGone: false };
      }
      // A keyring that cannot be read fails here: the enrolment is not known to be gone.
      const token = await credentials.get(DEVICE_TOKEN_CREDENTIAL);
      if (!token) return { session: null, tokenGone: true };
      return { session: { ...(record as Omit<DeviceSession, "deviceToken">), deviceToken: token } as DeviceSession, tokenGone: false };
    } catch {
      return NO_DEVICE;
    }
  },
  async load(): Promise<DeviceSession | null> {
    return (await deviceSessionStore.read()).session;
  },
  async clear(): Promise<void> {
    await store().delete(DEVICE_SESSION_KEY);
    await credentials.delete(DEVICE_TOKEN_CREDENTIAL);
  },
  async update(patch: Partial<DeviceSession>): Promise<void> {
    const current = await deviceSessionStore.load();
    if (!current) return;
    await saveRecord({ ...current, ...patch });
  },
};

export function sessionFromActivation(result: ActivationResult, now = new Date()): DeviceSession {
  const at = now.toISOString();
  const session: DeviceSession = {
    deviceToken: result.deviceToken,
    extensionId: result.extensionId,
    extensionNumber: result.extensionNumber,
    extensionName: result.extensionName,
    tenantId: result.tenantId,
    tenantSlug: result.tenantSlug,
    tenantName: result.tenantName,
    userId: result.userId,
    userName: result.userName,
    pinEnabled: false,
    pinHash: null,
    biometricEnabled: false,
    activatedAt: at,
    lastLoginAt: at,
  };
  if (result.phoneMode !== undefined) session.phoneMode = result.phoneMode;
  return session;
}

// A stored record as the running phone uses it.
export function normaliseStoredSession(record: DeviceSession): { session: DeviceSession; needsRewrite: boolean } {
  const needsRewrite = record.pinEnabled === true || (record.pinHash !== null && record.pinHash !== undefined);
  return { session: { ...record, phoneMode: record.phoneMode ?? "pbx", pinEnabled: false, pinHash: null }, needsRewrite };
}

const text = (v: unknown): string | undefined =>
  typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : undefined;
const phoneModeOf = (v: unknown): PhoneMode | undefined => (v === "cc" || v === "pbx" ? v : undefined);

function record(raw: unknown, what: string): Record<string, unknown> {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) throw new PbxError(`Resposta do PBX inválida (${what})`, 200);
  return raw as Record<string, unknown>;
}

// The activation answer read field by field; without a device token there is nothing to enrol.
export function readActivationAnswer(raw: unknown): ActivationResult {
  const r = record(raw, "activação");
  const deviceToken = text(r.deviceToken);
  if (!deviceToken) throw new PbxError("Resposta do PBX sem o token do dispositivo", 200);
  const result: ActivationResult = {
    deviceToken,
    extensionId: r.extensionId,
    extensionNumber: text(r.extensionNumber) ?? "",
    extensionName: text(r.extensionName) ?? "",
    tenantId: r.tenantId,
    tenantSlug: text(r.tenantSlug) ?? "",
    tenantName: text(r.tenantName) ?? "",
    userId: r.userId,
    userName: text(r.userName) ?? "",
    sipProvisionToken: text(r.sipProvisionToken) ?? "",
  };
  const mode = phoneModeOf(r.phoneMode);
  if (mode) result.phoneMode = mode;
  return result;
}

export interface RefreshAnswer {
  sipProvisionToken: string;
  phoneMode: PhoneMode;
}

export function readRefreshAnswer(raw: unknown): RefreshAnswer {
  const r = record(raw, "renovação");
  return { sipProvisionToken: text(r.sipProvisionToken) ?? "", phoneMode: phoneModeOf(r.phoneMode) ?? "pbx" };
}

export const deviceApi = {
  activate: async (activationCode: string, tenantSlug: string) =>
    readActivationAnswer(
      await pbxRequest<unknown>({ method: "POST", path: "/quorvane/activate", body: { activationCode, tenantSlug } }, "Código inválido ou empresa não encontrada"),
    ),
  refreshSipToken: async (deviceToken: string) =>
    readRefreshAnswer(await pbxRequest<unknown>({ method: "POST", path: "/quorvane/sip-token", body: { deviceToken } }, "Dispositivo revogado")),
};

// Activation code: seven letters or digits shown as "XXX-XXXX".
export function formatActivationCode(raw: string): string {
  const clean = raw.toUpperCase().replace(/[^A-Z0-9]/g, "");
  if (clean.length <= 3) return clean;
  return `${clean.slice(0, 3)}-${clean.slice(3, 7)}`;
}

export interface SavedActivation {
  tenant: string;
  activationCode: string;
  saveEnabled: boolean;
}

export const SAVED_ACTIVATION_KEY = "quorvane.savedActivation";

export function loadSavedActivation(): SavedActivation | null {
  try {
    const raw = localStorage.getItem(SAVED_ACTIVATION_KEY);
    if (!raw) return null;
    const parsed = JSON.parse(raw) as Partial<SavedActivation> | null;
    if (!parsed || parsed.saveEnabled !== true || !parsed.tenant || !parsed.activationCode) return null;
    return { tenant: String(parsed.tenant), activationCode: String(parsed.activationCode), saveEnabled: true };
  } catch {
    return null;
  }
}

export function storeSavedActivation(tenant: string, activationCode: string): void {
  try {
    localStorage.setItem(SAVED_ACTIVATION_KEY, JSON.stringify({ tenant, activationCode, saveEnabled: true }));
  } catch {
    // Only a convenience for the next activation.
  }
}

export function clearSavedActivation(): void {
  try {
    localStorage.removeItem(SAVED_ACTIVATION_KEY);
  } catch {
    // Nothing to remove.
  }
}

export function hasSavedActivation(): boolean {
  return loadSavedActivation()?.saveEnabled === true;
}
