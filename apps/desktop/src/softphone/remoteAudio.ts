// Plays the far end's voice: a hidden audio element first, the Web Audio graph when the
// element refuses. Streams that arrive before a user gesture wait for `unlock`.
// Each engine owns one output; nothing here is shared between engines.
import { isDesktopShell } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";

export type OutputPath = "none" | "html" | "webaudio";

// How a play ended: the stream plays; it waits for a user gesture (the autoplay policy refused
// it, or the output is not unlocked yet); or it could not play for another reason (no live
// track, a play cut short), which no gesture would mend.
export type PlayOutcome = "playing" | "blocked" | "failed";

const refusedByPolicy = (err: unknown) => (err as { name?: unknown } | null)?.name === "NotAllowedError";

const RUNTIME_LABEL = "Quorvane desktop (web view)";

const log = (message: string, level: "info" | "warn" | "error" = "info") => logCallDebug("audio", message, level);
const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function streamKey(stream: MediaStream): string {
  return stream
    .getAudioTracks()
    .map((t) => `${t.id}:${t.readyState}:${t.muted ? "true" : "false"}`)
    .join(",");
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

// Each delivery of a call's audio is a new stream object of the same tracks. Loading one
// into the element aborts the play still pending for the previous one, and the aborted play
// would fall back to Web Audio: the voice twice, and a source node the running context
// never lets go of (with its stream and track).
function holdsSameTracks(el: HTMLAudioElement, stream: MediaStream): boolean {
  const current = el.srcObject;
  return current === stream || (current instanceof MediaStream && streamKey(current) === streamKey(stream));
}

export class RemoteAudioOutput {
  private audioCtx: AudioContext | null = null;
  private gainNode: GainNode | null = null;
  private mediaSource: MediaStreamAudioSourceNode | null = null;
  private audioEl: HTMLAudioElement | null = null;
  private connectedStreamKey: string | null = null;
  private unlocked = false;
  private pendingStream: MediaStream | null = null;
  private volume = 0.85;
  private lastPlayError = "";
  private stopping = false;
  private outputPath: OutputPath = "none";
  // Suspended while nothing plays; the next resume must not trust a state that still reads "running".
  private parked = false;
  // The context has run once: the page may start it again without a new gesture.
  private hasRun = false;
  // Bumped by every stop: a play that was pending across a stop belongs to the stopped call.
  private epoch = 0;

  private getAudioContext(): AudioContext {
    if (!this.audioCtx) {
      const ctx = new AudioContext();
      this.audioCtx = ctx;
      this.gainNode = ctx.createGain();
      this.gainNode.gain.value = this.volume;
      this.gainNode.connect(ctx.destination);
      log(`AudioContext criado, sampleRate=${ctx.sampleRate}`);
    }
    return this.audioCtx;
  }

  private getAudioElement(): HTMLAudioElement {
    if (!this.audioEl) {
      const el = document.createElement("audio");
      el.autoplay = true;
      el.setAttribute("playsinline", "true");
      el.setAttribute("autoplay", "true");
      el.volume = this.volume;
      el.style.display = "none";
      document.body.appendChild(el);
      this.audioEl = el;
      log("HTMLAudio element criado");
    }
    return this.audioEl;
  }

  private async resumeContext(ctx: AudioContext): Promise<void> {
    if (ctx.state !== "suspended" && !this.parked) return;
    this.parked = false;
    await ctx.resume();
    if (ctx.state === "running") this.hasRun = true;
    log(`AudioContext resumed → ${ctx.state}`);
  }

  // A running context costs a core's percent and hundreds of wake-ups a second even in
  // silence, and holds the audio device: it is suspended whenever nothing plays through it.
  // The element does not need it to play.
  private parkIfIdle(): void {
    const ctx = this.audioCtx;
    if (!ctx || this.parked || ctx.state === "closed" || this.outputPath !== "none") return;
    if (this.audioEl && this.audioEl.srcObject) return;
    this.parked = true;
    log("AudioContext suspenso (sem áudio)");
    void ctx.suspend().catch(() => undefined);
  }

  private playPendingLater(): void {
    if (!this.pendingStream) return;
    const stream = this.pendingStream;
    this.pendingStream = null;
    void this.play(stream, this.volume);
  }

  unlock(): void {
    if (this.stopping) return;
    try {
      const ctx = this.getAudioContext();
      const el = this.getAudioElement();
      const playing = ctx.state === "running" && !this.parked && !el.paused;
      // Parked after it has run: the unlock holds, and the next play resumes it.
      const resting = this.parked && this.hasRun && this.outputPath === "none";
      if (this.unlocked && (playing || resting)) {
        log("unlock ignorado (já activo)");
        this.playPendingLater();
        return;
      }
      void this.resumeContext(ctx)
        .then(() => {
          if (ctx.state === "running") this.hasRun = true;
          // One silent sample straight to the speakers: what the autoplay policy counts as sound.
          const buffer = ctx.createBuffer(1, 1, 22050);
          const source = ctx.createBufferSource();
          source.buffer = buffer;
          source.connect(ctx.destination);
          source.addEventListener("ended", () => this.parkIfIdle(), { once: true });
          source.start(0);
        })
        .catch(() => undefined);
      try {
        void Promise.resolve(el.play()).catch(() => undefined);
      } catch {
        // The element's outcome does not matter here.
      }
      this.unlocked = true;
      this.lastPlayError = "";
      log(`unlock OK — ctx=${ctx.state}`);
      this.playPendingLater();
    } catch (err) {
      this.unlocked = true;
      this.lastPlayError = messageOf(err);
      log(`unlock excepção: ${this.lastPlayError}`, "error");
    }
  }

  private async playViaAudioElement(stream: MediaStream, vol: number, epoch: number): Promise<PlayOutcome> {
    if (this.stopping) return "failed";
    const tracks = stream.getAudioTracks();
    if (tracks.length === 0) {
      log("HTMLAudio: stream sem tracks de áudio", "warn");
      return "failed";
    }
    try {
      const el = this.getAudioElement();
      el.volume = vol;
      if (!holdsSameTracks(el, stream)) {
        el.srcObject = stream;
        log(`HTMLAudio srcObject → ${tracks.length} track(s)`);
      }
      await this.resumeContext(this.getAudioContext());
      if (epoch !== this.epoch) return "failed";
      await el.play();
      if (epoch !== this.epoch) return "failed";
      this.connectedStreamKey = streamKey(stream);
      this.outputPath = "html";
      this.lastPlayError = "";
      const states = stream
        .getAudioTracks()
        .map((t) => `${t.readyState}${t.muted ? ":muted" : ""}`)
        .join(",");
      log(`HTMLAudio play OK — paused=${el.paused} readyState=${el.readyState} tracks=${states}`);
      return "playing";
    } catch (err) {
      if (epoch !== this.epoch) return "failed";
      this.lastPlayError = messageOf(err);
      log(`HTMLAudio play falhou: ${this.lastPlayError}`, "warn");
      return refusedByPolicy(err) ? "blocked" : "failed";
    }
  }

  private playViaWebAudio(stream: MediaStream, vol: number): boolean {
    if (this.stopping) return false;
    try {
      const ctx = this.getAudioContext();
      void this.resumeContext(ctx).catch(() => undefined);
      if (this.mediaSource) {
        try {
          this.mediaSource.disconnect();
        } catch {
          // Already disconnected.
        }
        this.mediaSource = null;
      }
      const source = ctx.createMediaStreamSource(stream);
      if (!this.gainNode) {
        this.gainNode = ctx.createGain();
        this.gainNode.connect(ctx.destination);
      }
      this.gainNode.gain.value = vol;
      source.connect(this.gainNode);
      this.mediaSource = source;
      this.connectedStreamKey = streamKey(stream);
      this.outputPath = "webaudio";
      const tracks = stream.getAudioTracks();
      log(`WebAudio fallback — tracks=${tracks.length} ${tracks.map((t) => t.readyState).join(",")}`);
      this.lastPlayError = "";
      return true;
    } catch (err) {
      this.lastPlayError = messageOf(err);
      log(`WebAudio falhou: ${this.lastPlayError}`, "error");
      return false;
    }
  }

  async play(stream: MediaStream, vol: number): Promise<boolean> {
    return (await this.playStream(stream, vol)) === "playing";
  }

  async playStream(stream: MediaStream, vol: number): Promise<PlayOutcome> {
    if (this.stopping) {
      log("play ignorado (stop em curso)", "warn");
      return "failed";
    }
    this.volume = vol;
    const described = stream
      .getAudioTracks()
      .map((t) => `${t.id.slice(0, 6)}:${t.readyState}${t.muted ? ":muted" : ""}`)
      .join(" ");
    log(`playRemote tracks=[${described}] unlocked=${this.unlocked}`);
    if (!this.unlocked) {
      this.pendingStream = stream;
      log("stream em fila (aguarda unlock)", "warn");
      return "blocked";
    }
    const el = this.audioEl;
    if (streamKey(stream) === this.connectedStreamKey && this.outputPath === "html" && el && !el.paused) {
      el.volume = vol;
      log("HTMLAudio já a reproduzir o mesmo stream");
      return "playing";
    }
    const epoch = this.epoch;
    const viaElement = await this.playViaAudioElement(stream, vol, epoch);
    if (viaElement === "playing") return "playing";
    // A play the stop aborted must not come back through the fallback.
    if (epoch !== this.epoch) {
      log("play abandonado (stop durante o play)");
      return "failed";
    }
    if (this.playViaWebAudio(stream, vol)) return "playing";
    return viaElement;
  }

  async retry(): Promise<boolean> {
    if (this.stopping) return false;
    log("retryRemoteAudioPlayback");
    this.unlock();
    if (this.pendingStream) {
      const stream = this.pendingStream;
      this.pendingStream = null;
      return this.play(stream, this.volume);
    }
    if (this.audioEl && this.audioEl.srcObject instanceof MediaStream) {
      this.connectedStreamKey = null;
      return this.play(this.audioEl.srcObject, this.volume);
    }
    if (this.mediaSource && this.mediaSource.mediaStream) {
      this.connectedStreamKey = null;
      return this.play(this.mediaSource.mediaStream, this.volume);
    }
    log("retry: sem stream para reproduzir", "warn");
    return false;
  }

  stop(): void {
    if (this.stopping) return;
    this.stopping = true;
    this.epoch += 1;
    try {
      log("stopRemoteAudio");
      this.pendingStream = null;
      this.connectedStreamKey = null;
      this.outputPath = "none";
      if (this.audioEl) this.audioEl.srcObject = null;
      if (this.mediaSource) {
        try {
          this.mediaSource.disconnect();
        } catch {
          // Already disconnected.
        }
        this.mediaSource = null;
      }
      // Suspended, the context also lets go of the call's stream source nodes, which Chromium
      // keeps alive (with their streams and tracks) while it runs, connected or not.
      this.parkIfIdle();
    } finally {
      this.stopping = false;
    }
  }

  setVolume(vol: number): void {
    this.volume = vol;
    if (this.gainNode) this.gainNode.gain.value = vol;
    if (this.audioEl) this.audioEl.volume = vol;
  }

  snapshot(): RemoteAudioSnapshot {
    const dash = "—";
    const el = this.audioEl;
    return {
      runtime: isDesktopShell() ? RUNTIME_LABEL : "browser",
      outputPath: this.outputPath,
      unlocked: String(this.unlocked),
      pendingStream: String(this.pendingStream !== null),
      isStopping: String(this.stopping),
      connectedStreamId: this.connectedStreamKey || dash,
      lastPlayError: this.lastPlayError || dash,
      htmlAudio_paused: el ? String(el.paused) : dash,
      htmlAudio_volume: el ? String(el.volume) : dash,
      htmlAudio_readyState: el ? String(el.readyState) : dash,
      audioCtx_state: this.audioCtx ? this.audioCtx.state : dash,
      gain: this.gainNode ? String(this.gainNode.gain.value) : dash,
      mediaSource_connected: this.mediaSource ? "sim" : "não",
    };
  }

  // The element that plays the voice, for a probe that reads its stream.
  get element(): HTMLAudioElement | null {
    return this.audioEl;
  }
}
