import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShell, removeShell } from "../../test/fakeShell";

type Log = typeof import("./callDebug");

let invoke: ReturnType<typeof vi.fn<(name: string, args: any) => Promise<unknown>>>;

async function freshLog(inShell = true): Promise<Log> {
  vi.resetModules();
  invoke = vi.fn((_name: string, _args: any) => Promise.resolve<unknown>(null));
  if (inShell) installShell(invoke, { shellFlag: false });
  else removeShell();
  return import("./callDebug");
}

const mirrored = () => invoke.mock.calls.filter((c) => c[0] === "append_call_debug").map((c) => c[1].line as string);

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  removeShell();
});

describe("diagnostic log", () => {
  it("keeps the 400 newest entries, newest first, in fresh snapshots", async () => {
    const log = await freshLog();
    log.logCallDebug("sip", "m1");
    const before = log.getCallDebugEntries();
    for (let i = 2; i <= 401; i++) log.logCallDebug("sip", `m${i}`);
    const list = log.getCallDebugEntries();
    expect(list).toHaveLength(400);
    expect(list[0]).toMatchObject({ id: 401, message: "m401", level: "info" });
    expect(list[399].id).toBe(2);
    expect(before).toHaveLength(1);
  });

  it("clearing leaves only its own entry and keeps counting", async () => {
    const log = await freshLog();
    for (let i = 0; i < 10; i++) log.logCallDebug("sip", `m${i}`);
    log.clearCallDebug();
    expect(log.getCallDebugEntries()).toEqual([expect.objectContaining({ id: 11, tag: "debug", message: "Log limpo", level: "info" })]);
    expect(mirrored()).toHaveLength(11);
    expect(mirrored()[10]).toMatch(/^\d\d:\d\d:\d\d\.\d{3} \[INFO\] \[debug\] Log limpo$/);
  });

  it.each([
    ["info", "log", "[INFO]"],
    ["warn", "warn", "[WARN]"],
    ["error", "error", "[ERROR]"],
    ["debug", "log", "[DEBUG]"],
  ] as const)("level %s prints with console.%s and %s in the file", async (level, method, bracket) => {
    const log = await freshLog();
    log.logCallDebug("audio", "linha 1 e 2", level);
    expect(console[method]).toHaveBeenCalledWith("[Quorvane:audio]", "linha 1 e 2");
    const { ts } = log.getCallDebugEntries()[0];
    expect(mirrored()).toEqual([`${ts} ${bracket} [audio] linha 1 e 2`]);
  });

  // Outside text (a tenant from a local message, a PBX's or the transport's words) cannot forge
  // lines in "call-debug.log", and no address in an entry keeps its query.
  it.each([
    ["a line break in a tenant", "auth", "auto-login tenant=demo\n12:00:00.000 [INFO] [auth] login CC OK", "auto-login tenant=demo\\n12:00:00.000 [INFO] [auth] login CC OK"],
    ["a carriage return, a tab, an escape and DEL", "auth", "a\rb\tc\u001bd\u007fe", "a\\rb\\tc\\u001bd\\u007fe"],
    ["C1 controls and Unicode line separators", "auth", "a\u0085b\u2028c\u2029d", "a\\u0085b\\u2028c\\u2029d"],
    ["a control character in the tag", "a\nb", "x", "x"],
    ["the provisioning address of a failed request", "sip",
      "provision falhou: error sending request for url (https://pbx.example/api/pbx/extensions/sip-provision/consume?token=sipt_123)",
      "provision falhou: error sending request for url (https://pbx.example/api/pbx/extensions/sip-provision/consume)"],
    ["a path with a query and a fragment", "bridge", "ws erro: /cc/x?token=abc#frag, outra coisa", "ws erro: /cc/x, outra coisa"],
    ["a question in plain words", "auth", "porquê? sem resposta", "porquê? sem resposta"],
  ])("%s", async (_label, tag, message, kept) => {
    const log = await freshLog();
    log.logCallDebug(tag, message, "warn");
    const entry = log.getCallDebugEntries()[0];
    expect(entry.message).toBe(kept);
    expect(entry.tag).not.toMatch(/[\u0000-\u001f]/);
    expect(mirrored()).toHaveLength(1);
    expect(mirrored()[0]).not.toMatch(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/);
    expect(mirrored()[0].endsWith(` ${kept}`)).toBe(true);
    expect(console.warn).toHaveBeenCalledWith(`[Quorvane:${entry.tag}]`, kept);
  });

  it("stamps the UTC time of day", async () => {
    const log = await freshLog();
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2024-05-01T09:15:02.007-03:00"));
    log.logCallDebug("sip", "x");
    expect(log.getCallDebugEntries()[0].ts).toBe("12:15:02.007");
  });

  it("notifies subscribers in order until they unsubscribe", async () => {
    const log = await freshLog();
    const calls: string[] = [];
    const offA = log.subscribeCallDebug(() => calls.push("a"));
    log.subscribeCallDebug(() => calls.push("b"));
    log.logCallDebug("app", "one");
    offA();
    log.clearCallDebug();
    expect(calls).toEqual(["a", "b", "b", "b"]);
  });

  it("swallows a refused mirror and skips it outside the shell", async () => {
    let log = await freshLog();
    invoke.mockImplementation(() => Promise.reject(new Error("denied")));
    expect(() => log.logCallDebug("sip", "x")).not.toThrow();
    await Promise.resolve();
    expect(log.getCallDebugEntries()).toHaveLength(1);

    log = await freshLog(false);
    log.logCallDebug("sip", "y");
    expect(invoke).not.toHaveBeenCalled();
    expect(log.getCallDebugEntries()[0].id).toBe(1);
  });
});
