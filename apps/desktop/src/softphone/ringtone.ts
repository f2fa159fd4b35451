// Ring tones synthesised with two summed sine oscillators per burst; no sound files.
export interface RingtonePattern {
  frequencies: [number, number];
  bursts: Array<{ offset: number; length: number }>;
  gain: number;
  intervalMs: number;
}

export const ringtonePatterns: Record<"default" | "classic" | "soft", RingtonePattern> = {
  default: {
    frequencies: [440, 480],
    bursts: [
      { offset: 0, length: 0.4 },
      { offset: 0.5, length: 0.4 },
    ],
    gain: 0.28,
    intervalMs: 3000,
  },
  classic: { frequencies: [392, 440], bursts: [{ offset: 0, length: 1 }], gain: 0.32, intervalMs: 3500 },
  soft: {
    frequencies: [330, 370],
    bursts: [
      { offset: 0, length: 0.28 },
      { offset: 0.38, length: 0.28 },
      { offset: 0.76, length: 0.28 },
    ],
    gain: 0.22,
    intervalMs: 3200,
  },
};

const RAMP_S = 0.02;

export function chooseRingtonePattern(name: string | undefined): RingtonePattern {
  return Object.prototype.hasOwnProperty.call(ringtonePatterns, name ?? "")
    ? ringtonePatterns[name as keyof typeof ringtonePatterns]
    : ringtonePatterns.default;
}

// Returns one of the burst's oscillators, whose "ended" marks the burst's end.
export function playToneBurst(
  ctx: BaseAudioContext,
  f1: number,
  f2: number,
  length: number,
  start: number,
  peak = 0.28,
): OscillatorNode {
  const a = ctx.createOscillator();
  const b = ctx.createOscillator();
  const gain = ctx.createGain();
  a.type = "sine";
  b.type = "sine";
  a.frequency.value = f1;
  b.frequency.value = f2;
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(peak, start + RAMP_S);
  gain.gain.setValueAtTime(peak, start + length - RAMP_S);
  gain.gain.linearRampToValueAtTime(0, start + length);
  a.connect(gain);
  b.connect(gain);
  gain.connect(ctx.destination);
  a.start(start);
  b.start(start);
  a.stop(start + length);
  b.stop(start + length);
  return a;
}

// Plays one cycle; returns an oscillator of the burst that ends last.
function playPattern(ctx: BaseAudioContext, pattern: RingtonePattern): OscillatorNode | null {
  const t = ctx.currentTime;
  let last: OscillatorNode | null = null;
  let lastEnd = -Infinity;
  for (const burst of pattern.bursts) {
    const osc = playToneBurst(ctx, pattern.frequencies[0], pattern.frequencies[1], burst.length, t + burst.offset, pattern.gain);
    if (burst.offset + burst.length > lastEnd) {
      lastEnd = burst.offset + burst.length;
      last = osc;
    }
  }
  return last;
}

// Bound on the wait for the frame that shows the incoming call, should the page draw none.
const FRAME_WAIT_MS = 100;

// A task of its own at once. A hidden page (the window in the tray) draws no frame and its
// timers are held back to whole seconds; a message is not.
function nextTask(fn: () => void): void {
  if (typeof MessageChannel !== "function") {
    setTimeout(fn, 0);
    return;
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(null);
}

// Runs `fn` in a task of its own once the page has drawn what the current task changed, or
// at once in a page that draws nothing. Returns a cancel.
function afterNextFrame(fn: () => void): () => void {
  let done = false;
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    done = true;
    if (timer !== null) clearTimeout(timer);
    if (frame !== null) cancelAnimationFrame(frame);
  };
  const run = () => {
    if (done) return;
    cancel();
    fn();
  };
  const drawing = typeof requestAnimationFrame === "function" && typeof document !== "undefined" && document.visibilityState === "visible";
  if (!drawing) {
    nextTask(run);
    return cancel;
  }
  frame = requestAnimationFrame(() => {
    frame = null;
    setTimeout(run, 0);
  });
  timer = setTimeout(run, FRAME_WAIT_MS);
  return cancel;
}

// The rings of one page, built at its root: a preview silences every ring that is wanted now,
// whoever owns it (a waiting call's ring included).
export class PageRings {
  private readonly sounding = new Set<Ringtone>();
  private previewRing: Ringtone | null = null;

  // A ring for one owner (the engine's calls).
  ring(): Ringtone {
    return new Ringtone(this.sounding);
  }

  preview(name: string = "default"): void {
    for (const ring of [...this.sounding]) ring.stop();
    (this.previewRing ??= this.ring()).preview(name);
  }
}

// One ring per owner (the engine's calls, the settings preview).
export class Ringtone {
  private ctx: AudioContext | null = null;
  private repeatTimer: ReturnType<typeof setInterval> | null = null;
  private ringing = false;
  // Each start and stop takes a new number, so only the latest start may arm the repeat timer.
  private generation = 0;
  private cancelBegin: (() => void) | null = null;

  // The rings of its page that are wanted now.
  constructor(private readonly sounding: Set<Ringtone>) {}

  private async context(): Promise<AudioContext | null> {
    try {
      if (!this.ctx || this.ctx.state === "closed") this.ctx = new AudioContext();
      const ctx = this.ctx;
      if (ctx.state === "suspended") await ctx.resume();
      return this.ctx;
    } catch {
      return null;
    }
  }

  private clearRepeatTimer(): void {
    if (this.repeatTimer !== null) clearInterval(this.repeatTimer);
    this.repeatTimer = null;
  }

  private clearBegin(): void {
    this.cancelBegin?.();
    this.cancelBegin = null;
  }

  get isRinging(): boolean {
    return this.ringing;
  }

  // Called from the library's incoming-call handler: building the audio context can hold the
  // page for over 100 ms while the audio service starts again, so it waits until the handler
  // has returned (and the 180 Ringing has gone out) and the call's screen has been drawn.
  start(name: string = "default"): void {
    if (this.ringing) return;
    this.ringing = true;
    this.sounding.add(this);
    const mine = ++this.generation;
    this.clearBegin();
    this.cancelBegin = afterNextFrame(() => {
      this.cancelBegin = null;
      if (!this.ringing || mine !== this.generation) return;
      void this.context().then((ctx) => {
        if (!ctx || !this.ringing || mine !== this.generation) return;
        const pattern = chooseRingtonePattern(name);
        playPattern(ctx, pattern);
        this.clearRepeatTimer();
        this.repeatTimer = setInterval(() => {
          if (this.ctx && this.ringing) playPattern(this.ctx, pattern);
        }, pattern.intervalMs);
      });
    });
  }

  preview(name: string = "default"): void {
    this.stop();
    const mine = this.generation;
    void this.context().then((ctx) => {
      if (!ctx) return;
      try {
        const last = playPattern(ctx, chooseRingtonePattern(name));
        // Once the cycle has sounded the context is suspended, not left running in silence;
        // the next start or preview resumes it.
        last?.addEventListener("ended", () => {
          if (mine === this.generation && this.ctx === ctx && ctx.state === "running") void ctx.suspend().catch(() => undefined);
        });
      } catch {
        // A context closed meanwhile by a stop plays nothing.
      }
    });
  }

  stop(): void {
    this.ringing = false;
    this.sounding.delete(this);
    this.generation += 1;
    this.clearBegin();
    this.clearRepeatTimer();
    const ctx = this.ctx;
    if (ctx && ctx.state !== "closed") {
      try {
        void ctx.close().catch(() => undefined);
      } catch {
        // Closing twice is harmless.
      }
    }
    this.ctx = null;
  }
}
