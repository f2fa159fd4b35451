// Test page: makes the page's engine as the application's start does, mounts `useSoftphone`
// under StrictMode below its provider and exposes it as `window.softphone`, with a record of
// every published registration state and a few probes into the media side.
import { commitsByRoot } from "./commitCounter";
import { createElement, StrictMode, useEffect } from "react";
import { DialerScreen } from "../../../apps/desktop/src/screens/DialerScreen";
import { AppThemeProvider } from "../../../apps/desktop/src/theme";
import { createRoot } from "react-dom/client";
import { clearCallDebug, getCallDebugEntries } from "../../../apps/desktop/src/lib/callDebug";
import { loadCallHistory } from "../../../apps/desktop/src/softphone/history";
import { createSoftphoneEngine } from "../../../apps/desktop/src/softphone/composition";
import type { SoftphoneEngine } from "../../../apps/desktop/src/softphone/engine";
import { SoftphoneProvider } from "../../../apps/desktop/src/softphone/SoftphoneProvider";
import { useSoftphone, useSoftphoneWithoutClock, type SoftphoneApi } from "../../../apps/desktop/src/softphone/useSoftphone";
import { createFakeBridge } from "../../support/bridge.mjs";

declare global {
  interface Window {
    softphone: SoftphoneApi;
    softphoneStates: string[];
    softphoneProbe: Record<string, unknown>;
    softphoneEngine: SoftphoneEngine;
  }
}

window.softphoneStates = [];

// Opt-in instruments (query string), so the plain page stays as the other tests know it:
//   bridge=1  a stand-in shell bridge recording commands and emitted events, able to deliver events;
//   wire=1    every SIP text sent and received on the page's WebSockets;
//   dialer=engine|props  the dialer screen in a root of its own, fed by the engine's quiet hook
//             (`SoftphoneDialer`) or by `useSoftphone` as a prop, with its commits counted.
const params = new URLSearchParams(location.search);

const dialerMode = params.get("dialer");
const fakeBridge = createFakeBridge({ skip: ["append_call_debug"] });
if (params.get("bridge") === "1") window.__quorvaneBridge = fakeBridge.bridge;
// The page's one engine, as the application's start makes it (after the bridge above exists).
const engine = createSoftphoneEngine();
engine.start();
window.softphoneEngine = engine;

const wire: Array<{ dir: "out" | "in"; text: string }> = [];
const captureWire = params.get("wire") === "1";

// Ring tones are synthesised with oscillators; counting them shows whether a ring started.
let oscillators = 0;
const createOscillator = BaseAudioContext.prototype.createOscillator;
BaseAudioContext.prototype.createOscillator = function (this: BaseAudioContext) {
  oscillators++;
  return createOscillator.call(this);
};

// Resolvers waiting for a rendered state, stamped with a clock shared by the pages of one browser.
type Waiter = { test: (sip: SoftphoneApi) => boolean; resolve: (at: number) => void };
const waiters: Waiter[] = [];
const now = () => performance.timeOrigin + performance.now();
function waitForRender(test: Waiter["test"]): Promise<number> {
  return new Promise((resolve) => waiters.push({ test, resolve }));
}

function Harness() {
  const sip = useSoftphone();
  window.softphone = sip;
  useEffect(() => {
    const states = window.softphoneStates;
    if (states[states.length - 1] !== sip.registerState) states.push(sip.registerState);
  }, [sip.registerState]);
  useEffect(() => {
    const at = now();
    for (const w of waiters.slice()) {
      if (w.test(sip)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(at);
      }
    }
  }, [sip]);
  return createElement("pre", { id: "state" }, JSON.stringify({ registerState: sip.registerState, sipError: sip.sipError, activeCall: sip.activeCall }));
}

async function rtpStats() {
  const pc = engine.peerConnection;
  const out = { packetsSent: 0, packetsReceived: 0 };
  if (!pc) return out;
  (await pc.getStats()).forEach((s: any) => {
    if (s.type === "outbound-rtp" && s.kind === "audio") out.packetsSent += s.packetsSent || 0;
    if (s.type === "inbound-rtp" && s.kind === "audio") out.packetsReceived += s.packetsReceived || 0;
  });
  return out;
}

function toneStream(): MediaStream {
  const ctx = new AudioContext();
  const osc = ctx.createOscillator();
  const dest = ctx.createMediaStreamDestination();
  osc.connect(dest);
  osc.start();
  return dest.stream;
}

window.softphoneProbe = {
  snapshot: () => engine.output.snapshot(),
  history: loadCallHistory,
  rtpStats,
  log: () => getCallDebugEntries().map((e) => `[${e.tag}] ${e.message}`).reverse(),
  playRemote: (stream: MediaStream, volume: number) => engine.output.play(stream, volume),
  unlockAudioOutput: () => engine.output.unlock(),
  calls: () => engine.calls(),
  // Raises connection events on every call not on screen, as the network would.
  nudgeBackground: (types: string[]) => {
    for (const call of engine.calls()) {
      const pc = call.role === "shown" ? null : engine.get(call.id)?.session.connection;
      for (const type of types) pc?.dispatchEvent(new Event(type));
    }
    return true;
  },
  // Which tracks the speaker plays, and the audio tracks the call on screen receives.
  speaker: () => {
    const el = engine.output.element;
    const src = el?.srcObject instanceof MediaStream ? el.srcObject : null;
    const shown = engine.shown()?.session.connection;
    const received = (pc: RTCPeerConnection | null | undefined) =>
      pc ? pc.getReceivers().map((r) => r.track).filter((t) => !!t && t.kind === "audio").map((t) => t!.id) : [];
    return {
      playing: src ? src.getAudioTracks().map((t) => t.id) : [],
      shown: received(shown),
      others: engine.calls().filter((c) => c.role !== "shown").map((c) => received(engine.get(c.id)?.session.connection)).flat(),
      outputPath: engine.output.snapshot().outputPath,
    };
  },
  toneStream,
  webSocketsOpened: 0,
  now,
  // Time from `register` to the rendered "registered".
  timeRegister: async (config: Parameters<SoftphoneApi["register"]>[0]) => {
    const done = waitForRender((sip) => sip.registerState === "registered" || sip.registerState === "failed");
    const t0 = now();
    void window.softphone.register(config);
    return (await done) - t0;
  },
  nextRinging: () => waitForRender((sip) => sip.activeCall?.state === "ringing_in"),
  nextActive: () => waitForRender((sip) => sip.activeCall?.state === "active"),
  oscillators: () => oscillators,
  bridgeCalls: () => fakeBridge.invoked.slice(),
  deliver: fakeBridge.deliver,
  wire: () => wire.slice(),
  senderEnabled: () => {
    const pc = engine.peerConnection;
    const track = pc?.getSenders().find((s) => s.track?.kind === "audio")?.track;
    return track ? track.enabled : null;
  },
  clearLog: () => clearCallDebug(),
};

// Counts WebSockets the page opens, so a refused microphone can be shown to open none.
const NativeWebSocket = window.WebSocket;
window.WebSocket = class extends NativeWebSocket {
  constructor(url: string | URL, protocols?: string | string[]) {
    super(url, protocols);
    (window.softphoneProbe.webSocketsOpened as number)++;
    if (captureWire) {
      const send = this.send.bind(this);
      this.send = (data) => {
        if (typeof data === "string") wire.push({ dir: "out", text: data });
        send(data);
      };
      this.addEventListener("message", (e) => {
        if (typeof e.data === "string") wire.push({ dir: "in", text: e.data });
      });
    }
  }
} as typeof WebSocket;

// The dialer's own root: its commits, and how often the dialer body itself rendered.
let dialerRenders = 0;
let dialerRoot: unknown = null;
const dialerSettings = { attendedTransfer: true };
function EngineDialer() {
  dialerRenders++;
  return createElement(DialerScreen, { sip: useSoftphoneWithoutClock(), settings: dialerSettings });
}
function PropsDialer() {
  dialerRenders++;
  return createElement(DialerScreen, { sip: useSoftphone(), settings: dialerSettings });
}
if (dialerMode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  root.render(
    createElement(SoftphoneProvider, { engine }, createElement(AppThemeProvider, null, createElement(dialerMode === "props" ? PropsDialer : EngineDialer))),
  );
  dialerRoot = (root as unknown as { _internalRoot: unknown })._internalRoot;
}
window.softphoneProbe.dialerCounts = () => ({ commits: commitsByRoot.get(dialerRoot) ?? 0, renders: dialerRenders });

createRoot(document.getElementById("root")!).render(
  createElement(StrictMode, null, createElement(SoftphoneProvider, { engine }, createElement(Harness))),
);
