import { EventEmitter } from "node:events";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INPUT_VOLUME_KEY, OUTPUT_VOLUME_KEY, readStoredVolume } from "./callMedia";
import { attachCallSession } from "./callControl";
import { createSoftphoneEngine } from "./composition";
import { createJsSipUserAgent } from "./userAgent";
import type { SoftphoneEngine } from "./engine";
import { CallHistoryStore, HISTORY_KEY } from "./history";
import type { SipConfig } from "./iceConfig";

class FakeAgent extends EventEmitter {
  started = false;
  stopped = false;
  constructor(readonly address: string) {
    super();
  }
  start() {
    this.started = true;
  }
  stop() {
    this.stopped = true;
  }
  call(): never {
    throw new Error("not used");
  }
}

// A session with one audio sender, enough for the microphone gate and the end handling.
class FakeSession extends EventEmitter {
  direction = "incoming" as const;
  status = 4;
  ended = false;
  track = { kind: "audio", enabled: true };
  connection = {
    getSenders: () => [{ track: this.track }],
    getReceivers: () => [],
    addEventListener: () => undefined,
    iceConnectionState: "new",
    connectionState: "new",
  } as unknown as RTCPeerConnection;
  remote_identity = { display_name: "", uri: { user: "1002", toString: () => "sip:1002@x" } };
  unmuted = 0;
  isEnded = () => this.ended;
  isEstablished = () => false;
  answer() {}
  terminate() {}
  mute() {}
  unmute() {
    this.unmuted++;
  }
  hold = () => true;
  unhold = () => true;
  sendDTMF() {}
  refer() {}
}

const config = (user: string, extra: Partial<SipConfig> = {}): SipConfig => ({
  sipUser: user,
  sipPassword: "pw",
  sipRealm: "pbx.example",
  wsServer: "ws://primary/ws",
  extensionNumber: user,
  extensionName: `Ramal ${user}`,
  ...extra,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let agents: FakeAgent[];
let probes: Array<ReturnType<typeof deferred<string | null>>>;
let engine: SoftphoneEngine;
let history: CallHistoryStore;
let states: string[];

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  agents = [];
  probes = [];
  history = new CallHistoryStore();
  engine = createSoftphoneEngine(
    {
      createUserAgent: (address) => {
        const agent = new FakeAgent(address);
        agents.push(agent);
        return agent as never;
      },
      probeMicrophone: () => {
        const d = deferred<string | null>();
        probes.push(d);
        return d.promise;
      },
    },
    { history },
  );
  engine.start();
  states = [];
  engine.subscribe(() => {
    if (states[states.length - 1] !== engine.state.registerState) states.push(engine.state.registerState);
  });
});
afterEach(() => {
  engine.dispose();
  vi.restoreAllMocks();
});

describe("volumes", () => {
  it.each([
    [null, 0.85],
    ["1.5", 0.85],
    ["abc", 0.85],
    ["-0.1", 0.85],
    ["", 0.85],
    ["0", 0],
    ["0.4", 0.4],
    ["1", 1],
  ])("stored speaker volume %j reads as %d", (text, expected) => {
    if (text !== null) localStorage.setItem(OUTPUT_VOLUME_KEY, text);
    expect(readStoredVolume(OUTPUT_VOLUME_KEY, 0.85)).toBe(expected);
  });

  it.each([
    [2, "1"],
    [-1, "0"],
    [0.8, "0.8"],
  ])("setOutputVolume(%d) stores %j", (value, stored) => {
    engine.setOutputVolume(value);
    expect(localStorage.getItem(OUTPUT_VOLUME_KEY)).toBe(stored);
    expect(engine.state.outputVolume).toBe(Number(stored));
  });

  it("the microphone level is a gate at 0.02 that mutes and unmutes the call", () => {
    const session = new FakeSession();
    attachCallSession(engine, session as never, "inbound", "1002", "1002");
    const steps: Array<[number, boolean, boolean]> = [
      // level, track enabled, isMuted
      [0.5, true, false],
      [0.02, false, true],
      [0.03, true, false],
      [1, true, false],
      [0, false, true],
    ];
    for (const [level, enabled, muted] of steps) {
      engine.setInputVolume(level);
      expect([session.track.enabled, engine.state.isMuted, localStorage.getItem(INPUT_VOLUME_KEY)]).toEqual([
        enabled,
        muted,
        String(level),
      ]);
    }
    expect(session.unmuted).toBe(1);
  });

  it("unmuting a call whose level closed the gate opens it at 0.8, stored and published", () => {
    const session = new FakeSession();
    attachCallSession(engine, session as never, "inbound", "1002", "1002");
    engine.setInputVolume(0);
    expect([session.track.enabled, engine.state.isMuted]).toEqual([false, true]);
    engine.toggleMute();
    expect([session.track.enabled, engine.state.isMuted, engine.state.inputVolume, engine.latestInputVolume, localStorage.getItem(INPUT_VOLUME_KEY)]).toEqual([
      true, false, 0.8, 0.8, "0.8",
    ]);
  });
});

describe("registration", () => {
  it("overlapping registers: the latest wins and no older agent survives", async () => {
    const first = engine.register(config("1001"));
    const second = engine.register(config("1002"));
    probes[0].resolve(null);
    await first;
    expect(agents).toHaveLength(0);
    probes[1].resolve(null);
    await second;
    expect(agents).toHaveLength(1);
    expect(agents[0].started).toBe(true);

    // A third register stops the running agent; the stopped one's late events change nothing.
    const third = engine.register(config("1003"));
    expect(agents[0].stopped).toBe(true);
    agents[0].emit("unregistered", {});
    agents[0].emit("registrationFailed", { cause: "Not Found" });
    expect(engine.state.registerState).toBe("registering");
    probes[2].resolve(null);
    await third;
    agents[1].emit("registered", {});
    expect(states).toEqual(["registering", "registered"]);
    expect(agents.filter((a) => !a.stopped)).toHaveLength(1);
  });

  it("unregister during the microphone probe leaves no agent", async () => {
    const pending = engine.register(config("1001"));
    engine.unregister();
    probes[0].resolve(null);
    await pending;
    expect(agents).toHaveLength(0);
    expect(engine.state.registerState).toBe("unregistered");
  });

  it("a disposed engine registers nothing until it is started again", async () => {
    engine.dispose();
    const refused = engine.register(config("1001"));
    expect(probes).toHaveLength(0);
    expect(engine.state.registerState).toBe("unregistered");
    await refused;
    expect(agents).toHaveLength(0);
    engine.start();
    const pending = engine.register(config("1001"));
    probes[0].resolve(null);
    await pending;
    expect(agents).toHaveLength(1);
    expect(engine.state.registerState).toBe("registering");
  });

  it.each<[string, string | undefined, string[], string, string | null]>([
    ["distinct fallback: one switch, then failed", "ws://fallback/ws", ["ws://primary/ws", "ws://fallback/ws"], "failed",
      "Falha no registro SIP: Not Found (verifique ramal e servidor SIP)"],
    ["fallback equal to primary: no switch", "ws://primary/ws", ["ws://primary/ws"], "failed",
      "Falha no registro SIP: Not Found (verifique ramal e servidor SIP)"],
    ["no fallback", undefined, ["ws://primary/ws"], "failed", "Falha no registro SIP: Not Found (verifique ramal e servidor SIP)"],
  ])("%s", async (_name, fallback, addresses, finalState, error) => {
    const pending = engine.register(config("1001", { wsServerFallback: fallback }));
    probes[0].resolve(null);
    await pending;
    agents[0].emit("registrationFailed", { cause: "Not Found" });
    if (agents.length > 1) {
      expect(engine.state.registerState).toBe("registering");
      expect(agents[0].stopped).toBe(true);
      agents[1].emit("registrationFailed", { cause: "Not Found" });
    }
    expect(agents.map((a) => a.address)).toEqual(addresses);
    expect([engine.state.registerState, engine.state.sipError]).toEqual([finalState, error]);
  });

  it.each([
    [undefined, "Falha no registro SIP: desconhecido"],
    ["Authentication Error", "Falha no registro SIP: Authentication Error"],
    ["Not found", "Falha no registro SIP: Not found (verifique ramal e servidor SIP)"],
  ])("failure cause %j reads %j", async (cause, text) => {
    const pending = engine.register(config("1001"));
    probes[0].resolve(null);
    await pending;
    agents[0].emit("registrationFailed", { cause });
    expect(engine.state.sipError).toBe(text);
  });
});

describe("registration the library refuses at once", () => {
  const rejections: unknown[] = [];
  const onRejection = (reason: unknown) => void rejections.push(reason);
  beforeEach(() => {
    rejections.length = 0;
    process.on("unhandledRejection", onRejection);
  });
  afterEach(() => {
    process.off("unhandledRejection", onRejection);
  });

  // The real library with settings it throws on; every case must end "failed" with a text.
  it.each<[string, Partial<SipConfig>]>([
    ["an empty server address", { wsServer: "" }],
    ["a server address that is not ws(s)", { wsServer: "http://pbx.example/ws" }],
    ["a user that makes no SIP URI", { sipUser: "a b@c" }],
    ["an empty realm", { sipRealm: "" }],
  ])("%s ends in failed with a Portuguese error", async (_name, bad) => {
    const real = createSoftphoneEngine({ createUserAgent: createJsSipUserAgent, probeMicrophone: async () => null });
    real.start();
    await expect(real.register(config("1001", bad))).resolves.toBeUndefined();
    expect(real.state.registerState).toBe("failed");
    expect(real.state.sipError).toMatch(/^Falha no registro SIP: configuração inválida \(.+\)$/);
    expect(rejections).toEqual([]);
    real.dispose();
  });

  it("a fallback address the library refuses, met inside its own failure event, ends in failed too", async () => {
    const pending = engine.register(config("1001", { wsServerFallback: "wss://fallback/ws" }));
    probes[0].resolve(null);
    await pending;
    const factory = engine.deps.createUserAgent;
    engine.deps.createUserAgent = () => {
      throw new TypeError("invalid WebSocket URI");
    };
    expect(() => agents[0].emit("registrationFailed", { cause: "Connection Error" })).not.toThrow();
    engine.deps.createUserAgent = factory;
    expect([engine.state.registerState, engine.state.sipError]).toEqual([
      "failed", "Falha no registro SIP: configuração inválida (invalid WebSocket URI)",
    ]);
  });

  it.each<[string, () => void]>([
    ["the agent's start", () => {
      engine.deps.createUserAgent = (address) => {
        const agent = new FakeAgent(address);
        agent.start = () => {
          throw new Error("boom");
        };
        agents.push(agent);
        return agent as never;
      };
    }],
    ["the microphone probe", () => {
      engine.deps.probeMicrophone = async () => {
        throw new Error("boom");
      };
    }],
  ])("a throw from %s ends in failed", async (_name, arrange) => {
    arrange();
    const pending = engine.register(config("1001"));
    probes[0]?.resolve(null);
    await expect(pending).resolves.toBeUndefined();
    expect([engine.state.registerState, engine.state.sipError]).toEqual(["failed", "Falha no registro SIP: configuração inválida (boom)"]);
    expect(agents.every((a) => a.stopped || a.started === false)).toBe(true);
  });
});

describe("end of a call", () => {
  it.each([
    ["failed", "missed"],
    ["ended", "inbound"],
  ])("%s with a full storage still clears the call (%s entry)", (event, _direction) => {
    const session = new FakeSession();
    attachCallSession(engine, session as never, "inbound", "1002", "1002");
    if (event === "ended") session.emit("accepted", {});
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    session.emit(event, { cause: "Canceled", originator: "remote" });
    expect(engine.state.activeCall).toBeNull();
    expect(engine.currentSession).toBeNull();
    expect(localStorage.getItem(HISTORY_KEY)).toBeNull();
    expect(history.getState().missed).toBe(event === "failed" ? 1 : 0);
  });
});
