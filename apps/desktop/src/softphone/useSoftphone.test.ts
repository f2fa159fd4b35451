import { renderHook, act } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useSoftphone } from "./useSoftphone";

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
