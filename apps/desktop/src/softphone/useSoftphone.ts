// `useSoftphone`: a thin React face over one `SoftphoneEngine`.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { formatDuration, SoftphoneEngine } from "./engine";
import type { SipConfig } from "./iceConfig";
import type { ActiveCall, ConsultCall, EngineState, RegisterState } from "./types";

export interface SoftphoneApi {
  registerState: RegisterState;
  activeCall: ActiveCall | null;
  pendingIncomingCall: ActiveCall | null;
  isMuted: boolean;
  isOnHold: boolean;
  sipError: string | null;
  audioNeedsUnlock: boolean;
  formattedDuration: string;
  outputVolume: number;
  inputVolume: number;
  setOutputVolume: (value: number) => void;
  setInputVolume: (value: number) => void;
  setCallWaitingEnabled: (on: boolean) => void;
  setAutoAnswerEnabled: (on: boolean) => void;
  setRingtoneType: (name: string) => void;
  primeAudioOutput: () => void;
  retryAudioOutput: () => Promise<void>;
  register: (config: SipConfig) => Promise<void>;
  unregister: () => void;
  answer: () => Promise<void>;
  call: (number: string) => void;
  hangup: () => void;
  toggleMute: () => void;
  toggleHold: () => void;
  transfer: (target: string) => void;
  attendedTransfer: (target: string) => void;
  startAttendedTransfer: (target: string) => void;
  completeAttendedTransfer: () => void;
  cancelAttendedTransfer: () => void;
  consultCall: ConsultCall | null;
  acceptWaitingCall: () => void;
  rejectWaitingCall: () => void;
  sendDtmf: (tone: string) => void;
}

export function softphoneApi(engine: SoftphoneEngine, s: EngineState): SoftphoneApi {
  return {
    registerState: s.registerState,
    activeCall: s.activeCall,
    pendingIncomingCall: s.pendingIncomingCall,
    isMuted: s.isMuted,
    isOnHold: s.isOnHold,
    sipError: s.sipError,
    audioNeedsUnlock: s.audioNeedsUnlock,
    formattedDuration: formatDuration(s.callSeconds),
    outputVolume: s.outputVolume,
    inputVolume: s.inputVolume,
    setOutputVolume: engine.setOutputVolume,
    setInputVolume: engine.setInputVolume,
    setCallWaitingEnabled: engine.setCallWaitingEnabled,
    setAutoAnswerEnabled: engine.setAutoAnswerEnabled,
    setRingtoneType: engine.setRingtoneType,
    primeAudioOutput: engine.primeAudioOutput,
    retryAudioOutput: engine.retryAudioOutput,
    register: engine.register,
    unregister: engine.unregister,
    answer: engine.answer,
    call: engine.call,
    hangup: engine.hangup,
    toggleMute: engine.toggleMute,
    toggleHold: engine.toggleHold,
    transfer: engine.transfer,
    attendedTransfer: engine.startAttendedTransfer,
    startAttendedTransfer: engine.startAttendedTransfer,
    completeAttendedTransfer: engine.completeAttendedTransfer,
    cancelAttendedTransfer: engine.cancelAttendedTransfer,
    consultCall: s.consultCall,
    acceptWaitingCall: engine.acceptWaitingCall,
    rejectWaitingCall: engine.rejectWaitingCall,
    sendDtmf: engine.sendDtmf,
  };
}

export function useSoftphone(): SoftphoneApi {
  const [engine] = useState(() => new SoftphoneEngine());
  useEffect(() => {
    engine.start();
    return () => engine.dispose();
  }, [engine]);
  const state = useSyncExternalStore(engine.subscribe, engine.getSnapshot);
  return useMemo(() => softphoneApi(engine, state), [engine, state]);
}
