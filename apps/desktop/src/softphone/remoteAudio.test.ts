import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RemoteAudioOutput } from "./remoteAudio";

// Fakes for what jsdom lacks: streams, a Web Audio context, and an audio element whose
// play() the test settles.
class FakeStream {
  constructor(readonly tracks: Array<{ id: string; readyState: string; muted: boolean }>) {}
  getAudioTracks() {
    return this.tracks;
  }
}
const stream = (id: string) => new FakeStream([{ id, readyState: "live", muted: false }]) as unknown as MediaStream;

let contexts: FakeContext[];
class FakeContext {
  state: AudioContextState = "running";
  sampleRate = 48000;
  destination = {};
  sources: Array<{ mediaStream: MediaStream; connected: boolean }> = [];
  suspended = 0;
  constructor() {
    contexts.push(this);
  }
  async resume() {
    this.state = "running";
  }
  async suspend() {
    this.suspended++;
    this.state = "suspended";
  }
  createGain() {
    return { gain: { value: 1 }, connect() {} };
  }
  createBuffer() {
    return {};
  }
  // The silent sample ends as soon as the context renders it.
  createBufferSource() {
    const ended: Array<() => void> = [];
    return {
      buffer: null,
      connect() {},
      addEventListener(type: string, fn: () => void) {
        if (type === "ended") ended.push(fn);
      },
      start: () => {
        if (this.state === "running") void Promise.resolve().then(() => ended.forEach((fn) => fn()));
      },
    };
  }
  createMediaStreamSource(mediaStream: MediaStream) {
    const node = {
      mediaStream,
      connected: false,
      connect() {
        node.connected = true;
      },
      disconnect() {
        node.connected = false;
      },
    };
    this.sources.push(node);
    return node;
  }
}

// Each play() returns a promise the test settles; the element's own unlock play resolves at once.
let plays: Array<{ resolve: () => void; reject: (e: Error) => void; src: unknown }>;
let output: RemoteAudioOutput;
let paused: boolean;

beforeEach(() => {
  contexts = [];
  plays = [];
  paused = true;
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.stubGlobal("AudioContext", FakeContext);
  vi.stubGlobal("MediaStream", FakeStream);
  vi.spyOn(HTMLMediaElement.prototype, "paused", "get").mockImplementation(() => paused);
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    const src = (this as unknown as { srcObject: unknown }).srcObject;
    if (!src) return Promise.resolve();
    return new Promise<void>((resolve, reject) => {
      plays.push({
        resolve: () => {
          paused = false;
          resolve();
        },
        reject,
        src,
      });
    });
  });
  output = new RemoteAudioOutput();
});
afterEach(() => {
  output.stop();
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const tick = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const path = () => output.snapshot().outputPath;

describe("remote audio output", () => {
  it("queues a stream until the unlock, then plays it through the element", async () => {
    const s = stream("a");
    expect(await output.play(s, 0.5)).toBe(false);
    expect(output.snapshot()).toMatchObject({ pendingStream: "true", unlocked: "false", outputPath: "none" });
    output.unlock();
    await tick();
    expect(plays.map((p) => p.src)).toEqual([s]);
    plays[0].resolve();
    await tick();
    expect(output.snapshot()).toMatchObject({ pendingStream: "false", outputPath: "html", htmlAudio_volume: "0.5" });
  });

  // Only a refusal a user gesture can lift counts as blocked.
  it.each<[string, string | null, string]>([
    ["not unlocked yet: queued", null, "blocked"],
    ["the autoplay policy refuses, Web Audio too", "NotAllowedError", "blocked"],
    ["the play is cut short, Web Audio refuses", "AbortError", "failed"],
  ])("%s → %s", async (_name, refusal, outcome) => {
    if (refusal) output.unlock();
    vi.spyOn(FakeContext.prototype, "createMediaStreamSource").mockImplementation(() => {
      throw new DOMException("no source", "InvalidStateError");
    });
    const result = output.playStream(stream("a"), 1);
    await tick();
    if (refusal) plays[0].reject(new DOMException("refused", refusal));
    expect(await result).toBe(outcome);
  });

  it("a stream whose tracks are gone fails without counting as blocked", async () => {
    output.unlock();
    // As Chromium does for a stream without an audio track.
    vi.spyOn(FakeContext.prototype, "createMediaStreamSource").mockImplementation(() => {
      throw new DOMException("MediaStream has no audio track", "InvalidStateError");
    });
    expect(await output.playStream(new FakeStream([]) as unknown as MediaStream, 1)).toBe("failed");
  });

  it("falls back to Web Audio when the element refuses", async () => {
    output.unlock();
    const s = stream("a");
    const result = output.play(s, 0.7);
    await tick();
    plays[0].reject(new DOMException("denied", "NotAllowedError"));
    expect(await result).toBe(true);
    expect(output.snapshot()).toMatchObject({ outputPath: "webaudio", mediaSource_connected: "sim", gain: "0.7", lastPlayError: "—" });
    expect(contexts[0].sources.map((n) => n.mediaStream)).toEqual([s]);
  });

  it("a play pending when the call stops is abandoned: nothing of the call reaches Web Audio or stays held", async () => {
    output.unlock();
    const result = output.play(stream("ended-call"), 1);
    await tick();
    output.stop();
    // The stop empties the element, which aborts the pending play.
    plays[0].reject(new DOMException("The play() request was interrupted", "AbortError"));
    expect(await result).toBe(false);
    expect(output.snapshot()).toMatchObject({ outputPath: "none", mediaSource_connected: "não", connectedStreamId: "—", pendingStream: "false" });
    expect(contexts[0].sources).toEqual([]);
  });

  it("a play that still succeeds after the stop does not claim the output", async () => {
    output.unlock();
    const result = output.play(stream("ended-call"), 1);
    await tick();
    output.stop();
    plays[0].resolve();
    expect(await result).toBe(false);
    expect(output.snapshot()).toMatchObject({ outputPath: "none", connectedStreamId: "—" });
  });

  it("parks the context after a Web Audio call and resumes it for the next one", async () => {
    output.unlock();
    const first = output.play(stream("a"), 1);
    await tick();
    plays[0].reject(new DOMException("denied", "NotAllowedError"));
    await first;
    output.stop();
    const ctx = contexts[0];
    expect([ctx.suspended, ctx.sources[0].connected, path()]).toEqual([1, false, "none"]);
    // A state that reads "running" again is not trusted: the next play resumes regardless.
    ctx.state = "running";
    const resume = vi.spyOn(ctx, "resume");
    const second = output.play(stream("b"), 1);
    await tick();
    plays[1].resolve();
    expect(await second).toBe(true);
    expect([resume.mock.calls.length, path()]).toEqual([1, "html"]);
  });

  it("the context runs only while something plays: the unlock's sample, then a call on the element", async () => {
    output.unlock();
    await tick();
    const ctx = contexts[0];
    // Unlocked and idle: suspended, and a further gesture leaves it so.
    expect([ctx.state, ctx.suspended, output.snapshot().unlocked]).toEqual(["suspended", 1, "true"]);
    const resume = vi.spyOn(ctx, "resume");
    output.unlock();
    await tick();
    expect([resume.mock.calls.length, ctx.state]).toEqual([0, "suspended"]);
    // The next call plays at once, with the context running while it lasts.
    const played = output.play(stream("a"), 1);
    await tick();
    plays[0].resolve();
    expect(await played).toBe(true);
    expect([resume.mock.calls.length, ctx.state, path()]).toEqual([1, "running", "html"]);
    output.stop();
    expect([ctx.state, ctx.suspended, output.snapshot().audioCtx_state]).toEqual(["suspended", 2, "suspended"]);
  });

  it("a call's play started before the unlock's sample ends keeps the context running", async () => {
    const s = stream("a");
    expect(await output.play(s, 1)).toBe(false);
    // The unlock plays the queued stream; the element is loading it when the sample ends.
    output.unlock();
    await tick();
    expect([contexts[0].suspended, contexts[0].state]).toEqual([0, "running"]);
    plays[0].resolve();
    await tick();
    expect([contexts[0].suspended, path()]).toEqual([0, "html"]);
  });

  it("a context the page could never start is unlocked again by the next gesture", async () => {
    class Refusing extends FakeContext {
      state: AudioContextState = "suspended";
      async resume() {}
    }
    const resume = vi.spyOn(Refusing.prototype, "resume");
    vi.stubGlobal("AudioContext", Refusing);
    output.unlock();
    await tick();
    output.unlock();
    await tick();
    expect([resume.mock.calls.length, contexts[0].state]).toEqual([2, "suspended"]);
  });

  it("the same tracks already playing are not loaded again", async () => {
    output.unlock();
    const first = output.play(stream("a"), 1);
    await tick();
    plays[0].resolve();
    await first;
    expect(await output.play(stream("a"), 0.3)).toBe(true);
    expect([plays.length, output.snapshot().htmlAudio_volume]).toEqual([1, "0.3"]);
  });
});
