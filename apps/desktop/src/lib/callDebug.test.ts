import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Log = typeof import("./callDebug");

let invoke: ReturnType<typeof vi.fn<(name: string, args: any) => Promise<unknown>>>;

async function freshLog(inShell = true): Promise<Log> {
  vi.resetModules();
  invoke = vi.fn((_name: string, _args: any) => Promise.resolve<unknown>(null));
  if (inShell) window.__quorvaneBridge = { invoke, onEvent: () => () => undefined, label: "main" };
  else delete window.__quorvaneBridge;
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
  delete window.__quorvaneBridge;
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
    log.logCallDebug("audio", "linha 1\nlinha 2", level);
    expect(console[method]).toHaveBeenCalledWith("[Quorvane:audio]", "linha 1\nlinha 2");
    const { ts } = log.getCallDebugEntries()[0];
    expect(mirrored()).toEqual([`${ts} ${bracket} [audio] linha 1\nlinha 2`]);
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
