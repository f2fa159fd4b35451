// What the dialer reads from the softphone engine's returned object.
import type { SoftphoneApi } from "../softphone/useSoftphone";

export type { ActiveCall, ConsultCall, RegisterState } from "../softphone/types";
export type CallState = import("../softphone/types").ActiveCall["state"];

export type DialerSoftphone = Pick<
  SoftphoneApi,
  | "activeCall"
  | "registerState"
  | "consultCall"
  | "pendingIncomingCall"
  | "isMuted"
  | "isOnHold"
  | "sipError"
  | "audioNeedsUnlock"
  | "formattedDuration"
  | "outputVolume"
  | "inputVolume"
  | "primeAudioOutput"
  | "call"
  | "answer"
  | "hangup"
  | "toggleMute"
  | "toggleHold"
  | "transfer"
  | "startAttendedTransfer"
  | "completeAttendedTransfer"
  | "cancelAttendedTransfer"
  | "acceptWaitingCall"
  | "rejectWaitingCall"
  | "sendDtmf"
  | "retryAudioOutput"
  | "setOutputVolume"
  | "setInputVolume"
>;

export interface DialerSettings {
  attendedTransfer: boolean;
}
