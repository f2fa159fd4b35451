// Public face of the softphone engine.
export { useSoftphone, softphoneApi, type SoftphoneApi } from "./useSoftphone";
export { SoftphoneEngine } from "./engine";
export type { SipConfig, IceConfig, IceServerEntry } from "./iceConfig";
export type { ActiveCall, ConsultCall, RegisterState } from "./types";
export { DEFAULT_STUN_SERVER } from "./iceConfig";
export {
  addCallHistoryEntry,
  clearCallHistory,
  loadCallHistory,
  setMissedCallListener,
  HISTORY_UPDATED_EVENT,
  type CallHistoryEntry,
} from "./history";
export { incomingCallNotifier } from "./incomingCallNotifier";
export { previewRingtone, startRingtone, stopRingtone } from "./ringtone";
export {
  unlockAudioOutput,
  playRemote,
  retryRemoteAudioPlayback,
  stopRemoteAudio,
  setRemoteAudioVolume,
  replayOnUnmute,
  remoteAudioSnapshot,
  getCurrentPeerConnection,
  setCurrentPeerConnection,
} from "./remoteAudio";
export { describeTrack } from "./describeTrack";
