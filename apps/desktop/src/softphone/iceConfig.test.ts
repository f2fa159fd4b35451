import { describe, expect, it } from "vitest";
import {
  buildIceServers,
  buildPcConfig,
  DEFAULT_STUN_HOST,
  DEFAULT_STUN_SERVER,
  iceConfigFromSipConfig,
  stunHostName,
  type SipConfig,
} from "./iceConfig";

const base: SipConfig = {
  sipUser: "1001",
  sipPassword: "pw",
  sipRealm: "pbx.example",
  wsServer: "wss://pbx.example/ws",
  extensionNumber: "1001",
  extensionName: "Ana",
};
const TURN = { urls: "turn:turn.example:3478", username: "u", credential: "c" };

describe("default STUN server", () => {
  it("is a stun: URL on the public port built from the configured host", () => {
    expect(DEFAULT_STUN_HOST).not.toBe("");
    expect(DEFAULT_STUN_SERVER).toBe(`stun:${DEFAULT_STUN_HOST}:19302`);
  });

  it.each([
    ["stun.example.org", "stun.example.org"],
    ["stun.example.org:3478", "stun.example.org"],
    ["stun:stun.example.org:19302", "stun.example.org"],
    [" stun.example.org ", "stun.example.org"],
  ])("host of %j is %j", (setting, host) => expect(stunHostName(setting)).toBe(host));
});

describe("buildIceServers", () => {
  it.each<[string, Partial<SipConfig>, unknown[]]>([
    ["blank STUN, no TURN", { stunServer: "  " }, [{ urls: DEFAULT_STUN_SERVER }]],
    ["missing STUN", {}, [{ urls: DEFAULT_STUN_SERVER }]],
    ["the default STUN itself", { stunServer: DEFAULT_STUN_SERVER }, [{ urls: DEFAULT_STUN_SERVER }]],
    [
      "other STUN, TURN without password",
      { stunServer: "stun:other.example:3478", turnServer: TURN.urls, turnUsername: "u" },
      [{ urls: "stun:other.example:3478" }, { urls: DEFAULT_STUN_SERVER }],
    ],
    [
      "other STUN, complete TURN (trimmed)",
      { stunServer: " stun:other.example:3478 ", turnServer: ` ${TURN.urls}`, turnUsername: "u ", turnPassword: " c" },
      [{ urls: "stun:other.example:3478" }, TURN],
    ],
    [
      "blank-only TURN fields count as missing",
      { stunServer: "stun:other.example", turnServer: TURN.urls, turnUsername: "u", turnPassword: "   " },
      [{ urls: "stun:other.example" }, { urls: DEFAULT_STUN_SERVER }],
    ],
  ])("%s", (_name, fields, expected) => {
    expect(buildIceServers(iceConfigFromSipConfig({ ...base, ...fields }))).toEqual(expected);
  });
});

describe("buildPcConfig", () => {
  const fixed = { iceCandidatePoolSize: 0, bundlePolicy: "max-bundle", rtcpMuxPolicy: "require" };

  it.each<[string, Partial<SipConfig>, object]>([
    ["no override, no policy", { stunServer: "" }, { ...fixed, iceServers: [{ urls: DEFAULT_STUN_SERVER }] }],
    [
      "override list wins over STUN/TURN fields",
      { stunServer: "stun:ignored.example", turnServer: "turn:x", turnUsername: "u", turnPassword: "p", iceServers: [{ urls: ["stun:a", "stun:b"] }] },
      { ...fixed, iceServers: [{ urls: ["stun:a", "stun:b"] }] },
    ],
    ["empty override list is no override", { iceServers: [] }, { ...fixed, iceServers: [{ urls: DEFAULT_STUN_SERVER }] }],
    [
      "policy passed unchanged",
      { iceTransportPolicy: "relay" },
      { ...fixed, iceServers: [{ urls: DEFAULT_STUN_SERVER }], iceTransportPolicy: "relay" },
    ],
  ])("%s", (_name, fields, expected) => {
    const pc = buildPcConfig(iceConfigFromSipConfig({ ...base, ...fields }));
    expect(pc).toEqual(expected);
    if (!("iceTransportPolicy" in expected)) expect(Object.keys(pc)).not.toContain("iceTransportPolicy");
  });
});
