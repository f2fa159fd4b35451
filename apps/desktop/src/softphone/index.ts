// Public face of the softphone engine.
export {
  useSoftphone,
  useEngine,
  useSoftphoneSelector,
  useCallDuration,
  useSoftphoneWithoutClock,
  softphoneApi,
  type SoftphoneApi,
} from "./useSoftphone";
export { SoftphoneProvider, useSoftphoneEngine } from "./SoftphoneProvider";
export { SoftphoneEngine } from "./engine";
export { createSoftphoneEngine } from "./composition";
export type { SipConfig, IceConfig, IceServerEntry } from "./iceConfig";
export type { ActiveCall, CallEnd, CallInfo, CallRole, ConsultCall, EngineEvent, EngineState, RegisterState } from "./types";
export { DEFAULT_STUN_SERVER } from "./iceConfig";
export {
  addCallHistoryEntry,
  clearCallHistory,
  loadCallHistory,
  setMissedCallListener,
  subscribeMissedCalls,
  HISTORY_UPDATED_EVENT,
  type CallHistoryEntry,
} from "./history";
export { incomingCallNotifier } from "./incomingCallNotifier";
export { previewRingtone, startRingtone, stopRingtone } from "./ringtone";
export type { RemoteAudioSnapshot } from "./remoteAudio";
export { describeTrack } from "./describeTrack";
