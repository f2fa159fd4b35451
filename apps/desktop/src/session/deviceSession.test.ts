import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  clearSavedActivation,
  deviceApi,
  deviceSessionStore,
  DEVICE_SESSION_KEY,
  DEVICE_STORE_FILE,
  DEVICE_TOKEN_CREDENTIAL,
  formatActivationCode,
  hasSavedActivation,
  loadSavedActivation,
  normaliseStoredSession,
  SAVED_ACTIVATION_KEY,
  sessionFromActivation,
  storeSavedActivation,
  type ActivationResult,
} from "./deviceSession";
import { isExplicitRefusal, PbxError } from "../lib/pbx";
import { installMemoryShell, jsonResponse, removeShell, type MemoryShell } from "../../test/fakeShell";

const activation: ActivationResult = {
  deviceToken: "dev_secret",
  extensionId: "ext-1001",
  extensionNumber: "1001",
  extensionName: "Ana Lima",
  tenantId: "tnt",
  tenantSlug: "demo",
  tenantName: "Empresa Demo",
  userId: "usr",
  userName: "Ana Lima",
  sipProvisionToken: "sipp_1",
};

describe("formatActivationCode", () => {
  it.each([
    ["ab1-c2d3e4", "AB1-C2D3"],
    ["ab", "AB"],
    ["abc 12", "ABC-12"],
    ["abc", "ABC"],
    ["abcd", "ABC-D"],
    ["dem1001", "DEM-1001"],
    ["ção-12!", "O12"],
  ])("%s → %s", (raw, shown) => expect(formatActivationCode(raw)).toBe(shown));
});

describe("saved activation", () => {
  beforeEach(() => localStorage.clear());
  it.each([
    ["missing", null],
    ["not json", "{"],
    ["not enabled", JSON.stringify({ tenant: "demo", activationCode: "DEM-1001", saveEnabled: false })],
    ["empty tenant", JSON.stringify({ tenant: "", activationCode: "DEM-1001", saveEnabled: true })],
    ["empty code", JSON.stringify({ tenant: "demo", activationCode: "", saveEnabled: true })],
  ])("%s reads as none", (_n, raw) => {
    if (raw !== null) localStorage.setItem(SAVED_ACTIVATION_KEY, raw);
    expect(loadSavedActivation()).toBeNull();
    expect(hasSavedActivation()).toBe(false);
  });
  it("round-trips and clears", () => {
    storeSavedActivation("demo", "DEM-1001");
    expect(loadSavedActivation()).toEqual({ tenant: "demo", activationCode: "DEM-1001", saveEnabled: true });
    clearSavedActivation();
    expect(localStorage.getItem(SAVED_ACTIVATION_KEY)).toBeNull();
  });
});

describe("deviceSessionStore", () => {
  let shell: MemoryShell;
  beforeEach(() => {
    shell = installMemoryShell();
  });
  afterEach(removeShell);

  it("keeps the token in the credential store and the rest in the file", async () => {
    const session = sessionFromActivation(activation, new Date("2026-01-02T03:04:05Z"));
    await deviceSessionStore.save(session);
    const record = shell.files.get(DEVICE_STORE_FILE)![DEVICE_SESSION_KEY] as Record<string, unknown>;
    expect(record).not.toHaveProperty("deviceToken");
    expect(JSON.stringify(record)).not.toContain("dev_secret");
    expect(record).toMatchObject({ extensionNumber: "1001", pinEnabled: false, pinHash: null, activatedAt: "2026-01-02T03:04:05.000Z" });
    expect(record).not.toHaveProperty("phoneMode");
    expect(shell.secrets.get(DEVICE_TOKEN_CREDENTIAL)).toBe("dev_secret");
    expect(await deviceSessionStore.load()).toEqual(session);

    await deviceSessionStore.update({ phoneMode: "cc" });
    expect((await deviceSessionStore.load())?.phoneMode).toBe("cc");

    await deviceSessionStore.clear();
    expect(shell.files.get(DEVICE_STORE_FILE)).toEqual({});
    expect(shell.secrets.size).toBe(0);
    expect(await deviceSessionStore.load()).toBeNull();
  });

  it("moves a token found in the file to the credential store", async () => {
    shell.files.set(DEVICE_STORE_FILE, { [DEVICE_SESSION_KEY]: { ...sessionFromActivation(activation) } });
    const loaded = await deviceSessionStore.load();
    expect(loaded?.deviceToken).toBe("dev_secret");
    expect(shell.secrets.get(DEVICE_TOKEN_CREDENTIAL)).toBe("dev_secret");
    expect(shell.files.get(DEVICE_STORE_FILE)![DEVICE_SESSION_KEY]).not.toHaveProperty("deviceToken");
  });

  it("loads none when the record or the token is missing or the store fails; a failed save propagates", async () => {
    expect(await deviceSessionStore.load()).toBeNull();
    const { deviceToken: _t, ...rest } = sessionFromActivation(activation);
    shell.files.set(DEVICE_STORE_FILE, { [DEVICE_SESSION_KEY]: rest });
    expect(await deviceSessionStore.load()).toBeNull();
    shell.failCredentials = true;
    expect(await deviceSessionStore.load()).toBeNull();
    await expect(deviceSessionStore.save(sessionFromActivation(activation))).rejects.toBeTruthy();
    await deviceSessionStore.update({ phoneMode: "cc" }); // no record: nothing to do
  });

  it("rewrites a record that had a PIN and reads a missing phone mode as pbx", () => {
    const stored = { ...sessionFromActivation(activation), pinEnabled: true, pinHash: "x" as unknown as null };
    const { session, needsRewrite } = normaliseStoredSession(stored);
    expect(needsRewrite).toBe(true);
    expect(session).toMatchObject({ pinEnabled: false, pinHash: null, phoneMode: "pbx" });
    expect(normaliseStoredSession(sessionFromActivation(activation)).needsRewrite).toBe(false);
  });
});

describe("deviceApi and refusals", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [401, { message: "Dispositivo revogado" }, true, "Dispositivo revogado"],
    [403, {}, true, "Dispositivo revogado"],
    [404, "<html>", true, undefined],
    [500, { message: "boom" }, false, "boom"],
    [503, "Service Unavailable", false, undefined],
    [200, "not json", false, undefined],
  ])("status %s: explicit refusal %s", async (status, body, refusal, message) => {
    vi.stubGlobal("fetch", vi.fn(async () => jsonResponse(status, body)));
    const err = await deviceApi.refreshSipToken("t").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(PbxError);
    expect(isExplicitRefusal(err)).toBe(refusal);
    if (message) expect((err as Error).message).toBe(message);
  });

  it("no answer is not a refusal", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    const err = await deviceApi.refreshSipToken("t").catch((e: unknown) => e);
    expect(isExplicitRefusal(err)).toBe(false);
  });

  it("activation sends the code with its dash and the default text on a bare error", async () => {
    const fetch = vi.fn(async () => jsonResponse(400, {}));
    vi.stubGlobal("fetch", fetch);
    await expect(deviceApi.activate("DEM-1001", "demo")).rejects.toThrow("Código inválido ou empresa não encontrada");
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toMatch(/\/api\/quorvane\/activate$/);
    expect(JSON.parse(String(init.body))).toEqual({ activationCode: "DEM-1001", tenantSlug: "demo" });
    expect(new Headers(init.headers).get("authorization")).toBeNull();
  });
});
