import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  addCallHistoryEntry,
  clearCallHistory,
  HISTORY_KEY,
  HISTORY_LIMIT,
  HISTORY_TEXT_LIMIT,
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

  const good = { id: "a", number: "1002", direction: "inbound", duration: 5, timestamp: 1_700_000_000_000 };
  const long = "9".repeat(HISTORY_TEXT_LIMIT + 1);
  it.each([
    ["a name that is an object: kept, shown by its number", { ...good, name: { first: "Ana" } }, { ...good }],
    ["a name that is a list", { ...good, name: ["Ana"] }, { ...good }],
    ["a name that is a number: mended to text", { ...good, name: 42 }, { ...good, name: "42" }],
    ["an empty name", { ...good, name: "" }, { ...good }],
    ["a name too long: cut", { ...good, name: `A${long}` }, { ...good, name: `A${long}`.slice(0, HISTORY_TEXT_LIMIT) }],
    ["a number that is a number: mended to text", { ...good, number: 1002 }, { ...good }],
    ["a number that is an object", { ...good, number: { n: "1002" } }, null],
    ["no number", { ...good, number: undefined }, null],
    ["a number too long", { ...good, number: long }, null],
    ["a direction that is an object", { ...good, direction: { d: "inbound" } }, null],
    ["a timestamp that is text", { ...good, timestamp: "ontem" }, null],
    ["a timestamp that is not finite", { ...good, timestamp: null }, null],
    ["a duration that is text", { ...good, duration: "65" }, { ...good, duration: 0 }],
    ["a negative duration", { ...good, duration: -3 }, { ...good, duration: 0 }],
    ["no id: one is given", { ...good, id: 7 }, { ...good, id: expect.any(String) }],
    ["a list", [good], null],
    ["a text", "1002", null],
    ["null", null, null],
  ])("a stored entry with %s", (_, stored, want) => {
    const other = { ...good, id: "b", number: "1003" };
    localStorage.setItem(HISTORY_KEY, JSON.stringify([stored, other]));
    expect(loadCallHistory()).toEqual(want ? [want, other] : [other]);
    // The next entry writes the list back mended.
    addCallHistoryEntry(entry(7));
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY)!).slice(1)).toEqual(want ? [{ ...want, id: expect.any(String) }, other] : [other]);
  });

  it("30,000 stored entries: only the newest 100 are parsed and kept", () => {
    const many = Array.from({ length: 30_000 }, (_, n) => ({ ...entry(30_000 - n), id: `id-${n}` }));
    const text = JSON.stringify(many);
    localStorage.setItem(HISTORY_KEY, text);
    const parse = vi.spyOn(JSON, "parse");
    const list = loadCallHistory();
    expect(list).toHaveLength(HISTORY_LIMIT);
    expect(list[0].number).toBe("30000");
    expect(list[99].number).toBe("29901");
    expect(parse).toHaveBeenCalledTimes(1);
    expect((parse.mock.calls[0][0] as string).length).toBeLessThan(text.length / 100);
    addCallHistoryEntry(entry(30_001));
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY)!)).toHaveLength(HISTORY_LIMIT);
  });

  it.each([
    ["brackets, commas and quotes in its texts", { name: 'a ] , " } [ {\\' }],
    ["nested values", { extra: [1, { a: [2, ",", 3] }] }],
  ])("cutting a long stored text keeps whole entries: %s", (_, odd) => {
    const many = Array.from({ length: 150 }, (_, n) => ({ ...entry(150 - n), id: `id-${n}`, ...odd }));
    localStorage.setItem(HISTORY_KEY, `  ${JSON.stringify(many)}`);
    const list = loadCallHistory();
    expect(list).toHaveLength(HISTORY_LIMIT);
    expect(list[99]).toEqual({ ...entry(51), id: "id-99", ...("name" in odd ? odd : {}) });
  });

  it.each(["[{\"number\": \"1\"", "[1, 2", "[\"open", "[ {} ] trailing"])("a cut or broken stored text %j reads as empty", (text) => {
    localStorage.setItem(HISTORY_KEY, text);
    expect(loadCallHistory()).toEqual([]);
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
