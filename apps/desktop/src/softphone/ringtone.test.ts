import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PageRings, type Ringtone } from "./ringtone";
import type { SoftphoneEngine } from "./engine";
import { useRegisteredEngine, type FakeAgent, type FakeSession } from "../../test/callTestKit";

// A fake Web Audio context that records every burst: its two frequencies and gain envelope.
interface Burst {
  freqs: number[];
  start: number;
  stop: number;
  envelope: Array<[string, number, number]>;
}

class FakeParam {
  value = 0;
  calls: Array<[string, number, number]> = [];
  setValueAtTime(v: number, t: number) {
    this.calls.push(["set", v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.calls.push(["ramp", v, t]);
  }
}

let contexts: FakeContext[] = [];
let resumeGate: Promise<void> = Promise.resolve();

class FakeContext {
  state: AudioContextState = "suspended";
  currentTime = 10;
  destination = {};
  bursts: Burst[] = [];
  private oscs: Array<{ freq: FakeParam; node: any }> = [];
  constructor() {
    contexts.push(this);
  }
  async resume() {
    await resumeGate;
    if (this.state !== "closed") this.state = "running";
  }
  async close() {
    this.state = "closed";
  }
  async suspend() {
    if (this.state !== "closed") this.state = "suspended";
  }
  // The audio clock reaches `t`: every oscillator stopped by then ends.
  playUntil(t: number) {
    for (const o of this.oscs) if (o.node.stopAt !== undefined && o.node.stopAt <= t && !o.node.ended) o.node.end();
  }
  createGain() {
    return new FakeGain(this);
  }
  createOscillator() {
    const ctx = this;
    const osc = {
      type: "",
      frequency: new FakeParam(),
      connect(g: FakeGain) {
        g.inputs.push(osc);
      },
      start(t: number) {
        (osc as any).startAt = t;
      },
      stop(t: number) {
        (osc as any).stopAt = t;
      },
      listeners: [] as Array<() => void>,
      ended: false,
      addEventListener(type: string, fn: () => void) {
        if (type === "ended") osc.listeners.push(fn);
      },
      end() {
        osc.ended = true;
        osc.listeners.forEach((fn) => fn());
      },
    };
    ctx.oscs.push({ freq: osc.frequency, node: osc });
    return osc;
  }
}

class FakeGain {
  gain = new FakeParam();
  inputs: any[] = [];
  constructor(private ctx: FakeContext) {}
  connect(dest: unknown) {
    const inputs = this.inputs;
    // Read lazily: the oscillators are scheduled after the gain is connected.
    if (dest === this.ctx.destination) {
      this.ctx.bursts.push({
        get freqs() {
          return inputs.map((o) => o.frequency.value);
        },
        get start() {
          return inputs[0].startAt;
        },
        get stop() {
          return inputs[0].stopAt;
        },
        envelope: this.gain.calls,
      });
    }
  }
}

function bursts(ctx: FakeContext) {
  return ctx.bursts;
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};
// A ring begins once the page has drawn its next frame (or after a bound when it draws none).
const FRAME_WAIT_MS = 100;
const begun = async () => {
  vi.advanceTimersByTime(FRAME_WAIT_MS);
  await flush();
};

// A task of its own, through a message: it is not a timer, so fake time does not hold it.
const otherTask = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

// A page's rings and one ring of its own.
let rings: PageRings;
let ring: Ringtone;

beforeEach(() => {
  rings = new PageRings();
  ring = rings.ring();
  contexts = [];
  resumeGate = Promise.resolve();
  vi.useFakeTimers();
  vi.stubGlobal("AudioContext", FakeContext);
});
afterEach(() => {
  ring.stop();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const round = (n: number) => Math.round(n * 1000) / 1000;

describe("ring patterns", () => {
  it.each<[string, number[], Array<[number, number]>, number, number]>([
    ["default", [440, 480], [[0, 0.4], [0.5, 0.4]], 0.28, 3000],
    ["classic", [392, 440], [[0, 1]], 0.32, 3500],
    ["soft", [330, 370], [[0, 0.28], [0.38, 0.28], [0.76, 0.28]], 0.22, 3200],
    ["no-such-pattern", [440, 480], [[0, 0.4], [0.5, 0.4]], 0.28, 3000],
  ])("%s: tones %j, bursts %j, peak %d, every %d ms", async (name, freqs, shape, peak, interval) => {
    ring.start(name);
    await begun();
    const [ctx] = contexts;
    const expected = shape.map(([offset, length]) => {
      const s = 10 + offset;
      return {
        freqs,
        start: round(s),
        stop: round(s + length),
        envelope: [
          ["set", 0, round(s)],
          ["ramp", peak, round(s + 0.02)],
          ["set", peak, round(s + length - 0.02)],
          ["ramp", 0, round(s + length)],
        ],
      };
    });
    const seen = () =>
      bursts(ctx).map((b) => ({
        freqs: b.freqs,
        start: round(b.start),
        stop: round(b.stop),
        envelope: b.envelope.map(([k, v, t]) => [k, v, round(t)]),
      }));
    expect(seen()).toEqual(expected);

    vi.advanceTimersByTime(interval - 1);
    expect(ctx.bursts).toHaveLength(shape.length);
    vi.advanceTimersByTime(1);
    expect(ctx.bursts).toHaveLength(shape.length * 2);
    vi.advanceTimersByTime(interval * 3);
    expect(ctx.bursts).toHaveLength(shape.length * 5);
  });
});

describe("start, stop and preview", () => {
  it("a second start keeps the pattern already ringing", async () => {
    ring.start("classic");
    await begun();
    ring.start("soft");
    await begun();
    vi.advanceTimersByTime(3500);
    expect(contexts).toHaveLength(1);
    expect(new Set(contexts[0].bursts.map((b) => b.freqs.join("+")))).toEqual(new Set(["392+440"]));
  });

  it("stop closes the context and silences the next cycle; stop alone is harmless", async () => {
    ring.stop();
    ring.start();
    await begun();
    const ctx = contexts[0];
    ring.stop();
    expect(ctx.state).toBe("closed");
    vi.advanceTimersByTime(30000);
    expect(ctx.bursts).toHaveLength(2);
  });

  it("a stop during the wait for the context cancels the start", async () => {
    let open!: () => void;
    resumeGate = new Promise((r) => (open = r));
    ring.start();
    await begun();
    ring.stop();
    open();
    await flush();
    vi.advanceTimersByTime(30000);
    expect(contexts.flatMap((c) => c.bursts)).toHaveLength(0);
  });

  it("start, stop, start inside the first wait rings once per interval", async () => {
    let open!: () => void;
    resumeGate = new Promise((r) => (open = r));
    ring.start("default");
    await begun();
    ring.stop();
    ring.start("default");
    await begun();
    open();
    await flush();
    const all = () => contexts.flatMap((c) => c.bursts).length;
    expect(all()).toBe(2);
    vi.advanceTimersByTime(3000);
    expect(all()).toBe(4);
    ring.stop();
    vi.advanceTimersByTime(30000);
    expect(all()).toBe(4);
  });

  it("a preview silences a ring and plays one cycle of its own pattern", async () => {
    ring.start("default");
    await begun();
    rings.preview("classic");
    await flush();
    vi.advanceTimersByTime(30000);
    const [ringing, preview] = contexts;
    expect(ringing.state).toBe("closed");
    expect(ringing.bursts).toHaveLength(2);
    expect(preview.bursts.map((b) => b.freqs)).toEqual([[392, 440]]);
    expect(preview.state).not.toBe("closed");
  });

  it("a preview's context is suspended once its cycle has sounded, and the next ring resumes it", async () => {
    ring.preview("soft");
    await flush();
    const [ctx] = contexts;
    ctx.playUntil(10.5);
    expect(ctx.state).toBe("running");
    ctx.playUntil(11.04);
    expect(ctx.state).toBe("suspended");
    ring.start("default");
    await begun();
    expect([contexts.length, ctx.state, ctx.bursts.length]).toEqual([1, "running", 5]);
    // Bursts of a ring that ends do not suspend the context under the ring.
    ctx.playUntil(20);
    expect(ctx.state).toBe("running");
  });

  it("a ring started before the preview's cycle ends keeps its context running", async () => {
    ring.preview("classic");
    await flush();
    ring.start("default");
    await begun();
    contexts[0].playUntil(20);
    expect(contexts[0].state).toBe("running");
  });
});

describe("the ring begins after the start has returned", () => {
  const oscillatorContexts = () => contexts.filter((c) => c.bursts.length > 0);

  it("no audio context is built inside the start; the ring begins once the page has drawn its frame", async () => {
    ring.start();
    expect(contexts).toHaveLength(0);
    vi.advanceTimersByTime(0);
    await flush();
    expect(contexts).toHaveLength(0);
    vi.advanceTimersToNextFrame();
    // The task queued in the frame (fake timers put it a millisecond later).
    vi.advanceTimersByTime(1);
    await flush();
    expect(contexts.map((c) => c.bursts.length)).toEqual([2]);
  });

  it("a hidden page, which draws no frame and holds its timers back, rings on the next task", async () => {
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    try {
      ring.start();
      expect(contexts).toHaveLength(0);
      // The page's timers stand still (fake time is not advanced); real tasks go on, a bounded few.
      for (let task = 0; task < 20 && contexts.length === 0; task++) await otherTask();
      await flush();
      expect(contexts.map((c) => c.bursts.length)).toEqual([2]);
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it("a stop before the ring begins leaves it silent", async () => {
    ring.start();
    ring.stop();
    await begun();
    vi.advanceTimersByTime(30000);
    expect(contexts).toHaveLength(0);
    expect(oscillatorContexts()).toHaveLength(0);
  });
});

describe("the engine's ring", () => {
  let engine: SoftphoneEngine;
  let agent: FakeAgent;
  let pageRings: PageRings;
  useRegisteredEngine((c) => ({ engine, agent, rings: pageRings } = c));
  const ringBursts = () => contexts.flatMap((c) => c.bursts).length;
  const incoming = () => {
    // The remote output's own context is not the ring's.
    vi.spyOn(engine, "primeAudioOutput").mockImplementation(() => undefined);
    return agent.ring("1003");
  };

  it("rings an incoming call that waits to be answered", async () => {
    incoming();
    expect(contexts).toHaveLength(0);
    await begun();
    vi.advanceTimersByTime(3000);
    expect(ringBursts()).toBe(4);
  });

  // The call is gone from the ring before the ring has begun: it never sounds.
  it.each<[string, (s: FakeSession) => unknown]>([
    ["answered", () => engine.answer()],
    ["rejected", () => engine.hangup()],
    ["cancelled by the caller", (s) => s.remoteFails("Canceled")],
    ["silenced by a ring-tone preview", () => pageRings.preview("classic")],
  ])("%s before the ring begins: no ring", async (_, end) => {
    const session = incoming();
    await end(session);
    await begun();
    vi.advanceTimersByTime(30000);
    const preview = contexts.filter((c) => c.bursts.some((b) => b.freqs.join("+") === "392+440"));
    expect([ringBursts() - preview.flatMap((c) => c.bursts).length, engine.ringtone.isRinging]).toEqual([0, false]);
  });

  it("a ring-tone preview silences the ring of a call that waits to be answered", async () => {
    incoming();
    await begun();
    const [ring] = contexts;
    pageRings.preview("classic");
    await flush();
    vi.advanceTimersByTime(30000);
    expect([ring.state, ring.bursts.length, engine.ringtone.isRinging]).toEqual(["closed", 2, false]);
    expect(engine.state.activeCall?.state).toBe("ringing_in");
    expect(contexts[1].bursts.map((b) => b.freqs)).toEqual([[392, 440]]);
  });
});
