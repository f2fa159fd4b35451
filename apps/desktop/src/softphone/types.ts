// Records the engine publishes, the narrow JsSIP shapes it relies on, and the engine's face
// towards its call modules.
import type { CallAudio } from "./callMedia";
import type { IceConfig } from "./iceConfig";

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
  // Seconds since the call last became active, as its timer shows them; 0 when it ends on
  // hold or was never answered.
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

// What the engine keeps per call. Its role changes only through the engine's transitions.
export interface CallRecord {
  readonly id: string;
  readonly session: CallSession;
  readonly role: CallRole;
  direction: ActiveCall["direction"];
  number: string;
  name: string;
  startedAt: Date;
  // Shown as `activeCall.state` while the call is on screen.
  state: ActiveCall["state"];
  // Wall-clock time of the 200 OK.
  establishedAt: number | null;
  // Wall-clock time its timer last started from 00:00; null while it does not talk (ringing,
  // on hold). A call displaced without a hold keeps counting off screen.
  activeSince: number | null;
  // The engine ended it to make way for another call: its failure is not an error to show.
  endedByUser: boolean;
  // Shown instead of the library's cause when the engine gave the call up for a reason of its own.
  failureText: string | null;
  wantHeld: boolean;
  reoffering: boolean;
  // The user muted its microphone.
  muted: boolean;
  // An answer is under way: a second one would be refused by the library.
  answering: boolean;
  // A consultation leg: the call it would transfer, its target and its progress.
  parentId: string | null;
  consultTarget: string;
  consultState: ConsultCall["state"];
  // Set while the REFER with Replaces is outstanding or accepted.
  completing: boolean;
}

// The engine as the call and transfer modules see it: what they may read, the transitions
// that change a call's role or the published state, and the two calls that cross between
// those modules (the engine routes them, so neither imports the other's entry points).
export interface CallHost {
  readonly state: EngineState;
  readonly ua: UserAgentLike | null;
  readonly realm: string;
  readonly ice: IceConfig;
  readonly callWaitingEnabled: boolean;
  readonly autoAnswerEnabled: boolean;
  readonly ringtoneType: string;
  readonly latestInputVolume: number;
  readonly currentSession: CallSession | null;
  readonly deps: { probeMicrophone(): Promise<string | null> };
  readonly audio: CallAudio;
  readonly output: { stop(): void };
  readonly ringtone: { start(type: string): void; stop(): void };

  // Readers of the registry.
  get(id: string): CallRecord | undefined;
  shown(): CallRecord | undefined;
  waiting(): CallRecord | undefined;
  consultationOf(parent: CallRecord): CallRecord | undefined;
  background(): CallRecord[];

  // Transitions.
  admitCall(
    session: CallSession,
    role: "shown" | "waiting" | "consultation",
    fields: { direction: ActiveCall["direction"]; number: string; name: string; parentId?: string; alerting?: boolean },
  ): CallRecord;
  moveToBackground(record: CallRecord): void;
  acceptWaiting(record: CallRecord, party: { number: string; name: string }): void;
  patchCall(record: CallRecord, patch: Partial<Pick<CallRecord, "state" | "muted" | "consultState">>): void;
  removeCall(record: CallRecord, end: CallEnd): boolean;
  // The engine lets a call go that the library could not end (or that ended unseen); false when
  // it was no longer held.
  drop(record: CallRecord): boolean;
  announceRefused(session: CallSession, number: string, name: string): void;
  restoreBackground(): CallRecord | undefined;

  // What the user sees: the error line (null clears it), the speaker, the microphone level.
  reportError(text: string | null): void;
  silenceOutput(): void;
  primeAudioOutput(): void;
  setInputVolume(level: number): void;
  // The call an incoming call displaced, while the user still hears it (that call not answered yet).
  stillHeard(): CallRecord | undefined;
  // The seconds a call ending now has talked since it last became active, as its timer shows them.
  talkSeconds(record: CallRecord): number;

  // Crossing between the call and transfer modules.
  offerWaitingCall(session: CallSession, number: string, name: string): void;
  hangupConsultation(consult: CallRecord): void;
}
