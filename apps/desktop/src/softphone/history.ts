// The latest 100 calls in local storage, newest first, and the page's store of them.
import { Store } from "../lib/store";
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

// Writes the entry and tells the page's window (other readers of the key listen there).
export function addCallHistoryEntry(entry: Omit<CallHistoryEntry, "id">): void {
  const list = [{ ...entry, id: crypto.randomUUID() }, ...loadCallHistory()].slice(0, HISTORY_LIMIT);
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(list));
  } catch (err) {
    // Storage full or unavailable: the call still ends normally and still counts as missed.
    logCallDebug("sip", `histórico não gravado: ${errorText(err)}`, "warn");
  }
  window.dispatchEvent(new CustomEvent(HISTORY_UPDATED_EVENT));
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

export function clearCallHistory(): void {
  try {
    localStorage.removeItem(HISTORY_KEY);
  } catch {
    // Nothing stored that could be removed.
  }
}

export interface CallHistoryState {
  // As last read from storage: the history screen reads it again when it opens.
  entries: CallHistoryEntry[];
  // Calls missed since the history was last looked at.
  missed: number;
}

// The page's call history: it records the engine's ended calls and is what the screens read.
// One per page, built at its root.
export class CallHistoryStore extends Store<CallHistoryState> {
  constructor() {
    super({ entries: [], missed: 0 });
  }
  private adding = false;

  private set(patch: Partial<CallHistoryState>): void {
    this.current = { ...this.current, ...patch };
    this.notify();
  }

  reload = (): void => this.set({ entries: loadCallHistory() });

  add(entry: Omit<CallHistoryEntry, "id">): void {
    this.adding = true;
    try {
      addCallHistoryEntry(entry);
    } finally {
      this.adding = false;
    }
    this.set({ entries: loadCallHistory(), missed: this.current.missed + (entry.direction === "missed" ? 1 : 0) });
  }

  clear = (): void => {
    clearCallHistory();
    this.set({ entries: [] });
  };

  clearMissed = (): void => {
    if (this.current.missed !== 0) this.set({ missed: 0 });
  };

  // Another writer of the stored history tells of its entries through the window's event; this
  // store's own additions are already read.
  listenForOtherWriters = (): (() => void) => {
    const reload = () => {
      if (!this.adding) this.reload();
    };
    window.addEventListener(HISTORY_UPDATED_EVENT, reload);
    return () => window.removeEventListener(HISTORY_UPDATED_EVENT, reload);
  };

  // Records an engine's ended calls. Returns the unsubscribe.
  follow = (engine: { on(listener: (event: EngineEvent) => void): () => void }): (() => void) =>
    engine.on((event) => {
      if (event.type !== "call-ended") return;
      const entry = historyEntryForEnd(event);
      if (!entry) return;
      try {
        this.add(entry);
      } catch (err) {
        // A history entry must never stop the end of a call from being handled.
        logCallDebug("sip", `histórico não gravado: ${errorText(err)}`, "warn");
      }
    });
}
