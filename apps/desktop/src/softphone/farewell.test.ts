import { describe, expect, it, vi } from "vitest";
import { settle, useRegisteredEngine, type FakeAgent, type installFakeBridge } from "../../test/callTestKit";
import type { SoftphoneEngine } from "./engine";

let engine: SoftphoneEngine;
let agent: FakeAgent;
let bridge: ReturnType<typeof installFakeBridge>;

useRegisteredEngine((c) => ({ engine, agent, bridge } = c), { quietRingtone: true });

const readyAnswers = () => bridge.invoked.filter(([c, a]) => c === "event.emit" && a.event === "app:exit-ready").length;

describe("the page's goodbye", () => {
  it("stops the agent (the un-REGISTER) and answers once the registrar has", async () => {
    const stop = vi.spyOn(agent, "stop");
    bridge.deliver("app:exiting");
    await settle();
    expect(stop).toHaveBeenCalledTimes(1);
    expect(engine.state.registerState).toBe("unregistered");
    expect(readyAnswers()).toBe(0);
    agent.emit("unregistered", {});
    await settle();
    expect(readyAnswers()).toBe(1);
  });

  it("a registrar that does not answer holds the goodbye only for its limit", async () => {
    vi.useFakeTimers();
    bridge.deliver("app:exiting");
    await settle();
    vi.advanceTimersByTime(1499);
    await settle();
    expect(readyAnswers()).toBe(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(readyAnswers()).toBe(1);
  });

  it("not registered: it answers at once, and a register still on its way creates no agent", async () => {
    engine.unregister();
    const created = vi.fn();
    const late = engine.register({
      sipUser: "1001", sipPassword: "pw", sipRealm: "pbx.example", wsServer: "ws://pbx/ws", extensionNumber: "1001", extensionName: "x",
    });
    const startSpy = vi.spyOn(agent, "start").mockImplementation(created);
    bridge.deliver("app:exiting");
    await late;
    await settle();
    expect(readyAnswers()).toBe(1);
    expect(startSpy).not.toHaveBeenCalled();
  });
});
