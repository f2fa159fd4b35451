import { afterEach, describe, expect, it, vi } from "vitest";
import { isExplicitRefusal, isNoAnswer, PbxError, pbxRequest, pbxSend, SHELL_BOUND_SLACK_MS } from "./pbx";
import { installShell, removeShell } from "../../test/fakeShell";

const answer = (status: number, text: string) => new Response(text, { status, headers: { "Content-Type": "application/json" } });

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  removeShell();
});

describe("pbxSend", () => {
  it("writes the headers and the JSON body in one place, and encodes the query", async () => {
    const fetch = vi.fn(async (_url: string, _init: RequestInit) => answer(200, "{}"));
    vi.stubGlobal("fetch", fetch);
    await pbxSend({ method: "POST", path: "/cc/agents/me/pause", token: "jwt", tenant: "demo", body: { pauseReasonId: "p1" } });
    await pbxSend({ path: "/pbx/extensions/sip-provision/consume", query: { token: "a b/c?d" } });
    const [[url1, init1], [url2, init2]] = fetch.mock.calls;
    expect(url1).toMatch(/\/api\/cc\/agents\/me\/pause$/);
    expect(init1.method).toBe("POST");
    expect(init1.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer jwt", "X-Tenant-Slug": "demo" });
    expect(init1.body).toBe('{"pauseReasonId":"p1"}');
    expect(url2).toMatch(/\/api\/pbx\/extensions\/sip-provision\/consume\?token=a%20b%2Fc%3Fd$/);
    expect(init2).toMatchObject({ method: "GET", headers: {} });
    expect(init2.body).toBeUndefined();
  });

  it("reads the body once: JSON, or the JSON reader's message", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => answer(502, "<html>")));
    const a = await pbxSend({ path: "/x" });
    expect(a).toMatchObject({ status: 502, ok: false, json: undefined });
    expect(a.unreadable).toMatch(/JSON/);
  });

  it("a request without an answer fails with the transport's words, without the address's query", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("error sending request for url (https://pbx.example/api/c?token=sipt_1)"))));
    const err = await pbxSend({ path: "/c", query: { token: "sipt_1" } }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(PbxError);
    expect(isNoAnswer(err)).toBe(true);
    expect((err as Error).message).toBe("error sending request for url (https://pbx.example/api/c)");
  });

  it.each([
    ["the default", undefined, 20_000],
    ["the request's own", 5_000, 5_000],
    ["the default for a bound that is no positive number", 0, 20_000],
    ["the default for a bound that is not a number", Number.NaN, 20_000],
  ])("a PBX that never answers: no answer at the bound, %s", async (_, timeoutMs, bound) => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    vi.stubGlobal("fetch", vi.fn((_url: string, init: RequestInit) => ((signal = init.signal ?? undefined), new Promise<Response>(() => undefined))));
    const pending = pbxSend({ path: "/quorvane/sip-token", method: "POST", body: {}, ...(timeoutMs === undefined ? {} : { timeoutMs }) }).catch(
      (e: unknown) => e,
    );
    await vi.advanceTimersByTimeAsync(bound - 1);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const err = await pending;
    expect(isNoAnswer(err)).toBe(true);
    expect((err as Error).message).toBe(`Sem resposta do PBX em ${bound / 1000} s (/quorvane/sip-token)`);
    expect(signal?.aborted).toBe(true);
  });
});

describe("pbxSend inside the shell", () => {
  // A PBX whose port is dropped: the shell's request never gets anywhere.
  it("a request given up at its bound ends in the shell too: the page cancels it, and the shell's own bound backs that", async () => {
    // Loaded already, so the request goes out without waiting on a timer.
    await import("./http");
    vi.useFakeTimers();
    const invoke = vi.fn((command: string, _args: Record<string, unknown>) =>
      command === "http.fetch" ? new Promise<never>(() => undefined) : Promise.resolve(null),
    );
    installShell(invoke, { shellFlag: false });
    const pending = pbxSend({ method: "POST", path: "/cc/agents/me/set-available", timeoutMs: 5_000 }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(0);
    const sent = invoke.mock.calls[0][1];
    expect(sent).toMatchObject({ timeout: 5_000 + SHELL_BOUND_SLACK_MS, requestId: expect.stringMatching(/^[0-9a-f]{32}$/) });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(invoke.mock.calls.map(([command]) => command)).toEqual(["http.fetch"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(isNoAnswer(await pending)).toBe(true);
    expect(invoke.mock.calls.slice(1)).toEqual([["http.fetch_cancel", { requestId: sent.requestId }]]);
  });
});

describe("pbxRequest and its one error type", () => {
  it.each([
    [200, '{"a":1}', { a: 1 }, null],
    [400, '{"message":["x","y"]}', "x, y", 400],
    [401, "{}", "padrão", 401],
    [200, "not json", /JSON/, 200],
    [503, "Service Unavailable", /JSON/, 503],
  ] as const)("%s %s", async (status, body, want, errorStatus) => {
    vi.stubGlobal("fetch", vi.fn(async () => answer(status, body)));
    const result = await pbxRequest({ path: "/x" }, "padrão").catch((e: unknown) => e);
    if (errorStatus === null) {
      expect(result).toEqual(want);
      return;
    }
    expect(result).toBeInstanceOf(PbxError);
    expect((result as PbxError).status).toBe(errorStatus);
    if (typeof want === "string") expect((result as Error).message).toBe(want);
    else expect((result as Error).message).toMatch(want as RegExp);
  });

  it.each([
    [400, true], [401, true], [403, true], [404, true], [410, true], [422, true],
    [408, false], [429, false], [500, false], [503, false], [200, false], [null, false],
  ] as const)("status %s is an explicit refusal: %s", (status, refusal) => {
    expect(isExplicitRefusal(new PbxError("x", status))).toBe(refusal);
  });
});
