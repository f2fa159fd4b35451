// `useSoftphone`: a thin React face over the page's `SoftphoneEngine`, and selector hooks
// for components that read only part of its state.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { createSoftphoneEngine } from "./composition";
import { formatDuration, type SoftphoneEngine } from "./engine";
import type { SipConfig } from "./iceConfig";
import { useSoftphoneEngine } from "./SoftphoneProvider";
import type { EngineState } from "./types";

// The engine's state as the screens read it (the call's length already formatted), and its actions.
export interface SoftphoneApi extends Omit<EngineState, "callSeconds"> {
  formattedDuration: string;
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

// The provider's engine. Without a provider (a component tested on its own) the component
// owns an engine for as long as it is mounted.
export function useEngine(): SoftphoneEngine {
  const provided = useSoftphoneEngine();
  const [own] = useState(() => (provided ? null : createSoftphoneEngine()));
  useEffect(() => {
    if (!own) return;
    own.start();
    return () => own.dispose();
  }, [own]);
  return provided ?? own!;
}

// Re-renders only when the selected value changes (by `isEqual`, `Object.is` by default):
// a component reading the call's state is left alone by the timer's tick.
export function useSoftphoneSelector<T>(
  selector: (state: EngineState) => T,
  isEqual: (a: T, b: T) => boolean = Object.is,
): T {
  const engine = useEngine();
  const last = useRef<{ state: EngineState; value: T } | null>(null);
  const select = useCallback(() => {
    const state = engine.getState();
    const previous = last.current;
    if (previous && previous.state === state) return previous.value;
    const value = selector(state);
    if (previous && isEqual(previous.value, value)) {
      last.current = { state, value: previous.value };
      return previous.value;
    }
    last.current = { state, value };
    return value;
  }, [engine, selector, isEqual]);
  return useSyncExternalStore(engine.subscribe, select, select);
}

const selectSeconds = (s: EngineState) => s.callSeconds;

// The on-screen call time ("mm:ss"), for the one component that shows it.
export function useCallDuration(): string {
  return formatDuration(useSoftphoneSelector(selectSeconds));
}

const noSubscription = () => () => undefined;
const noSeconds = () => -1;

// The engine's call time when there is a page engine above; otherwise the given text (a
// screen driven by hand, as in its own tests).
export function useCallDurationOr(text: string): string {
  const engine = useSoftphoneEngine();
  const seconds = useSyncExternalStore(
    engine ? engine.subscribe : noSubscription,
    engine ? () => engine.state.callSeconds : noSeconds,
    engine ? () => engine.state.callSeconds : noSeconds,
  );
  return engine ? formatDuration(seconds) : text;
}

// `useSoftphone` without the clock: the same members, except that `formattedDuration` stays
// at the value of the last other change. For screens whose timer reads the engine itself.
export function useSoftphoneWithoutClock(): SoftphoneApi {
  const engine = useEngine();
  const state = useSoftphoneSelector(withoutClock, sameStateButClock);
  return useMemo(() => softphoneApi(engine, state), [engine, state]);
}

const withoutClock = (s: EngineState) => s;
const sameStateButClock = (a: EngineState, b: EngineState) =>
  (Object.keys(a) as Array<keyof EngineState>).every((key) => key === "callSeconds" || a[key] === b[key]);

export function useSoftphone(): SoftphoneApi {
  const engine = useEngine();
  const state = useSyncExternalStore(engine.subscribe, engine.getState, engine.getState);
  return useMemo(() => softphoneApi(engine, state), [engine, state]);
}
