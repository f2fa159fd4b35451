// What the dialer reads from the softphone engine's returned object.

export type RegisterState = "unregistered" | "registering" | "registered" | "failed";

export type CallState = "ringing_in" | "ringing_out" | "active" | "on_hold";

export interface ActiveCall {
  direction: "inbound" | "outbound";
  remoteNumber: string;
  remoteName: string;
  startedAt: Date;
  state: CallState;
}

export interface ConsultCall {
  remoteNumber: string;
  state: "ringing_out" | "active";
}

export interface DialerSoftphone {
  activeCall: ActiveCall | null;
  registerState: RegisterState | (string & {});
  consultCall: ConsultCall | null;
  pendingIncomingCall: ActiveCall | null;
  isMuted: boolean;
  isOnHold: boolean;
  sipError: string | null;
  audioNeedsUnlock: boolean;
  formattedDuration: string;
  outputVolume: number;
  inputVolume: number;
  primeAudioOutput: () => void;
  call: (number: string) => void;
  answer: () => Promise<void>;
  hangup: () => void;
  toggleMute: () => void;
  toggleHold: () => void;
  transfer: (target: string) => void;
  startAttendedTransfer: (target: string) => void;
  completeAttendedTransfer: () => void;
  cancelAttendedTransfer: () => void;
  acceptWaitingCall: () => void;
  rejectWaitingCall: () => void;
  sendDtmf: (tone: string) => void;
  retryAudioOutput: () => Promise<void>;
  setOutputVolume: (value: number) => void;
  setInputVolume: (value: number) => void;
}

export interface DialerSettings {
  attendedTransfer: boolean;
}
