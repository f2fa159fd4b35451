import { afterEach, describe, expect, it, vi } from "vitest";
import { fetch as shellFetch } from "./http";
import { installShell, removeShell } from "../../test/fakeShell";

function answer(over: Record<string, unknown>) {
  installShell(
    vi.fn(async () => ({ status: 200, statusText: "OK", url: "https://api.example/x", headers: [], bodyBase64: "", ...over })),
    { shellFlag: false },
  );
}

afterEach(() => {
  removeShell();
});

describe("shell fetch", () => {
  it("gives binary bodies back byte for byte", async () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
    answer({ bodyBase64: btoa(String.fromCharCode(...bytes)) });
    const res = await shellFetch("https://api.example/x");
    expect(new Uint8Array(await res.arrayBuffer())).toEqual(bytes);
  });

  it("reads a Latin-1 page by its bytes and a UTF-8 one as text", async () => {
    answer({ bodyBase64: btoa("Ol\u00e1"), headers: [["content-type", "text/html; charset=iso-8859-1"]] });
    const latin1 = await shellFetch("https://api.example/x");
    expect(new TextDecoder("latin1").decode(await latin1.arrayBuffer())).toBe("Olá");
    answer({ bodyBase64: btoa(unescape(encodeURIComponent('{"message":"ação"}'))) });
    expect(await (await shellFetch("https://api.example/x")).json()).toEqual({ message: "ação" });
  });

  it("sends text bodies as text and any other body as its bytes, with the type it carries", async () => {
    answer({});
    const invoke = window.__quorvaneBridge!.invoke as ReturnType<typeof vi.fn>;
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    await shellFetch("https://api.example/x", { method: "POST", body: bytes });
    await shellFetch("https://api.example/x", { method: "POST", body: new URLSearchParams({ nota: "ação" }) });
    await shellFetch("https://api.example/x", { method: "POST", body: '{"a":"ç"}' });
    const [bin, form, text] = invoke.mock.calls.map((c) => c[1]);
    expect(bin).toMatchObject({ body: null, bodyBase64: btoa(String.fromCharCode(...bytes)) });
    expect(form).toMatchObject({ body: null, bodyBase64: btoa("nota=a%C3%A7%C3%A3o") });
    expect(form.headers).toContainEqual(["content-type", "application/x-www-form-urlencoded;charset=UTF-8"]);
    expect(text).toEqual(expect.objectContaining({ body: '{"a":"ç"}' }));
    expect(text).not.toHaveProperty("bodyBase64");
  });

  it("an abort of the caller's signal ends the shell's request by its name, and only that one", async () => {
    const invoke = vi.fn((command: string, _args: Record<string, unknown>) =>
      command === "http.fetch" ? new Promise<never>(() => undefined) : Promise.resolve(null),
    );
    installShell(invoke, { shellFlag: false });
    const first = new AbortController();
    const second = new AbortController();
    const a = shellFetch("https://api.example/a", { signal: first.signal, timeoutMs: 1500 }).catch((e: unknown) => e);
    void shellFetch("https://api.example/b", { signal: second.signal }).catch(() => undefined);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    const [[, argsA], [, argsB]] = invoke.mock.calls;
    expect(argsA).toMatchObject({ url: "https://api.example/a", timeout: 1500 });
    expect(argsB).not.toHaveProperty("timeout");
    expect(argsA.requestId).not.toBe(argsB.requestId);
    first.abort(new Error("desistiu"));
    expect(((await a) as Error).message).toBe("desistiu");
    expect(invoke.mock.calls.slice(2)).toEqual([["http.fetch_cancel", { requestId: argsA.requestId }]]);
  });

  it("a signal aborted before the request sends nothing", async () => {
    const invoke = vi.fn(async () => null);
    installShell(invoke, { shellFlag: false });
    const gone = AbortSignal.abort();
    await expect(shellFetch("https://api.example/x", { signal: gone })).rejects.toBeDefined();
    expect(invoke).not.toHaveBeenCalled();
  });

  // Answers the Response constructor refuses as they come, still real answers.
  it.each([
    ["a reason text outside Latin-1", { status: 403, statusText: "Proibido ✋" }, 403, false, "Proibido ✋"],
    ["a status past 599", { status: 799, statusText: "Strange" }, 799, false, "Strange"],
    ["a switching-protocols status", { status: 101, statusText: "Switching" }, 101, false, "Switching"],
    ["a header value the page's Headers refuses", { headers: [["x-bad", "a✋"], ["x-ok", "Conceição"]] }, 200, true, "OK"],
  ])("keeps %s", async (_case, over, status, ok, statusText) => {
    answer({ ...over, bodyBase64: btoa("{}") });
    const res = await shellFetch("https://api.example/x");
    expect([res.status, res.ok, res.statusText]).toEqual([status, ok, statusText]);
    expect(res.url).toBe("https://api.example/x");
    expect(res.headers.get("x-bad")).toBeNull();
    if (status === 200) expect(res.headers.get("x-ok")).toBe("Conceição");
  });
});
