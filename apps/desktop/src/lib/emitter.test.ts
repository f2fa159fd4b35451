import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearCallDebug, getCallDebugEntries, logCallDebug, subscribeCallDebug } from "./callDebug";
import { Emitter, Subscriptions } from "./emitter";
import { Store } from "./store";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  clearCallDebug();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const logged = () => getCallDebugEntries().map(({ tag, level, message }) => ({ tag, level, message }));

describe("a listener that throws", () => {
  it.each([
    ["delivered at once", false],
    ["queued", true],
  ])("%s: is logged and contained, and the others still hear the event", (_mode, queued) => {
    const events = new Emitter<string>({ tag: "sip", describe: (event) => event, queued });
    const heard: string[] = [];
    events.on((event) => heard.push(`a:${event}`));
    events.on(() => {
      throw new Error("quebrou");
    });
    events.on((event) => {
      if (event === "dois") throw "recusado";
      heard.push(`c:${event}`);
    });
    expect(() => events.emit("um")).not.toThrow();
    expect(() => events.emit("dois")).not.toThrow();
    expect(heard).toEqual(["a:um", "c:um", "a:dois"]);
    expect(logged()).toEqual(
      expect.arrayContaining([
        { tag: "sip", level: "warn", message: "ouvinte de um falhou: quebrou" },
        { tag: "sip", level: "warn", message: "ouvinte de dois falhou: quebrou" },
        { tag: "sip", level: "warn", message: "ouvinte de dois falhou: recusado" },
      ]),
    );
  });

  it("a queued event raised before the failure is still delivered after it", () => {
    const events = new Emitter<string>({ queued: true });
    const heard: string[] = [];
    events.on((event) => {
      if (event === "um") events.emit("dois");
      throw new Error(`falhou em ${event}`);
    });
    events.on((event) => heard.push(event));
    events.emit("um");
    expect(heard).toEqual(["um", "dois"]);
    // The queue is free again: the next event goes out too.
    events.emit("três");
    expect(heard).toEqual(["um", "dois", "três"]);
  });

  it("a store's reader that throws does not stop the store's change nor its other readers", () => {
    class Counter extends Store<number> {
      bump = () => this.publish(this.current + 1);
    }
    const counter = new Counter(0);
    const seen: number[] = [];
    counter.subscribe(() => {
      throw new Error("leitor quebrado");
    });
    counter.subscribe(() => seen.push(counter.getState()));
    expect(() => counter.bump()).not.toThrow();
    expect(counter.getState()).toBe(1);
    expect(seen).toEqual([1]);
    expect(logged()).toContainEqual({ tag: "app", level: "warn", message: "ouvinte de estado falhou: leitor quebrado" });
  });

  it("a reader of the diagnostic log that throws goes to the console, and logging goes on", () => {
    const off = subscribeCallDebug(() => {
      throw new Error("painel quebrado");
    });
    try {
      expect(() => logCallDebug("app", "uma linha")).not.toThrow();
      expect(getCallDebugEntries()[0].message).toBe("uma linha");
      expect(logged().filter((e) => e.message.includes("painel quebrado"))).toEqual([]);
      expect(console.warn).toHaveBeenCalledWith("[Quorvane:debug]", "ouvinte falhou: painel quebrado");
    } finally {
      off();
    }
  });
});

describe("subscriptions during a delivery", () => {
  it("a listener that ends its own subscription hears the current event and no more", () => {
    const events = new Emitter<number>();
    const heard: number[] = [];
    const off = events.on((n) => {
      heard.push(n);
      off();
    });
    events.emit(1);
    events.emit(2);
    expect(heard).toEqual([1]);
    expect(events.size).toBe(0);
  });

  it("a listener ended by an earlier one hears nothing more, not even the current event", () => {
    const events = new Emitter<number>();
    const heard: string[] = [];
    events.on((n) => {
      heard.push(`a${n}`);
      offB();
    });
    const offB = events.on((n) => heard.push(`b${n}`));
    events.on((n) => heard.push(`c${n}`));
    events.emit(1);
    events.emit(2);
    expect(heard).toEqual(["a1", "c1", "a2", "c2"]);
  });

  it("a listener added during a delivery hears the next event, not the current one", () => {
    const events = new Emitter<number>();
    const heard: string[] = [];
    let added = false;
    events.on((n) => {
      heard.push(`a${n}`);
      if (!added) {
        added = true;
        events.on((m) => heard.push(`late${m}`));
      }
    });
    events.emit(1);
    events.emit(2);
    expect(heard).toEqual(["a1", "a2", "late2"]);
  });

  it("ending a subscription twice does nothing more, and another subscription of the same listener stays", () => {
    const events = new Emitter<number>();
    const heard: number[] = [];
    const listener = (n: number) => heard.push(n);
    const first = events.on(listener);
    events.on(listener);
    first();
    first();
    events.emit(1);
    expect(heard).toEqual([1]);
  });
});

describe("ordered delivery", () => {
  // The first listener answers "um" with "dois" of its own; what the second listener hears.
  it.each([
    ["queued: after the current event, to every listener", true, ["um", "dois"]],
    ["delivered at once: inside the current delivery", false, ["dois", "um"]],
  ])("%s", (_mode, queued, second) => {
    const events = new Emitter<string>({ queued });
    const first: string[] = [];
    const other: string[] = [];
    events.on((event) => {
      first.push(event);
      if (event === "um") events.emit("dois");
    });
    events.on((event) => other.push(event));
    events.emit("um");
    expect(other).toEqual(second);
    expect(first).toEqual(["um", "dois"]);
  });

  it("queued: events raised at every depth reach every listener in the order they were raised", () => {
    const events = new Emitter<number>({ queued: true });
    const heard: Record<string, number[]> = { a: [], b: [], c: [] };
    events.on((n) => {
      heard.a.push(n);
      if (n === 1) {
        events.emit(2);
        events.emit(3);
      }
    });
    events.on((n) => {
      heard.b.push(n);
      if (n === 2) events.emit(4);
    });
    events.on((n) => heard.c.push(n));
    events.emit(1);
    expect(heard).toEqual({ a: [1, 2, 3, 4], b: [1, 2, 3, 4], c: [1, 2, 3, 4] });
  });
});

describe("held subscriptions", () => {
  it("are ended together, each on its own: one that fails is logged and the rest still end", () => {
    const held = new Subscriptions("cc");
    const ended: string[] = [];
    held.add(
      () => ended.push("a"),
      () => {
        throw new Error("já fechado");
      },
    );
    held.add(() => ended.push("c"));
    expect(held.size).toBe(3);
    expect(() => held.release()).not.toThrow();
    expect(ended).toEqual(["a", "c"]);
    expect(held.size).toBe(0);
    expect(logged()).toContainEqual({ tag: "cc", level: "warn", message: "encerrar uma inscrição falhou: já fechado" });
    // Released once: a second release ends nothing again.
    held.release();
    expect(ended).toEqual(["a", "c"]);
  });
});
