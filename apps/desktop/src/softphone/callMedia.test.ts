import { EventEmitter } from "node:events";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachRemoteAudio, watchPeerConnection, type CallAudio } from "./callMedia";
import type { PlayOutcome, RemoteAudioOutput } from "./remoteAudio";

class FakeStream {
  constructor(readonly tracks: MediaStreamTrack[] = []) {}
  getAudioTracks() {
    return this.tracks;
  }
}

class FakePc extends EventTarget {
  iceConnectionState = "new";
  connectionState = "new";
  signalingState = "stable";
  iceGatheringState = "new";
  receivers: Array<{ track: MediaStreamTrack | null }> = [];
  getReceivers = () => this.receivers;
  set(ice: string, conn = this.connectionState) {
    this.iceConnectionState = ice;
    this.connectionState = conn;
    this.dispatchEvent(new Event("iceconnectionstatechange"));
  }
}

const track = (id: string, kind = "audio", muted = false) => {
  const t = new EventTarget() as MediaStreamTrack;
  Object.assign(t, { id, kind, muted, readyState: "live", enabled: true });
  return t;
};

class FakeSession extends EventEmitter {
  connection: RTCPeerConnection | null = null;
}

let played: string[][];
let audible: boolean;
let pcs: Array<RTCPeerConnection | null>;
let blocked: number;
let audio: CallAudio;

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.stubGlobal("MediaStream", FakeStream);
  played = [];
  pcs = [];
  blocked = 0;
  audible = true;
  let outcome: PlayOutcome = "playing";
  audio = {
    output: {
      playStream: async (stream: MediaStream) => {
        played.push(stream.getAudioTracks().map((t) => t.id));
        return outcome;
      },
    } as unknown as RemoteAudioOutput,
    volume: () => 0.5,
    onBlocked: () => void blocked++,
    audible: () => audible,
    setPeerConnection: (pc) => void pcs.push(pc),
  };
  Object.assign(audio, { answer: (o: PlayOutcome) => (outcome = o) });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("watchPeerConnection", () => {
  it.each<[string, string, string, boolean]>([
    ["ICE connected", "connected", "new", true],
    ["ICE completed", "completed", "new", true],
    ["connection connected while ICE reads checking", "checking", "connected", true],
    ["ICE checking", "checking", "connecting", false],
    ["ICE failed", "failed", "failed", false],
  ])("%s → connected: %s", (_name, ice, conn, connected) => {
    const pc = new FakePc();
    const onConnected = vi.fn();
    watchPeerConnection(pc as unknown as RTCPeerConnection, onConnected);
    pc.set(ice, conn);
    expect(onConnected.mock.calls.length).toBe(connected ? 1 : 0);
  });
});

describe("attachRemoteAudio", () => {
  it("plays the receivers' audio tracks once ICE connects, skipping video and empty receivers", async () => {
    const session = new FakeSession();
    attachRemoteAudio(session, audio);
    const pc = new FakePc();
    pc.receivers = [{ track: track("a1") }, { track: track("v1", "video") }, { track: null }];
    session.emit("peerconnection", { peerconnection: pc });
    expect(played).toEqual([]);
    pc.set("connected");
    await settle();
    expect(played[0]).toEqual(["a1"]);
    expect(pcs).toContain(pc);
  });

  it("a track that arrives before ICE waits for it, then plays", async () => {
    const session = new FakeSession();
    attachRemoteAudio(session, audio);
    const pc = new FakePc();
    session.emit("peerconnection", { peerconnection: pc });
    const t = track("late", "audio", true);
    pc.dispatchEvent(Object.assign(new Event("track"), { track: t, streams: [new FakeStream([t])] }));
    expect(played).toEqual([]);
    pc.set("connected");
    await settle();
    expect(played).toContainEqual(["late"]);
  });

  it("a muted track plays again when it unmutes", async () => {
    const session = new FakeSession();
    const pc = new FakePc();
    pc.iceConnectionState = "connected";
    session.connection = pc as unknown as RTCPeerConnection;
    attachRemoteAudio(session, audio);
    const t = track("m", "audio", true);
    pc.receivers = [{ track: t }];
    pc.dispatchEvent(Object.assign(new Event("track"), { track: t, streams: [] }));
    await settle();
    const before = played.length;
    t.dispatchEvent(new Event("unmute"));
    await settle();
    expect(played.length).toBeGreaterThan(before);
    expect(played.at(-1)).toEqual(["m"]);
  });

  it("a session already connected plays at once, and its confirmation plays again", async () => {
    const session = new FakeSession();
    const pc = new FakePc();
    pc.iceConnectionState = "connected";
    pc.receivers = [{ track: track("a") }];
    session.connection = pc as unknown as RTCPeerConnection;
    attachRemoteAudio(session, audio);
    await settle();
    expect(played.length).toBeGreaterThan(0);
    const before = played.length;
    session.emit("confirmed");
    await settle();
    expect(played.length).toBeGreaterThan(before);
  });

  it.each<[PlayOutcome, boolean]>([
    ["blocked", true],
    ["failed", false],
    ["playing", false],
  ])("a play that ends %s reports the output blocked: %s", async (outcome, reported) => {
    (audio as unknown as { answer(o: PlayOutcome): void }).answer(outcome);
    const session = new FakeSession();
    const pc = new FakePc();
    pc.receivers = [{ track: track("a") }];
    attachRemoteAudio(session, audio);
    session.emit("peerconnection", { peerconnection: pc });
    pc.set("connected");
    await settle();
    expect(played.length).toBeGreaterThan(0);
    expect(blocked > 0).toBe(reported);
  });

  it("after a hold, an unmuted track replays the receivers as they are now, not the stream it first came in", async () => {
    const session = new FakeSession();
    const pc = new FakePc();
    pc.iceConnectionState = "connected";
    session.connection = pc as unknown as RTCPeerConnection;
    attachRemoteAudio(session, audio);
    const t = track("r", "audio", true);
    pc.receivers = [{ track: t }];
    const remote = new FakeStream([t]);
    pc.dispatchEvent(Object.assign(new Event("track"), { track: t, streams: [remote] }));
    await settle();
    // The far end held: the browser took the track out of its remote stream; then it resumes.
    remote.tracks.splice(0);
    const before = played.length;
    t.dispatchEvent(new Event("unmute"));
    await settle();
    expect(played.slice(before)).toEqual([["r"]]);
    expect(blocked).toBe(0);
  });

  it("a track delivered again and again is armed once: one replay per unmute", async () => {
    const session = new FakeSession();
    const pc = new FakePc();
    pc.iceConnectionState = "connected";
    const t = track("once");
    pc.receivers = [{ track: t }];
    session.connection = pc as unknown as RTCPeerConnection;
    attachRemoteAudio(session, audio);
    for (let i = 0; i < 3; i++) session.emit("confirmed");
    await settle();
    const before = played.length;
    t.dispatchEvent(new Event("unmute"));
    await settle();
    expect(played.length - before).toBe(1);
  });

  it("with no live remote track an unmute plays nothing and reports nothing", async () => {
    const session = new FakeSession();
    const pc = new FakePc();
    pc.iceConnectionState = "connected";
    session.connection = pc as unknown as RTCPeerConnection;
    attachRemoteAudio(session, audio);
    const t = track("gone", "audio", true);
    pc.dispatchEvent(Object.assign(new Event("track"), { track: t, streams: [] }));
    await settle();
    const before = played.length;
    Object.assign(t, { readyState: "ended" });
    pc.receivers = [{ track: t }];
    t.dispatchEvent(new Event("unmute"));
    await settle();
    expect([played.length - before, blocked]).toEqual([0, 0]);
  });

  it("a session that is not audible drives nothing: no play, no peer connection claimed", async () => {
    audible = false;
    const session = new FakeSession();
    const pc = new FakePc();
    pc.receivers = [{ track: track("a") }];
    attachRemoteAudio(session, audio);
    session.emit("peerconnection", { peerconnection: pc });
    pc.set("connected");
    const t = track("b");
    pc.dispatchEvent(Object.assign(new Event("track"), { track: t, streams: [] }));
    t.dispatchEvent(new Event("unmute"));
    session.emit("confirmed");
    await settle();
    expect([played, pcs]).toEqual([[], []]);
  });
});
