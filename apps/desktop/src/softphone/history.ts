// The latest 100 calls in local storage, newest first.
import { logCallDebug } from "../lib/callDebug";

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

let missedCallListener: (() => void) | null = null;

export function setMissedCallListener(listener: (() => void) | null): void {
  missedCallListener = listener;
}

export function loadCallHistory(): CallHistoryEntry[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(HISTORY_KEY) ?? "[]");
    return Array.isArray(parsed) ? (parsed as CallHistoryEntry[]) : [];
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
    logCallDebug("sip", `histórico não gravado: ${err instanceof Error ? err.message : String(err)}`, "warn");
  }
  window.dispatchEvent(new CustomEvent(HISTORY_UPDATED_EVENT));
  if (entry.direction === "missed" && missedCallListener) missedCallListener();
}

export function clearCallHistory(): void {
  try {
    localStorage.removeItem(HISTORY_KEY);
  } catch {
    // Nothing stored that could be removed.
  }
}
