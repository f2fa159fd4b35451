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

// Every call the engine holds has exactly one role. Only the engine changes it.
//   shown         the call on screen (at most one)
//   waiting       offered during another call, not answered yet (at most one)
//   consultation  the leg to an attended transfer's target, tied to the call it transfers
//   background    established, displaced by the shown call, held; returns when the shown call ends
export type CallRole = "shown" | "waiting" | "consultation" | "background";

// What the engine tells subscribers about one call.
export interface CallInfo {
  id: string;
  role: CallRole;
  direction: ActiveCall["direction"];
  remoteNumber: string;
  remoteName: string;
  startedAt: Date;
  state: ActiveCall["state"];
  // Whether the far end ever answered (200 OK).
  answered: boolean;
}

export interface CallEnd {
  // "failed": never established or refused; "ended": BYE after it was up; "dropped": the library
  // could not end it and the engine let it go.
  kind: "failed" | "ended" | "dropped";
  cause: string | null;
  originator: "local" | "remote" | "system";
  // Seconds from the 200 OK to the end (holds included); 0 when never answered.
  seconds: number;
}

export type EngineEvent =
  | { type: "registration"; state: RegisterState; error: string | null }
  // `alerting`: it rings for the user's attention (not auto-answered, not refused at once).
  | { type: "call-added"; id: string; role: CallRole; call: CallInfo; alerting: boolean }
  | { type: "call-changed"; id: string; role: CallRole; call: CallInfo }
  | { type: "call-ended"; id: string; role: CallRole; call: CallInfo; end: CallEnd };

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
  readonly id?: string | null;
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
