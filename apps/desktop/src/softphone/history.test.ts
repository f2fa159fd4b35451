import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  addCallHistoryEntry,
  clearCallHistory,
  HISTORY_KEY,
  HISTORY_UPDATED_EVENT,
  CallHistoryStore,
  loadCallHistory,
} from "./history";

const entry = (n: number, direction: "inbound" | "outbound" | "missed" = "inbound") => ({
  number: String(n),
  direction,
  duration: n,
  timestamp: 1_700_000_000_000 + n,
});

let updates = 0;
const onUpdate = () => updates++;

beforeEach(() => {
  localStorage.clear();
  updates = 0;
  window.addEventListener(HISTORY_UPDATED_EVENT, onUpdate);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  window.removeEventListener(HISTORY_UPDATED_EVENT, onUpdate);
  vi.restoreAllMocks();
});

describe("call history store", () => {
  it("keeps the newest 100, newest first, each with a v4 UUID, the given fields unchanged", () => {
    for (let n = 1; n <= 101; n++) addCallHistoryEntry(entry(n));
    const list = loadCallHistory();
    expect(list).toHaveLength(100);
    expect(list[0]).toEqual({ ...entry(101), id: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/) });
    expect(list[99].number).toBe("2");
    expect("name" in list[0]).toBe(false);
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY)!)).toHaveLength(100);
    expect(updates).toBe(101);
  });

  it.each([
    ["missed", 1],
    ["inbound", 0],
    ["outbound", 0],
  ] as const)("a %s entry counts %d missed call(s), and the window hears of it", (direction, calls) => {
    const history = new CallHistoryStore();
    history.add({ ...entry(1, direction), name: "Ana" });
    expect(history.getState().missed).toBe(calls);
    expect(history.getState().entries.map((e) => e.name)).toEqual(["Ana"]);
    expect(loadCallHistory()[0].name).toBe("Ana");
    expect(updates).toBe(1);
    history.clearMissed();
    expect(history.getState().missed).toBe(0);
  });

  it("clearing removes the key without an update event", () => {
    addCallHistoryEntry(entry(1));
    updates = 0;
    clearCallHistory();
    expect(localStorage.getItem(HISTORY_KEY)).toBeNull();
    expect(updates).toBe(0);
    expect(loadCallHistory()).toEqual([]);
  });

  it.each(["not json", "{\"a\":1}", "42", "null", "\"text\""])("stored %j reads as empty and is replaced by the next entry", (text) => {
    localStorage.setItem(HISTORY_KEY, text);
    expect(loadCallHistory()).toEqual([]);
    addCallHistoryEntry(entry(7));
    expect(loadCallHistory().map((e) => e.number)).toEqual(["7"]);
  });

  it("a full storage neither throws nor loses the missed-call signal", () => {
    const history = new CallHistoryStore();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    expect(() => history.add(entry(1, "missed"))).not.toThrow();
    expect(history.getState().missed).toBe(1);
    expect(updates).toBe(1);
  });
});
