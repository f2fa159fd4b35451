// The softphone engine: plain state over one JsSIP user agent, published to `useSoftphone`.
import { listenEvent } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import {
  DEFAULT_INPUT_VOLUME,
  DEFAULT_OUTPUT_VOLUME,
  INPUT_VOLUME_KEY,
  MICROPHONE_GATE,
  OUTPUT_VOLUME_KEY,
  applyMicrophoneGate,
  clampVolume,
  readStoredVolume,
  storeVolume,
} from "./callMedia";
import * as calls from "./callControl";
import { defaultIceConfig, iceConfigFromSipConfig, type IceConfig, type SipConfig } from "./iceConfig";
import { probeMicrophone } from "./microphone";
import { retryRemoteAudioPlayback, setRemoteAudioVolume, stopRemoteAudio, unlockAudioOutput } from "./remoteAudio";
import { stopRingtone } from "./ringtone";
import * as transfers from "./transfers";
import type { CallSession, EngineState, UserAgentLike } from "./types";
import { buildUserAgentOptions, createJsSipUserAgent, type UserAgentOptions } from "./userAgent";

export interface EngineDeps {
  createUserAgent(address: string, options: UserAgentOptions): UserAgentLike;
  probeMicrophone(): Promise<string | null>;
}

const defaultDeps: EngineDeps = { createUserAgent: createJsSipUserAgent, probeMicrophone };

export const AUDIO_STILL_BLOCKED_TEXT =
  "Áudio ainda bloqueado. Clique em «Activar áudio» ou verifique altifalantes no Windows.";

export function registrationFailureText(cause: string | undefined): string {
  const text = `Falha no registro SIP: ${cause || "desconhecido"}`;
  return cause === "Not Found" || cause === "Not found" ? `${text} (verifique ramal e servidor SIP)` : text;
}

export function formatDuration(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

export class SoftphoneEngine {
  readonly deps: EngineDeps;
  state: EngineState;

  ua: UserAgentLike | null = null;
  realm = "";
  ice: IceConfig = defaultIceConfig();
  callWaitingEnabled = true;
  autoAnswerEnabled = false;
  ringtoneType = "default";

  currentSession: CallSession | null = null;
  // Established calls displaced by the shown one, most recent last; each returns when the shown call ends.
  backgroundSessions: CallSession[] = [];
  callRecords = new Map<CallSession, calls.CallRecord>();
  waitingSession: CallSession | null = null;
  consultSession: CallSession | null = null;
  transferCompleting = false;

  latestOutputVolume: number;
  latestInputVolume: number;

  // Bumped by every register, unregister and disposal: an older register that resumes
  // after its microphone probe sees it has been overtaken and creates no agent.
  private registerGeneration = 0;
  private listeners = new Set<() => void>();
  private callTimer: ReturnType<typeof setInterval> | null = null;
  private releaseHangupRequest: (() => void) | null = null;
  private started = false;

  constructor(deps: Partial<EngineDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
    const outputVolume = readStoredVolume(OUTPUT_VOLUME_KEY, DEFAULT_OUTPUT_VOLUME);
    const inputVolume = readStoredVolume(INPUT_VOLUME_KEY, DEFAULT_INPUT_VOLUME);
    this.latestOutputVolume = outputVolume;
    this.latestInputVolume = inputVolume;
    this.state = {
      registerState: "unregistered",
      activeCall: null,
      pendingIncomingCall: null,
      isMuted: false,
      isOnHold: false,
      sipError: null,
      audioNeedsUnlock: false,
      callSeconds: 0,
      outputVolume,
      inputVolume,
      consultCall: null,
    };
  }

  // --- store -------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): EngineState => this.state;

  set(patch: Partial<EngineState>): void {
    this.state = { ...this.state, ...patch };
    this.syncCallTimer();
    for (const listener of Array.from(this.listeners)) listener();
  }

  private syncCallTimer(): void {
    const active = this.state.activeCall?.state === "active";
    if (active && this.callTimer === null) {
      this.callTimer = setInterval(() => this.set({ callSeconds: this.state.callSeconds + 1 }), 1000);
    } else if (!active && this.callTimer !== null) {
      clearInterval(this.callTimer);
      this.callTimer = null;
      if (this.state.callSeconds !== 0) this.state = { ...this.state, callSeconds: 0 };
    }
  }

  // --- life --------------------------------------------------------------

  start(): void {
    if (this.started) return;
    this.started = true;
    setRemoteAudioVolume(this.latestOutputVolume);
    if (this.currentSession) applyMicrophoneGate(this.currentSession, this.latestInputVolume);
    let live = true;
    this.releaseHangupRequest = () => {
      live = false;
    };
    listenEvent("attendance:hangup_requested", () => calls.onHangupRequested(this))
      .then((release) => {
        if (live) this.releaseHangupRequest = release;
        else release();
      })
      .catch(() => undefined);
  }

  dispose(): void {
    this.started = false;
    this.registerGeneration += 1;
    this.releaseHangupRequest?.();
    this.releaseHangupRequest = null;
    this.stopAgent();
    stopRingtone();
    stopRemoteAudio();
    if (this.callTimer !== null) clearInterval(this.callTimer);
    this.callTimer = null;
  }

  // --- registration ------------------------------------------------------

  private stopAgent(): void {
    const ua = this.ua;
    if (!ua) return;
    this.ua = null;
    try {
      ua.stop();
    } catch (err) {
      logCallDebug("sip", `stop falhou: ${err instanceof Error ? err.message : String(err)}`, "warn");
    }
  }

  register = async (config: SipConfig): Promise<void> => {
    const generation = ++this.registerGeneration;
    this.stopAgent();
    this.set({ registerState: "registering", sipError: null });
    this.ice = iceConfigFromSipConfig(config);
    this.realm = config.sipRealm;
    const micError = await this.deps.probeMicrophone();
    if (generation !== this.registerGeneration) return;
    if (micError) {
      this.set({ registerState: "failed", sipError: micError });
      return;
    }
    this.connect(config, config.wsServer, false);
  };

  private connect(config: SipConfig, address: string, isFallback: boolean): void {
    logCallDebug(
      "sip",
      `register ws=${address}${isFallback ? " (fallback)" : ""} user=${config.sipUser} realm=${config.sipRealm}`,
    );
    const ua = this.deps.createUserAgent(address, buildUserAgentOptions(config));
    // A stopped agent may still report (its un-REGISTER, a late failure): only the engine's own agent counts.
    const current = () => this.ua === ua;
    ua.on("registered", () => {
      if (!current()) return;
      logCallDebug("sip", "registered");
      this.set({ registerState: "registered", sipError: null });
    });
    ua.on("unregistered", () => {
      if (!current()) return;
      logCallDebug("sip", "unregistered");
      this.set({ registerState: "unregistered" });
    });
    ua.on("registrationFailed", (event: { cause?: string }) => {
      if (!current()) return;
      logCallDebug("sip", `registrationFailed: ${event?.cause || "?"}`, "error");
      const fallback = config.wsServerFallback ?? "";
      if (!isFallback && fallback !== "" && fallback !== config.wsServer) {
        this.stopAgent();
        this.connect(config, fallback, true);
        return;
      }
      this.set({ registerState: "failed", sipError: registrationFailureText(event?.cause) });
    });
    ua.on("newRTCSession", (event: { originator: string; session: CallSession; request: unknown }) => {
      if (!current() || event.originator !== "remote") return;
      calls.handleIncomingSession(this, event.session, event.request as calls.IncomingRequestLike);
    });
    this.ua = ua;
    ua.start();
  }

  unregister = (): void => {
    this.registerGeneration += 1;
    this.stopAgent();
    this.set({ registerState: "unregistered", activeCall: null });
  };

  // --- flags -------------------------------------------------------------

  setCallWaitingEnabled = (on: boolean): void => {
    this.callWaitingEnabled = on;
  };

  setAutoAnswerEnabled = (on: boolean): void => {
    this.autoAnswerEnabled = on;
  };

  setRingtoneType = (name: string): void => {
    this.ringtoneType = name;
  };

  // --- media -------------------------------------------------------------

  setOutputVolume = (value: number): void => {
    const volume = clampVolume(value);
    storeVolume(OUTPUT_VOLUME_KEY, volume);
    this.latestOutputVolume = volume;
    setRemoteAudioVolume(volume);
    this.set({ outputVolume: volume });
  };

  setInputVolume = (value: number): void => {
    const level = clampVolume(value);
    storeVolume(INPUT_VOLUME_KEY, level);
    this.latestInputVolume = level;
    const session = this.currentSession;
    if (session) applyMicrophoneGate(session, level);
    const patch: Partial<EngineState> = { inputVolume: level };
    if (level <= MICROPHONE_GATE) {
      patch.isMuted = true;
    } else if (this.state.isMuted) {
      if (session) {
        try {
          session.unmute({ audio: true });
        } catch {
          // A session that cannot unmute keeps its tracks as the gate left them.
        }
      }
      patch.isMuted = false;
    }
    this.set(patch);
  };

  onRemoteAudioBlocked = (): void => {
    this.set({ audioNeedsUnlock: true });
    logCallDebug("audio", "UI: audioNeedsUnlock=true", "warn");
  };

  primeAudioOutput = (): void => {
    unlockAudioOutput();
    if (this.state.audioNeedsUnlock) this.set({ audioNeedsUnlock: false });
  };

  retryAudioOutput = async (): Promise<void> => {
    logCallDebug("audio", "retryAudioOutput (utilizador)");
    this.primeAudioOutput();
    const ok = await retryRemoteAudioPlayback();
    logCallDebug("audio", `retry resultado=${ok}`);
    if (ok) this.set({ audioNeedsUnlock: false, sipError: null });
    else this.set({ audioNeedsUnlock: true, sipError: AUDIO_STILL_BLOCKED_TEXT });
  };

  // --- calls and transfers (their own modules) ----------------------------

  answer = (): Promise<void> => calls.answer(this);
  call = (number: string): void => calls.call(this, number);
  hangup = (): void => calls.hangup(this);
  toggleMute = (): void => calls.toggleMute(this);
  toggleHold = (): void => calls.toggleHold(this);
  sendDtmf = (tone: string): void => calls.sendDtmf(this, tone);
  transfer = (target: string): void => transfers.transfer(this, target);
  startAttendedTransfer = (target: string): void => transfers.startAttendedTransfer(this, target);
  completeAttendedTransfer = (): void => transfers.completeAttendedTransfer(this);
  cancelAttendedTransfer = (): void => transfers.cancelAttendedTransfer(this);
  acceptWaitingCall = (): void => transfers.acceptWaitingCall(this);
  rejectWaitingCall = (): void => transfers.rejectWaitingCall(this);
}
