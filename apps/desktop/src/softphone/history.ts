// The latest 100 calls in local storage, newest first.
import { logCallDebug } from "../lib/callDebug";
import { errorText } from "../lib/errorText";
import type { EngineEvent } from "./types";

export interface CallHistoryEntry {
  id: string;
  number: string;
  name?: string;
  direction: "inbound" | "outbound" | "missed";
  duration: number;
  timestamp: number;
}

export const HISTORY_KEY = "quorvane_call_history";
export const HISTORY_UPDATED_EVENT = "quorvane:history-updated";
export const HISTORY_LIMIT = 100;

// The application's own listener: one, replaced by each call.
let missedCallListener: (() => void) | null = null;

export function setMissedCallListener(listener: (() => void) | null): void {
  missedCallListener = listener;
}

export function loadCallHistory(): CallHistoryEntry[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(HISTORY_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    // Whatever wrote the key last, an element that is not a record is no call.
    return parsed.filter((e): e is CallHistoryEntry => !!e && typeof e === "object" && !Array.isArray(e));
  } catch {
    return [];
  }
}

export function addCallHistoryEntry(entry: Omit<CallHistoryEntry, "id">): void {
  const list = [{ ...entry, id: crypto.randomUUID() }, ...loadCallHistory()].slice(0, HISTORY_LIMIT);
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(list));
  } catch (err) {
    // Storage full or unavailable: the call still ends normally and still counts as missed.
    logCallDebug("sip", `histórico não gravado: ${errorText(err)}`, "warn");
  }
  window.dispatchEvent(new CustomEvent(HISTORY_UPDATED_EVENT));
  if (entry.direction !== "missed") return;
  missedCallListener?.();
}

// What a finished call leaves in the history: an inbound call never answered is missed;
// one that was up is recorded with its duration; consultations and calls the engine let go
// without an end from the library leave nothing.
export function historyEntryForEnd(event: Extract<EngineEvent, { type: "call-ended" }>): Omit<CallHistoryEntry, "id"> | null {
  const { call, end, role } = event;
  if (role === "consultation" || end.kind === "dropped") return null;
  const neverAccepted = call.direction === "inbound" && !call.answered;
  let direction: CallHistoryEntry["direction"];
  if (end.kind === "failed") {
    if (!neverAccepted) return null;
    direction = "missed";
  } else {
    if (neverAccepted) return null;
    direction = call.direction;
  }
  const entry: Omit<CallHistoryEntry, "id"> = {
    number: call.remoteNumber,
    direction,
    duration: direction === "missed" ? 0 : end.seconds,
    timestamp: Date.now(),
  };
  if (call.remoteName !== call.remoteNumber) entry.name = call.remoteName;
  return entry;
}

// The history follows an engine's calls. Returns the unsubscribe.
export function recordCallHistory(engine: { on(listener: (event: EngineEvent) => void): () => void }): () => void {
  return engine.on((event) => {
    if (event.type !== "call-ended") return;
    const entry = historyEntryForEnd(event);
    if (!entry) return;
    try {
      addCallHistoryEntry(entry);
    } catch (err) {
      // A history entry must never stop the end of a call from being handled.
      logCallDebug("sip", `histórico não gravado: ${errorText(err)}`, "warn");
    }
  });
}

export function clearCallHistory(): void {
  try {
    localStorage.removeItem(HISTORY_KEY);
  } catch {
    // Nothing stored that could be removed.
  }
}
