import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  agentSessionFrom,
  clearSavedLogin,
  describeAuthError,
  extensionFromChannel,
  fetchAgentQueues,
  isLoginComplete,
  isNoExtensionAvailable,
  loadSavedLogin,
  SAVED_LOGIN_KEY,
  savedPasswordCredential,
  sendAgentLogout,
  storeSavedLogin,
  type AgentLoginResult,
} from "./agentSession";
import { installMemoryShell, jsonResponse, removeShell, type MemoryShell } from "../../test/fakeShell";

const answer = (extra: Partial<AgentLoginResult>): AgentLoginResult => ({ agentName: "Carla", accessToken: "jwt", ...extra });

describe("answer tests", () => {
  it.each([
    [{ requiresExtensionSelection: false, noExtensionAvailable: false }, false, true],
    [{ requiresExtensionSelection: false }, false, true],
    [{ requiresExtensionSelection: false, noExtensionAvailable: true }, true, false],
    [{ requiresExtensionSelection: true }, false, false],
    [{}, false, false],
  ])("%j: waiting %s, complete %s", (extra, waiting, complete) => {
    expect(isNoExtensionAvailable(answer(extra))).toBe(waiting);
    expect(isLoginComplete(answer(extra))).toBe(complete);
  });
});

describe("extensionFromChannel", () => {
  it.each([
    ["PJSIP/2001-0000a1", "2001"],
    ["pjsip/12345678-x", "12345678"],
    ["PJSIP/ops-1", "ops"],
    ["2002-abc", "2002"],
    ["", ""],
  ])("%s → %s", (channel, ext) => expect(extensionFromChannel(channel)).toBe(ext));

  it("fills an empty extension from the channel", () => {
    const s = agentSessionFrom(answer({ extensionNumber: " ", currentExtension: "PJSIP/2001-0000a1" }), "demo", []);
    expect(s).toMatchObject({ mode: "cc", extensionNumber: "2001", agentId: null, sipProvisionToken: null, attendanceTabEnabled: false, tenantSlug: "demo" });
  });
});

describe("describeAuthError", () => {
  it.each([
    ["text", "Erro ao autenticar"],
    [new Error("Failed to fetch"), /^Sem ligação à API\. Verifique Internet e se https:\/\/.+ está acessível\.$/],
    [new Error("error sending request for url"), /^Sem ligação à API/],
    [new Error("Credenciais inválidas"), "Credenciais inválidas"],
  ])("%s", (err, expected) => {
    const text = describeAuthError(err);
    if (typeof expected === "string") expect(text).toBe(expected);
    else expect(text).toMatch(expected);
  });
});

describe("requests", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("logout encodes the agent identifier and reports the outcome", async () => {
    const fetch = vi.fn(async () => jsonResponse(403, { message: "Agente diferente do token" }));
    vi.stubGlobal("fetch", fetch);
    const outcome = await sendAgentLogout("ag/1 ?x", "jwt", "demo");
    expect((fetch.mock.calls[0] as unknown as [string])[0]).toMatch(/\/cc\/agents\/ag%2F1%20%3Fx\/logout$/);
    expect(outcome).toEqual({ ok: false, answered: true, text: "Agente diferente do token" });
    fetch.mockImplementation(async () => Promise.reject(new TypeError("Failed to fetch")));
    expect(await sendAgentLogout("ag", "jwt", "demo")).toEqual({ ok: false, answered: false, text: "Failed to fetch" });
  });

  it.each([
    [jsonResponse(200, [{ id: "q" }]), [{ id: "q" }]],
    [jsonResponse(200, { not: "a list" }), []],
    [jsonResponse(500, [{ id: "q" }]), []],
    [jsonResponse(200, "<html>"), []],
  ])("queues answer %#", async (response, expected) => {
    vi.stubGlobal("fetch", vi.fn(async () => response));
    expect(await fetchAgentQueues("jwt", "demo")).toEqual(expected);
  });
});

describe("saved sign-in data", () => {
  let shell: MemoryShell;
  beforeEach(() => {
    localStorage.clear();
    shell = installMemoryShell();
  });
  afterEach(removeShell);

  it("keeps the password only in the credential store", async () => {
    await storeSavedLogin("cc", "demo", "9001", "demo123");
    expect(JSON.parse(localStorage.getItem(SAVED_LOGIN_KEY)!)).toEqual({ mode: "cc", tenant: "demo", identifier: "9001", saveEnabled: true });
    expect(shell.secrets.get(savedPasswordCredential("demo", "9001"))).toBe("demo123");
    expect(await loadSavedLogin()).toEqual({ mode: "cc", tenant: "demo", identifier: "9001", saveEnabled: true, password: "demo123" });
    await clearSavedLogin();
    expect(localStorage.getItem(SAVED_LOGIN_KEY)).toBeNull();
    expect(shell.secrets.size).toBe(0);
  });

  it("moves a password found in local storage to the credential store when read", async () => {
    localStorage.setItem(SAVED_LOGIN_KEY, JSON.stringify({ mode: "cc", tenant: "demo", identifier: "9001", password: "old-pw", saveEnabled: true }));
    expect((await loadSavedLogin())?.password).toBe("old-pw");
    expect(localStorage.getItem(SAVED_LOGIN_KEY)).not.toContain("old-pw");
    expect(shell.secrets.get(savedPasswordCredential("demo", "9001"))).toBe("old-pw");
  });

  it("leaves an old password where it is while the credential store is unavailable", async () => {
    shell.failCredentials = true;
    localStorage.setItem(SAVED_LOGIN_KEY, JSON.stringify({ mode: "cc", tenant: "demo", identifier: "9001", password: "old-pw", saveEnabled: true }));
    expect((await loadSavedLogin())?.password).toBe("old-pw");
    expect(localStorage.getItem(SAVED_LOGIN_KEY)).toContain("old-pw");
  });

  it("a new agent code replaces the old entry", async () => {
    await storeSavedLogin("cc", "demo", "9001", "a");
    await storeSavedLogin("cc", "demo", "9002", "b");
    expect([...shell.secrets.keys()]).toEqual([savedPasswordCredential("demo", "9002")]);
  });
});
