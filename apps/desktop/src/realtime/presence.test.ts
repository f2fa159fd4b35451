import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const { sockets, io } = await vi.hoisted(async () => (await import("../../test/socketIoFake")).socketIoFake());
vi.mock("socket.io-client", () => ({ io }));

import { BLF_SLOW_RETRY_MS, BlfPresenceStore, normalizeBlfEntry, normalizeBlfList, upsertBlfEntry, type BlfEntry } from "./presence";

beforeEach(() => {
  sockets.length = 0;
});

describe("presence entries from the server", () => {
  it.each([
    [{ extension: "1001", name: "Ana", status: "busy", extra: 1 }, { extension: "1001", name: "Ana", status: "busy", extra: 1 }],
    [{ extension: 1002, name: null, status: "available" }, { extension: "1002", name: "", status: "available" }],
    [{ extension: "1003", name: 42 }, { extension: "1003", name: "42", status: "" }],
    [{ extension: "1004", name: { first: "x" }, status: 7 }, { extension: "1004", name: "", status: "7" }],
    [{ extension: "", name: "sem ramal" }, null],
    [{ extension: null, name: "nulo" }, null],
    [{ name: "sem campo" }, null],
    ["1005", null],
    [null, null],
    [["1006"], null],
  ])("%j → %j", (raw, expected) => {
    expect(normalizeBlfEntry(raw)).toEqual(expected);
  });

  it.each([[null], [{ extension: "1" }], ["[]"], [undefined]])("a non-array initial state %j gives an empty list", (payload) => {
    expect(normalizeBlfList(payload)).toEqual([]);
  });

  it("keeps good entries of a list and drops those without an extension", () => {
    const list = normalizeBlfList([{ extension: "1", name: "A", status: "busy" }, { name: "x" }, 3, { extension: 2 }]);
    expect(list.map((e) => e.extension)).toEqual(["1", "2"]);
  });

  it("upserts by extension: replaces in place, appends unknown ones", () => {
    const list: BlfEntry[] = [
      { extension: "1", name: "A", status: "available" },
      { extension: "2", name: "B", status: "available" },
    ];
    const replaced = upsertBlfEntry(list, { extension: "1", name: "A2", status: "busy" });
    expect(replaced.map((e) => [e.extension, e.name, e.status])).toEqual([
      ["1", "A2", "busy"],
      ["2", "B", "available"],
    ]);
    expect(upsertBlfEntry(list, { extension: "3", name: "C", status: "dnd" }).map((e) => e.extension)).toEqual(["1", "2", "3"]);
  });
});

// A store following `token`, as the page's root has it follow the session's token.
function following(token: string | null) {
  const store = new BlfPresenceStore();
  store.follow(token);
  return {
    result: {
      get current() {
        return store.getState();
      },
    },
    rerender: ({ token: next }: { token: string | null }) => store.follow(next),
  };
}

describe("the presence store following a token", () => {
  it("with no token opens nothing and reports an empty list", () => {
    const { result } = following(null);
    expect(sockets).toHaveLength(0);
    expect(result.current).toEqual({ entries: [], connected: false, lastSync: 0, disconnected: false });
  });

  it("connects to /blf with the token and the fixed options", () => {
    following("tok-1");
    const last = sockets[sockets.length - 1];
    expect(last.url).toBe("https://api.ombrisel.com.br/blf");
    expect(last.options).toEqual({
      auth: { token: "tok-1" },
      transports: ["websocket", "polling"],
      path: "/socket.io",
      reconnection: true,
      reconnectionDelay: 2000,
      reconnectionAttempts: 10,
    });
  });

  it("follows connect, the two data events and disconnect", () => {
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    const { result } = following("tok-1");
    const { socket } = sockets[sockets.length - 1];
    socket.fire("connect");
    expect(result.current.connected).toBe(true);

    socket.fire("blf:initial_state", [{ extension: "1", name: "A", status: "available" }]);
    expect(result.current.entries.map((e) => e.extension)).toEqual(["1"]);
    expect(result.current.lastSync).toBe(1_700_000_000_000);

    socket.fire("blf:state_changed", { extension: "2", name: null, status: "busy" });
    socket.fire("blf:state_changed", { name: "ignored" });
    expect(result.current.entries).toEqual([
      { extension: "1", name: "A", status: "available" },
      { extension: "2", name: "", status: "busy" },
    ]);

    socket.fire("blf:initial_state", "garbage");
    expect(result.current.entries).toEqual([]);

    socket.fire("disconnect");
    expect(result.current.connected).toBe(false);
    vi.restoreAllMocks();
  });

  it("a new token closes the old socket and keeps the list until the new initial state", () => {
    const { result, rerender } = following("a");
    const first = sockets[sockets.length - 1].socket;
    first.fire("connect");
    first.fire("blf:initial_state", [{ extension: "1", name: "A", status: "available" }]);

    rerender({ token: "b" });
    expect(first.disconnected).toBe(true);
    expect(sockets[sockets.length - 1].options.auth).toEqual({ token: "b" });
    expect(result.current.entries).toHaveLength(1);
    expect(result.current.connected).toBe(false);

    rerender({ token: null });
    expect(sockets[sockets.length - 1].socket.disconnected).toBe(true);
    expect(result.current).toEqual({ entries: [], connected: false, lastSync: 0, disconnected: false });
  });
});

describe("the presence store without React", () => {
  it("publishes each change to its subscribers and stops hearing a closed socket", () => {
    const store = new BlfPresenceStore();
    const seen: Array<[number, boolean]> = [];
    const stop = store.subscribe(() => seen.push([store.getState().entries.length, store.getState().connected]));
    store.follow("tok");
    const { socket } = sockets[sockets.length - 1];
    socket.fire("connect");
    socket.fire("blf:initial_state", [{ extension: "1", name: "A", status: "available" }]);
    socket.fire("blf:state_changed", { extension: "2", name: "B", status: "busy" });
    store.close();
    socket.fire("blf:state_changed", { extension: "3", name: "C", status: "busy" });
    expect(socket.disconnected).toBe(true);
    expect(seen).toEqual([[0, true], [1, true], [2, true], [2, false]]);
    stop();
    store.follow(null);
    expect(store.getState()).toEqual({ entries: [], connected: false, lastSync: 0, disconnected: false });
    expect(seen).toHaveLength(4);
  });
});

describe("after the client's reconnection attempts are spent", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const givenUp = () => {
    vi.useFakeTimers();
    const store = new BlfPresenceStore();
    store.follow("tok");
    const { socket } = sockets[sockets.length - 1];
    socket.fire("connect");
    socket.fire("disconnect");
    socket.io.fire("reconnect_failed");
    return { store, socket };
  };

  it("shows the channel disconnected and tries once on a slow schedule, without another round of ten", () => {
    const { store, socket } = givenUp();
    expect(store.getState()).toMatchObject({ connected: false, disconnected: true });
    expect(socket.io.reconnecting).toBe(false);
    vi.advanceTimersByTime(BLF_SLOW_RETRY_MS - 1);
    expect(socket.connects).toBe(0);
    vi.advanceTimersByTime(1);
    expect(socket.connects).toBe(1);
    vi.advanceTimersByTime(BLF_SLOW_RETRY_MS);
    expect(socket.connects).toBe(2);
    store.close();
  });

  it("tries at once when the page goes back online", () => {
    const { store, socket } = givenUp();
    window.dispatchEvent(new Event("online"));
    expect(socket.connects).toBe(1);
    store.close();
  });

  it("a connection brings it back: connected, the client's own reconnection on again, no more slow tries", () => {
    const { store, socket } = givenUp();
    socket.fire("connect");
    expect(store.getState()).toMatchObject({ connected: true, disconnected: false });
    expect(socket.io.reconnecting).toBe(true);
    vi.advanceTimersByTime(BLF_SLOW_RETRY_MS * 3);
    window.dispatchEvent(new Event("online"));
    expect(socket.connects).toBe(0);
    store.close();
  });

  it("closing stops the tries and gives a shared manager its reconnection back", () => {
    const { store, socket } = givenUp();
    store.close();
    expect(socket.io.reconnecting).toBe(true);
    vi.advanceTimersByTime(BLF_SLOW_RETRY_MS * 3);
    window.dispatchEvent(new Event("online"));
    expect(socket.connects).toBe(0);
    expect(store.getState().disconnected).toBe(false);
  });

  it("while the client still reconnects by itself, going online does nothing of its own", () => {
    vi.useFakeTimers();
    const store = new BlfPresenceStore();
    store.follow("tok");
    const { socket } = sockets[sockets.length - 1];
    socket.fire("disconnect");
    window.dispatchEvent(new Event("online"));
    vi.advanceTimersByTime(BLF_SLOW_RETRY_MS * 2);
    expect([socket.connects, store.getState().disconnected]).toEqual([0, false]);
    store.close();
  });
});
