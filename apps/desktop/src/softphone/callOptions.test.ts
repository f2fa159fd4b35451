import { EventEmitter } from "node:events";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getCallDebugEntries } from "../lib/callDebug";
import { armAnswerIceReady, buildCallOptions, ICE_GATHERING_LIMIT_MS } from "./callOptions";
import { defaultIceConfig } from "./iceConfig";

const webrtcLines = () =>
  getCallDebugEntries()
    .filter((e) => e.tag === "webrtc")
    .map((e) => e.message)
    .reverse();

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Each case: candidate types reported at t=0 (undefined = candidate without type), then the clock runs.
type Case = [string, Array<string | undefined>, number, string | null];
const cases: Case[] = [
  ["host fires at once", ["host"], 0, "candidato host"],
  ["srflx fires at once", ["srflx"], 0, "candidato srflx"],
  ["relay after an untyped one fires at once", [undefined, "relay"], 0, "candidato relay"],
  ["untyped candidate waits for the timer", [undefined], 1000, "timeout 1000ms"],
  ["untyped candidate does not fire before the timer", [undefined], 999, null],
  ["no candidate leaves it to the end of gathering", [], 5000, null],
];

function runCase(
  candidates: Array<string | undefined>,
  advance: number,
  emit: (e: { candidate: { type?: string; protocol: string }; ready: () => void }) => void,
) {
  const ready = vi.fn();
  for (const type of candidates) emit({ candidate: { type, protocol: "udp" }, ready });
  vi.advanceTimersByTime(advance);
  return ready;
}

describe("early ICE-ready rule for calls", () => {
  it.each(cases)("%s", (_name, candidates, advance, reason) => {
    const options = buildCallOptions(defaultIceConfig());
    const before = webrtcLines().length;
    const ready = runCase(candidates, advance, options.eventHandlers.icecandidate);
    const fired = webrtcLines()
      .slice(before)
      .filter((l) => l.startsWith("ICE ready()"));
    expect(fired).toEqual(reason === null ? [] : [`ICE ready() → INVITE (${reason})`]);
    expect(ready).toHaveBeenCalledTimes(reason === null ? 0 : 1);
  });

  it("fires once, whatever follows", () => {
    const options = buildCallOptions(defaultIceConfig());
    const ready = vi.fn();
    for (const type of ["host", "srflx", "relay"]) options.eventHandlers.icecandidate({ candidate: { type }, ready });
    vi.advanceTimersByTime(5000);
    expect(ready).toHaveBeenCalledTimes(1);
  });

  it("logs each candidate with its type and protocol", () => {
    const options = buildCallOptions(defaultIceConfig());
    const before = webrtcLines().length;
    options.eventHandlers.icecandidate({ candidate: { protocol: "tcp" }, ready: () => undefined });
    expect(webrtcLines().slice(before)[0]).toBe("ICE candidate ? tcp");
  });

  it.each(["sending", "failed", "ended"] as const)("%s stops the timer", (event) => {
    const options = buildCallOptions(defaultIceConfig());
    const ready = vi.fn();
    options.eventHandlers.icecandidate({ candidate: {}, ready });
    options.eventHandlers[event]();
    vi.advanceTimersByTime(5000);
    expect(ready).not.toHaveBeenCalled();
  });

  it("carries the fixed media options", () => {
    const options = buildCallOptions(defaultIceConfig());
    expect(options.mediaConstraints).toEqual({ audio: true, video: false });
    expect(options.rtcOfferConstraints).toEqual({ offerToReceiveAudio: true, offerToReceiveVideo: false });
  });
});

describe("early ICE-ready rule for answers", () => {
  it.each(cases)("%s", (_name, candidates, advance, reason) => {
    const session = new EventEmitter();
    armAnswerIceReady(session);
    const before = webrtcLines().length;
    const ready = runCase(candidates, advance, (e) => session.emit("icecandidate", e));
    const fired = webrtcLines()
      .slice(before)
      .filter((l) => l.startsWith("answer ICE ready()"));
    expect(fired).toEqual(reason === null ? [] : [`answer ICE ready() (${reason})`]);
    expect(ready).toHaveBeenCalledTimes(reason === null ? 0 : 1);
  });

  it.each(["failed", "ended", "accepted", "disarm"])("%s stops the timer", (how) => {
    const session = new EventEmitter();
    const disarm = armAnswerIceReady(session);
    const ready = vi.fn();
    session.emit("icecandidate", { candidate: {}, ready });
    if (how === "disarm") disarm();
    else session.emit(how, {});
    vi.advanceTimersByTime(5000);
    expect(ready).not.toHaveBeenCalled();
  });
});

// The limit on gathering, for calls and answers alike.
describe.each(["call", "answer"] as const)("gathering limit (%s)", (kind) => {
  const arm = (onNoAddress: () => void) => {
    if (kind === "call") {
      const options = buildCallOptions(defaultIceConfig(), onNoAddress);
      return { candidate: options.eventHandlers.icecandidate, sent: () => options.eventHandlers.sending() };
    }
    const session = new EventEmitter();
    armAnswerIceReady(session, onNoAddress);
    return {
      candidate: (e: { candidate: { type?: string }; ready: () => void }) => session.emit("icecandidate", e),
      sent: () => session.emit("accepted", {}),
    };
  };

  it("no candidate at all: the attempt is given up at the limit, not before", () => {
    const noAddress = vi.fn();
    arm(noAddress);
    vi.advanceTimersByTime(ICE_GATHERING_LIMIT_MS - 1);
    expect(noAddress).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(noAddress).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60_000);
    expect(noAddress).toHaveBeenCalledTimes(1);
  });

  it("an untyped candidate after the early wait goes out with what was gathered at the limit", () => {
    const noAddress = vi.fn();
    const rule = arm(noAddress);
    const ready = vi.fn();
    vi.advanceTimersByTime(1500);
    rule.candidate({ candidate: {}, ready });
    vi.advanceTimersByTime(ICE_GATHERING_LIMIT_MS - 1500);
    expect([ready.mock.calls.length, noAddress.mock.calls.length]).toEqual([1, 0]);
    expect(webrtcLines().at(-1)).toContain(`(limite ${ICE_GATHERING_LIMIT_MS}ms)`);
  });

  it("an offer or answer already sent is left alone", () => {
    const noAddress = vi.fn();
    arm(noAddress).sent();
    vi.advanceTimersByTime(ICE_GATHERING_LIMIT_MS * 2);
    expect(noAddress).not.toHaveBeenCalled();
  });
});
