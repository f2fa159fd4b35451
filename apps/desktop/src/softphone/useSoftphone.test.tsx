import { renderHook, act } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, registeredEngine } from "../../test/callTestKit";
import { SoftphoneProvider } from "./SoftphoneProvider";
import { useCallDuration, useSoftphone, useSoftphoneSelector, useSoftphoneWithoutClock } from "./useSoftphone";
import { removeShell } from "../../test/fakeShell";

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

const MEMBERS: Array<[string, string]> = [
  ["registerState", "string"], ["activeCall", "object"], ["pendingIncomingCall", "object"], ["isMuted", "boolean"],
  ["isOnHold", "boolean"], ["sipError", "object"], ["audioNeedsUnlock", "boolean"], ["formattedDuration", "string"],
  ["outputVolume", "number"], ["inputVolume", "number"], ["setOutputVolume", "function"], ["setInputVolume", "function"],
  ["setCallWaitingEnabled", "function"], ["setAutoAnswerEnabled", "function"], ["setRingtoneType", "function"],
  ["primeAudioOutput", "function"], ["retryAudioOutput", "function"], ["register", "function"], ["unregister", "function"],
  ["answer", "function"], ["call", "function"], ["hangup", "function"], ["toggleMute", "function"], ["toggleHold", "function"],
  ["transfer", "function"], ["attendedTransfer", "function"], ["startAttendedTransfer", "function"],
  ["completeAttendedTransfer", "function"], ["cancelAttendedTransfer", "function"], ["consultCall", "object"],
  ["acceptWaitingCall", "function"], ["rejectWaitingCall", "function"], ["sendDtmf", "function"],
];

it("returns the 33 members in order, with their initial values, and re-renders on a change", () => {
  localStorage.setItem("quorvane.outputVolume", "0.4");
  const { result } = renderHook(() => useSoftphone());
  const sip = result.current;
  expect(Object.entries(sip).map(([k, v]) => [k, typeof v])).toEqual(MEMBERS);
  expect([sip.registerState, sip.sipError, sip.formattedDuration, sip.outputVolume, sip.inputVolume]).toEqual([
    "unregistered", null, "00:00", 0.4, 1,
  ]);
  act(() => sip.setOutputVolume(0.7));
  expect(result.current.outputVolume).toBe(0.7);
  expect(result.current.setOutputVolume).toBe(sip.setOutputVolume);
  expect(result.current.attendedTransfer).toBe(result.current.startAttendedTransfer);
});

it.each([
  [0, "00:00"],
  [59, "00:59"],
  [61, "01:01"],
  [6000, "100:00"],
])("formats %d seconds as %s", async (seconds, text) => {
  const { formatDuration } = await import("./engine");
  expect(formatDuration(seconds)).toBe(text);
});

describe("one engine per page, read through the provider", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    removeShell();
  });

  it("the clock re-renders only what reads it", async () => {
    installFakeBridge();
    vi.useFakeTimers();
    const { engine, agent } = await registeredEngine();
    engine.start();
    vi.spyOn(engine.ringtone, "start").mockImplementation(() => undefined);
    const wrapper = ({ children }: { children: ReactNode }) => <SoftphoneProvider engine={engine}>{children}</SoftphoneProvider>;
    let fullRenders = 0;
    let quietRenders = 0;
    const full = renderHook(() => (fullRenders++, useSoftphone()), { wrapper });
    const quiet = renderHook(() => (quietRenders++, useSoftphoneWithoutClock()), { wrapper });
    const clock = renderHook(() => useCallDuration(), { wrapper });
    await act(async () => {
      agent.ring("1003");
      await engine.answer();
    });
    expect(full.result.current.activeCall?.state).toBe("active");
    const [fullBefore, quietBefore] = [fullRenders, quietRenders];
    for (let second = 0; second < 3; second++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
    }
    expect([clock.result.current, full.result.current.formattedDuration]).toEqual(["00:03", "00:03"]);
    expect([fullRenders - fullBefore, quietRenders - quietBefore]).toEqual([3, 0]);
    // Every hook below the provider reads the same engine.
    expect(quiet.result.current.hangup).toBe(engine.hangup);
    await act(async () => engine.toggleHold());
    expect([quiet.result.current.isOnHold, quietRenders - quietBefore]).toEqual([true, 1]);
    engine.dispose();
  });

  it("the selector hook re-renders only when its value changes", async () => {
    const { engine } = await registeredEngine();
    const wrapper = ({ children }: { children: ReactNode }) => <SoftphoneProvider engine={engine}>{children}</SoftphoneProvider>;
    let renders = 0;
    const { result } = renderHook(() => (renders++, useSoftphoneSelector((s) => s.registerState)), { wrapper });
    const before = renders;
    act(() => engine.setOutputVolume(0.3));
    act(() => engine.setInputVolume(0.6));
    expect([result.current, renders - before]).toEqual(["registered", 0]);
    act(() => engine.unregister());
    expect([result.current, renders - before]).toEqual(["unregistered", 1]);
  });
});
