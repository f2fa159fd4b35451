import { afterEach, describe, expect, it, vi } from "vitest";
import { apiBaseUrl, apiErrorMessage, apiFetch, apiUrl, ensureApiSuffix, resolveApiBase } from "./pbxEndpoint";
import { installShell, removeShell } from "../../test/fakeShell";

afterEach(() => {
  removeShell();
  vi.unstubAllGlobals();
});

describe("addresses and error texts", () => {
  it.each([
    ["ensureApiSuffix", () => ensureApiSuffix("https://pbx.example/api"), "https://pbx.example/api"],
    ["ensureApiSuffix", () => ensureApiSuffix("https://pbx.example/api/"), "https://pbx.example/api"],
    ["ensureApiSuffix", () => ensureApiSuffix("https://pbx.example"), "https://pbx.example/api"],
    ["ensureApiSuffix", () => ensureApiSuffix("https://pbx.example/"), "https://pbx.example/api"],
    ["resolveApiBase", () => resolveApiBase("  https://a.example/api/ ", "web.example"), "https://a.example/api"],
    ["resolveApiBase", () => resolveApiBase("   ", "web.example"), "https://web.example/api"],
    ["resolveApiBase", () => resolveApiBase(undefined, "web.example"), "https://web.example/api"],
    ["apiUrl", () => apiUrl("/pbx/webrtc-config"), `${apiBaseUrl}/pbx/webrtc-config`],
    ["apiUrl", () => apiUrl("pbx/webrtc-config"), `${apiBaseUrl}/pbx/webrtc-config`],
    ["apiErrorMessage", () => apiErrorMessage({ message: ["a", "b"] }, "fb"), "a, b"],
    ["apiErrorMessage", () => apiErrorMessage({ message: "Código inválido" }, "fb"), "Código inválido"],
    ["apiErrorMessage", () => apiErrorMessage({ message: "" }, "fb"), ""],
    ["apiErrorMessage", () => apiErrorMessage({ message: 42 }, "fb"), "fb"],
    ["apiErrorMessage", () => apiErrorMessage({}, "fb"), "fb"],
    ["apiErrorMessage", () => apiErrorMessage(null, "fb"), "fb"],
    ["apiErrorMessage", () => apiErrorMessage("boom", "fb"), "fb"],
  ])("%s #%#", (_name, run, expected) => {
    expect(run()).toBe(expected);
  });

  it("takes the compiled-in base, ending in /api", () => {
    expect(apiBaseUrl).toMatch(/^https:\/\/.+\/api$/);
  });
});

describe("apiFetch", () => {
  function shell(invoke: (name: string, args: any) => Promise<unknown>) {
    const spy = vi.fn(invoke);
    installShell(spy, { shellFlag: false });
    return spy;
  }

  it("sends through the native HTTP client and returns an error status as a response", async () => {
    const invoke = shell(async () => ({
      status: 401,
      statusText: "Unauthorized",
      url: "https://api.example/api/cc/agents/me/queues",
      headers: [["content-type", "application/json"]],
      bodyBase64: btoa('{"message":"Token expirado"}'),
    }));
    const res = await apiFetch(apiUrl("/cc/agents/me/queues"), {
      method: "post",
      headers: { Authorization: "Bearer t", "X-Tenant-Slug": "acme", "Content-Type": "application/json" },
      body: JSON.stringify({ a: 1 }),
    });
    expect(invoke).toHaveBeenCalledWith("http.fetch", {
      url: apiUrl("/cc/agents/me/queues"),
      method: "POST",
      headers: expect.arrayContaining([
        ["authorization", "Bearer t"],
        ["x-tenant-slug", "acme"],
        ["content-type", "application/json"],
      ]),
      body: '{"a":1}',
      connectTimeout: null,
      requestId: expect.stringMatching(/^[0-9a-f]{32}$/),
    });
    expect(res).toBeInstanceOf(Response);
    expect([res.status, res.ok, res.statusText, res.url]).toEqual([401, false, "Unauthorized", "https://api.example/api/cc/agents/me/queues"]);
    expect(res.headers.get("Content-Type")).toBe("application/json");
    expect(await res.json()).toEqual({ message: "Token expirado" });
  });

  it("defaults to GET without body and accepts a bodiless 204", async () => {
    const invoke = shell(async () => ({ status: 204, statusText: "No Content", url: "", headers: [], bodyBase64: "" }));
    const res = await apiFetch(apiUrl("/pbx/extensions/features"));
    expect(invoke.mock.calls[0][1]).toMatchObject({ method: "GET", body: null, headers: [] });
    expect(res.ok).toBe(true);
    expect(res.url).toBe(apiUrl("/pbx/extensions/features"));
  });

  it("rejects with the native text when no answer arrives", async () => {
    shell(() => Promise.reject("error sending request for url (https://api.example/api/x)"));
    await expect(apiFetch(apiUrl("/x"))).rejects.toThrow(/error sending request/);
  });

  it("uses the page's fetch outside the shell", async () => {
    const pageFetch = vi.fn(async () => new Response("{}", { status: 200 }));
    vi.stubGlobal("fetch", pageFetch);
    const res = await apiFetch(apiUrl("/pbx/webrtc-config"));
    expect(pageFetch).toHaveBeenCalledWith(apiUrl("/pbx/webrtc-config"), {});
    expect(res.ok).toBe(true);
  });
});
