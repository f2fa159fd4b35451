import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getCallDebugEntries } from "../lib/callDebug";
import { buildSipConfig, runProvisioning, type SipProvision } from "./provisioning";
import { jsonResponse } from "../../test/fakeShell";

const provision: SipProvision = {
  sipUser: "1001",
  sipPassword: "pw-secret",
  sipRealm: "pbx.example",
  wsServer: "wss://pbx.example/ws",
  stunServer: "stun:p.example:3478",
  turnServer: "",
  turnUsername: "",
  turnPassword: "",
  extensionNumber: "1001",
  extensionName: "Ana",
};

describe("buildSipConfig", () => {
  it("takes TURN and STUN from the configuration and keeps its list", () => {
    const iceServers = [{ urls: "stun:c.example" }, { urls: ["turn:t.example"], username: "u", credential: "c" }];
    const c = buildSipConfig(provision, { iceServers, iceTransportPolicy: "relay", sipWsUrlFallback: "wss://b/ws" });
    expect(c).toMatchObject({ stunServer: "stun:c.example", turnServer: "turn:t.example", turnUsername: "u", turnPassword: "c", iceServers, iceTransportPolicy: "relay", wsServerFallback: "wss://b/ws", wsServer: provision.wsServer });
  });
  it("without a configuration comes from the provision alone", () => {
    const c = buildSipConfig(provision, null);
    expect(c).toEqual({ sipUser: "1001", sipPassword: "pw-secret", sipRealm: "pbx.example", wsServer: provision.wsServer, stunServer: provision.stunServer, extensionNumber: "1001", extensionName: "Ana" });
  });
  it("an empty fallback gives none; a configured address wins", () => {
    const c = buildSipConfig(provision, { sipWsUrl: "wss://o/ws", sipWsUrlFallback: "" });
    expect(c.wsServer).toBe("wss://o/ws");
    expect(c).not.toHaveProperty("wsServerFallback");
  });
  it("a provision TURN without a password keeps server and user only", () => {
    const c = buildSipConfig({ ...provision, turnServer: "turn:p", turnUsername: "pu", turnPassword: "" }, null);
    expect(c).toMatchObject({ turnServer: "turn:p", turnUsername: "pu" });
    expect(c).not.toHaveProperty("turnPassword");
  });
  it("a STUN entry whose list begins with a TURN address gives that first address", () => {
    expect(buildSipConfig(provision, { iceServers: [{ urls: ["turn:x", "stun:y"] }] }).stunServer).toBe("turn:x");
  });
});

describe("runProvisioning", () => {
  beforeEach(() => {
    for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  });
  afterEach(() => vi.unstubAllGlobals());

  function pbx(consume: () => Response | Promise<Response>) {
    const fetch = vi.fn(async (url: string) => (url.includes("sip-provision/consume") ? consume() : jsonResponse(200, {})));
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  it("registers with the merged configuration and never logs the password", async () => {
    const fetch = pbx(() => jsonResponse(200, provision));
    const register = vi.fn();
    const onError = vi.fn();
    const onProvisioned = vi.fn();
    expect(await runProvisioning("tok en/1", { cancelled: () => false, register, onError, onProvisioned })).toBe(true);
    expect((fetch.mock.calls[0] as unknown as [string])[0]).toMatch(/consume\?token=tok%20en%2F1$/);
    expect(register).toHaveBeenCalledWith(expect.objectContaining({ sipUser: "1001", sipPassword: "pw-secret" }));
    expect(onProvisioned).toHaveBeenCalled();
    expect(onError).toHaveBeenCalledWith(null);
    expect(JSON.stringify(getCallDebugEntries())).not.toContain("pw-secret");
    expect(getCallDebugEntries()[0].message).toBe("provision OK ext=1001 turn=nao");
  });

  it("a refused token becomes the provisioning error", async () => {
    pbx(() => jsonResponse(401, {}));
    const onError = vi.fn();
    expect(await runProvisioning("t", { cancelled: () => false, register: vi.fn(), onError, onProvisioned: vi.fn() })).toBe(false);
    expect(onError).toHaveBeenCalledWith("Token SIP expirado ou inválido");
  });

  it.each([
    ["while the consume runs", 1],
    ["while the configuration is read", 2],
  ])("a cancellation %s ends without a registration or an error", async (_when, cancelAfterCall) => {
    let calls = 0;
    const fetch = vi.fn(async (url: string) => {
      calls += 1;
      return url.includes("consume") ? jsonResponse(200, provision) : jsonResponse(200, {});
    });
    vi.stubGlobal("fetch", fetch);
    const register = vi.fn();
    const onError = vi.fn();
    const onProvisioned = vi.fn();
    const ok = await runProvisioning("t", { cancelled: () => calls >= cancelAfterCall, register, onError, onProvisioned });
    expect(ok).toBe(false);
    expect(register).not.toHaveBeenCalled();
    expect(onProvisioned).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });

  it("a cancelled run's failure is not reported", async () => {
    pbx(() => Promise.reject(new TypeError("Failed to fetch")));
    const onError = vi.fn();
    await runProvisioning("t", { cancelled: () => true, register: vi.fn(), onError, onProvisioned: vi.fn() });
    expect(onError).not.toHaveBeenCalled();
  });
});
