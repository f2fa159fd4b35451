// The three settings the call engine reads: auto-answer, call waiting and the ring tone. Only
// the settings' owner puts them into the engine, each time one of them changes.
import type { SoftphoneSettings } from "../softphone/settings";

export interface EngineSwitches {
  setAutoAnswerEnabled(on: boolean): void;
  setCallWaitingEnabled(on: boolean): void;
  setRingtoneType(name: string): void;
}

// `before` null: all three go in (the first settings of the page).
export function pushEngineSwitches(engine: EngineSwitches, before: SoftphoneSettings | null, after: SoftphoneSettings): void {
  if (!before || before.autoAnswer !== after.autoAnswer) engine.setAutoAnswerEnabled(after.autoAnswer);
  if (!before || before.callWaiting !== after.callWaiting) engine.setCallWaitingEnabled(after.callWaiting);
  if (!before || before.ringtone !== after.ringtone) engine.setRingtoneType(after.ringtone);
}
