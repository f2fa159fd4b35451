// Plays the far end's voice: a hidden audio element first, the Web Audio graph when the
// element refuses. Streams that arrive before a user gesture wait for `unlockAudioOutput`.
import { isDesktopShell } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";

export { getCurrentPeerConnection, setCurrentPeerConnection } from "./peerConnection";

export type OutputPath = "none" | "html" | "webaudio";

const RUNTIME_LABEL = "Quorvane desktop (web view)";

let audioCtx: AudioContext | null = null;
let gainNode: GainNode | null = null;
let mediaSource: MediaStreamAudioSourceNode | null = null;
let audioEl: HTMLAudioElement | null = null;
let connectedStreamKey: string | null = null;
let unlocked = false;
let pendingStream: MediaStream | null = null;
let volume = 0.85;
let lastPlayError = "";
let stopping = false;
let outputPath: OutputPath = "none";
// A Web Audio source node was made since the last stop.
let webAudioUsed = false;
// Suspended at the end of a call; the next resume must not trust a state that still reads "running".
let parked = false;

const log = (message: string, level: "info" | "warn" | "error" = "info") => logCallDebug("audio", message, level);
const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function streamKey(stream: MediaStream): string {
  return stream
    .getAudioTracks()
    .map((t) => `${t.id}:${t.readyState}:${t.muted ? "true" : "false"}`)
    .join(",");
}

function getAudioContext(): AudioContext {
  if (!audioCtx) {
    audioCtx = new AudioContext();
    gainNode = audioCtx.createGain();
    gainNode.gain.value = volume;
    gainNode.connect(audioCtx.destination);
    log(`AudioContext criado, sampleRate=${audioCtx.sampleRate}`);
  }
  return audioCtx;
}

function getAudioElement(): HTMLAudioElement {
  if (!audioEl) {
    const el = document.createElement("audio");
    el.autoplay = true;
    el.setAttribute("playsinline", "true");
    el.setAttribute("autoplay", "true");
    el.volume = volume;
    el.style.display = "none";
    document.body.appendChild(el);
    audioEl = el;
    log("HTMLAudio element criado");
  }
  return audioEl;
}

async function resumeContext(ctx: AudioContext): Promise<void> {
  if (ctx.state !== "suspended" && !parked) return;
  parked = false;
  await ctx.resume();
  log(`AudioContext resumed → ${ctx.state}`);
}

function playPendingLater(): void {
  if (!pendingStream) return;
  const stream = pendingStream;
  pendingStream = null;
  void playRemote(stream, volume);
}

export function unlockAudioOutput(): void {
  if (stopping) return;
  try {
    const ctx = getAudioContext();
    const el = getAudioElement();
    if (unlocked && ctx.state === "running" && !parked && !el.paused) {
      log("unlock ignorado (já activo)");
      playPendingLater();
      return;
    }
    void resumeContext(ctx)
      .then(() => {
        // One silent sample straight to the speakers: what the autoplay policy counts as sound.
        const buffer = ctx.createBuffer(1, 1, 22050);
        const source = ctx.createBufferSource();
        source.buffer = buffer;
        source.connect(ctx.destination);
        source.start(0);
      })
      .catch(() => undefined);
    try {
      void Promise.resolve(el.play()).catch(() => undefined);
    } catch {
      // The element's outcome does not matter here.
    }
    unlocked = true;
    lastPlayError = "";
    log(`unlock OK — ctx=${ctx.state}`);
    playPendingLater();
  } catch (err) {
    unlocked = true;
    lastPlayError = messageOf(err);
    log(`unlock excepção: ${lastPlayError}`, "error");
  }
}

// Each delivery of a call's audio is a new stream object of the same tracks. Loading one
// into the element aborts the play still pending for the previous one, and the aborted play
// would fall back to Web Audio: the voice twice, and a source node the running context
// never lets go of (with its stream and track).
function holdsSameTracks(el: HTMLAudioElement, stream: MediaStream): boolean {
  const current = el.srcObject;
  return current === stream || (current instanceof MediaStream && streamKey(current) === streamKey(stream));
}

async function playViaAudioElement(stream: MediaStream, vol: number): Promise<boolean> {
  if (stopping) return false;
  const tracks = stream.getAudioTracks();
  if (tracks.length === 0) {
    log("HTMLAudio: stream sem tracks de áudio", "warn");
    return false;
  }
  try {
    const el = getAudioElement();
    el.volume = vol;
    if (!holdsSameTracks(el, stream)) {
      el.srcObject = stream;
      log(`HTMLAudio srcObject → ${tracks.length} track(s)`);
    }
    await resumeContext(getAudioContext());
    await el.play();
    connectedStreamKey = streamKey(stream);
    outputPath = "html";
    lastPlayError = "";
    const states = stream
      .getAudioTracks()
      .map((t) => `${t.readyState}${t.muted ? ":muted" : ""}`)
      .join(",");
    log(`HTMLAudio play OK — paused=${el.paused} readyState=${el.readyState} tracks=${states}`);
    return true;
  } catch (err) {
    lastPlayError = messageOf(err);
    log(`HTMLAudio play falhou: ${lastPlayError}`, "warn");
    return false;
  }
}

function playViaWebAudio(stream: MediaStream, vol: number): boolean {
  if (stopping) return false;
  try {
    const ctx = getAudioContext();
    void resumeContext(ctx).catch(() => undefined);
    if (mediaSource) {
      try {
        mediaSource.disconnect();
      } catch {
        // Already disconnected.
      }
      mediaSource = null;
    }
    const source = ctx.createMediaStreamSource(stream);
    webAudioUsed = true;
    if (!gainNode) {
      gainNode = ctx.createGain();
      gainNode.connect(ctx.destination);
    }
    gainNode.gain.value = vol;
    source.connect(gainNode);
    mediaSource = source;
    connectedStreamKey = streamKey(stream);
    outputPath = "webaudio";
    const tracks = stream.getAudioTracks();
    log(`WebAudio fallback — tracks=${tracks.length} ${tracks.map((t) => t.readyState).join(",")}`);
    lastPlayError = "";
    return true;
  } catch (err) {
    lastPlayError = messageOf(err);
    log(`WebAudio falhou: ${lastPlayError}`, "error");
    return false;
  }
}

export async function playRemote(stream: MediaStream, vol: number): Promise<boolean> {
  if (stopping) {
    log("play ignorado (stop em curso)", "warn");
    return false;
  }
  volume = vol;
  const described = stream
    .getAudioTracks()
    .map((t) => `${t.id.slice(0, 6)}:${t.readyState}${t.muted ? ":muted" : ""}`)
    .join(" ");
  log(`playRemote tracks=[${described}] unlocked=${unlocked}`);
  if (!unlocked) {
    pendingStream = stream;
    log("stream em fila (aguarda unlock)", "warn");
    return false;
  }
  if (streamKey(stream) === connectedStreamKey && outputPath === "html" && audioEl && !audioEl.paused) {
    audioEl.volume = vol;
    log("HTMLAudio já a reproduzir o mesmo stream");
    return true;
  }
  if (await playViaAudioElement(stream, vol)) return true;
  return playViaWebAudio(stream, vol);
}

export async function retryRemoteAudioPlayback(): Promise<boolean> {
  if (stopping) return false;
  log("retryRemoteAudioPlayback");
  unlockAudioOutput();
  if (pendingStream) {
    const stream = pendingStream;
    pendingStream = null;
    return playRemote(stream, volume);
  }
  if (audioEl && audioEl.srcObject instanceof MediaStream) {
    connectedStreamKey = null;
    return playRemote(audioEl.srcObject, volume);
  }
  if (mediaSource && mediaSource.mediaStream) {
    connectedStreamKey = null;
    return playRemote(mediaSource.mediaStream, volume);
  }
  log("retry: sem stream para reproduzir", "warn");
  return false;
}

export function stopRemoteAudio(): void {
  if (stopping) return;
  stopping = true;
  try {
    log("stopRemoteAudio");
    pendingStream = null;
    connectedStreamKey = null;
    outputPath = "none";
    if (audioEl) audioEl.srcObject = null;
    if (mediaSource) {
      try {
        mediaSource.disconnect();
      } catch {
        // Already disconnected.
      }
      mediaSource = null;
    }
    // Chromium keeps every stream source node alive while its context runs, connected or not,
    // and with it the call's streams and tracks. Suspended, the context lets them go; the next
    // unlock or play resumes it.
    if (webAudioUsed && audioCtx && audioCtx.state === "running") {
      parked = true;
      void audioCtx.suspend().catch(() => undefined);
    }
    webAudioUsed = false;
  } finally {
    stopping = false;
  }
}

export function setRemoteAudioVolume(vol: number): void {
  volume = vol;
  if (gainNode) gainNode.gain.value = vol;
  if (audioEl) audioEl.volume = vol;
}

export function replayOnUnmute(
  track: MediaStreamTrack,
  stream: MediaStream,
  vol: number,
  onBlocked: () => void,
): void {
  const replay = () => {
    void playRemote(stream, vol).then((ok) => {
      if (!ok) onBlocked();
    });
  };
  track.addEventListener("unmute", () => {
    log("track unmute — replay remoto");
    replay();
  });
  if (!track.muted && track.readyState === "live") replay();
}

export interface RemoteAudioSnapshot {
  runtime: string;
  outputPath: string;
  unlocked: string;
  pendingStream: string;
  isStopping: string;
  connectedStreamId: string;
  lastPlayError: string;
  htmlAudio_paused: string;
  htmlAudio_volume: string;
  htmlAudio_readyState: string;
  audioCtx_state: string;
  gain: string;
  mediaSource_connected: string;
}

export function remoteAudioSnapshot(): RemoteAudioSnapshot {
  const dash = "—";
  return {
    runtime: isDesktopShell() ? RUNTIME_LABEL : "browser",
    outputPath,
    unlocked: String(unlocked),
    pendingStream: String(pendingStream !== null),
    isStopping: String(stopping),
    connectedStreamId: connectedStreamKey || dash,
    lastPlayError: lastPlayError || dash,
    htmlAudio_paused: audioEl ? String(audioEl.paused) : dash,
    htmlAudio_volume: audioEl ? String(audioEl.volume) : dash,
    htmlAudio_readyState: audioEl ? String(audioEl.readyState) : dash,
    audioCtx_state: audioCtx ? audioCtx.state : dash,
    gain: gainNode ? String(gainNode.gain.value) : dash,
    mediaSource_connected: mediaSource ? "sim" : "não",
  };
}
