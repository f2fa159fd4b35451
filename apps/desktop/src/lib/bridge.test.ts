import { afterEach, describe, expect, it, vi } from "vitest";
import { installShell, removeShell } from "../../test/fakeShell";

// The module reads the shell's presence signs when it loads: import it fresh per case.
async function load() {
  vi.resetModules();
  return import("./bridge");
}

afterEach(() => {
  removeShell();
});

describe("outside the shell", () => {
  it("loads without throwing and every request rejects", async () => {
    const bridge = await load();
    expect(bridge.isDesktopShell()).toBe(false);
    expect(bridge.insideShellFlag).toBe(false);
    await expect(bridge.invokeCommand("app_version")).rejects.toThrow();
    await expect(bridge.listenEvent("ws-local:message", () => {})).rejects.toThrow();
    await expect(bridge.windowControls.hide()).rejects.toThrow();
  });
});

describe("inside the shell", () => {
  function fakeShell() {
    const invoke = vi.fn(async (cmd: string, args: any) => {
      if (cmd === "event.emit") deliver(args.event, args.payload);
      if (cmd === "nope") throw "comando não permitido";
      return null;
    });
    const { deliver } = installShell(invoke);
    return invoke;
  }

  it("delivers an emitted event to the page's own listener until it unsubscribes", async () => {
    const invoke = fakeShell();
    const bridge = await load();
    expect(bridge.isDesktopShell()).toBe(true);
    expect(bridge.insideShellFlag).toBe(true);
    const seen: unknown[] = [];
    const off = await bridge.listenEvent("attendance:call_ended", (e) => seen.push(e.payload));
    await bridge.emitEvent("attendance:call_ended", { reason: "caller" });
    off();
    await bridge.emitEvent("attendance:call_ended", { reason: "agent" });
    expect(seen).toEqual([{ reason: "caller" }]);
    expect(invoke).toHaveBeenCalledWith("event.listen", { event: "attendance:call_ended" });
    expect(invoke).toHaveBeenCalledWith("event.unlisten", { event: "attendance:call_ended" });
  });

  it("holds one native subscription per page handler, overlapping subscriptions included", async () => {
    const invoke = fakeShell();
    const bridge = await load();
    // The shell's count of subscriptions per name, as the native side keeps it.
    const native = () => {
      let n = 0;
      for (const [cmd, args] of invoke.mock.calls) {
        if (args?.event !== "ws-local:message") continue;
        if (cmd === "event.listen") n++;
        if (cmd === "event.unlisten") n--;
      }
      return n;
    };
    const a = await bridge.listenEvent("ws-local:message", () => {});
    const b = await bridge.listenEvent("ws-local:message", () => {});
    expect(native()).toBe(2);
    a();
    expect(native()).toBe(1);
    a();
    expect(native()).toBe(1);
    const c = await bridge.listenEvent("ws-local:message", () => {});
    b();
    expect(native()).toBe(1);
    c();
    expect(native()).toBe(0);
  });

  it("types each event's name and payload, and lets a page send only a page's event", async () => {
    const invoke = fakeShell();
    const bridge = await load();
    const seen: Array<{ x: number; y: number }> = [];
    const off = await bridge.listenEvent("window://moved", (e) => seen.push(e.payload));
    await bridge.emitEvent("attendance:finalized", { callId: "c1" });
    await bridge.emitEvent("attendance:request_session");
    // @ts-expect-error a name outside the table does not compile
    await bridge.emitEvent("attendance:unknown", null);
    // @ts-expect-error only the shell sends this one
    await bridge.emitEvent("window://moved", { x: 1, y: 2 });
    // @ts-expect-error the payload is the table's
    await bridge.emitEvent("attendance:finalized", { call: "c1" });
    // @ts-expect-error this payload may not be left out
    await bridge.emitEvent("attendance:access_token");
    off();
    const emitted = invoke.mock.calls.filter(([cmd]) => cmd === "event.emit").map(([, args]) => [args.event, args.payload]);
    expect(emitted.slice(0, 2)).toEqual([
      ["attendance:finalized", { callId: "c1" }],
      ["attendance:request_session", null],
    ]);
  });

  it("a held subscription released before it is made ends as it arrives; a failed one holds nothing", async () => {
    const invoke = fakeShell();
    const bridge = await load();
    const unlistened = () => invoke.mock.calls.filter(([cmd]) => cmd === "event.unlisten").length;
    const seen: unknown[] = [];
    const early = bridge.subscribeShell(() => bridge.listenEvent("attendance:call_ended", (e) => seen.push(e.payload)));
    early();
    await vi.waitFor(() => expect(unlistened()).toBe(1));
    await bridge.emitEvent("attendance:call_ended", { reason: "caller" });
    expect(seen).toEqual([]);

    const held = bridge.subscribeShell(() => bridge.listenEvent("attendance:call_ended", (e) => seen.push(e.payload)));
    await vi.waitFor(() => expect(invoke.mock.calls.filter(([cmd]) => cmd === "event.listen").length).toBe(2));
    await bridge.emitEvent("attendance:call_ended", { reason: "agent" });
    held();
    held();
    expect(unlistened()).toBe(2);
    await bridge.emitEvent("attendance:call_ended", { reason: "caller" });
    expect(seen).toEqual([{ reason: "agent" }]);

    const failed = bridge.subscribeShell(() => Promise.reject(new Error("fora do aplicativo")));
    failed();
    expect(unlistened()).toBe(2);
  });

  it("passes the shell's refusal text to the caller", async () => {
    fakeShell();
    const bridge = await load();
    // @ts-expect-error a name the shell does not have does not compile
    await expect(bridge.invokeCommand("nope")).rejects.toBe("comando não permitido");
  });

  it("routes the window controls to their commands", async () => {
    const invoke = fakeShell();
    const bridge = await load();
    await bridge.windowControls.hide();
    await bridge.windowControls.show();
    await bridge.windowControls.minimize();
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["hide_window", "show_window", "window.minimize"]);
  });
});
