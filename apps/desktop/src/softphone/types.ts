// Records the engine publishes, and the narrow JsSIP shapes it relies on.
export type RegisterState = "unregistered" | "registering" | "registered" | "failed";

export interface ActiveCall {
  direction: "inbound" | "outbound";
  remoteNumber: string;
  remoteName: string;
  startedAt: Date;
  state: "ringing_in" | "ringing_out" | "active" | "on_hold";
}

export interface ConsultCall {
  remoteNumber: string;
  state: "ringing_out" | "active";
}

export interface EngineState {
  registerState: RegisterState;
  activeCall: ActiveCall | null;
  pendingIncomingCall: ActiveCall | null;
  isMuted: boolean;
  isOnHold: boolean;
  sipError: string | null;
  audioNeedsUnlock: boolean;
  callSeconds: number;
  outputVolume: number;
  inputVolume: number;
  consultCall: ConsultCall | null;
}

export interface SipRequestLike {
  getHeader(name: string): string | undefined;
}

// The subset of JsSIP's RTCSession the engine uses.
export interface CallSession {
  readonly direction: "incoming" | "outgoing";
  readonly status: number;
  readonly connection: RTCPeerConnection | null | undefined;
  readonly remote_identity?: { display_name?: string; uri?: { user?: string; toString(): string } | null } | null;
  on(event: string, listener: (...args: any[]) => void): unknown;
  isEnded(): boolean;
  isEstablished(): boolean;
  answer(options?: unknown): void;
  terminate(options?: unknown): void;
  mute(options?: { audio?: boolean }): void;
  unmute(options?: { audio?: boolean }): void;
  hold(options?: unknown, done?: () => void): boolean;
  unhold(options?: unknown, done?: () => void): boolean;
  isOnHold?(): { local: boolean; remote: boolean };
  isMuted?(): { audio?: boolean };
  sendDTMF(tones: string, options?: unknown): void;
  refer(target: string, options?: unknown): unknown;
}

export interface UserAgentLike {
  on(event: string, listener: (...args: any[]) => void): unknown;
  start(): void;
  stop(): void;
  call(target: string, options?: unknown): CallSession;
}
