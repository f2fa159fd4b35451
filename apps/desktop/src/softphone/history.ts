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

// Longest name or number kept from a stored entry: a longer name is cut, an entry with a longer
// number is no call this phone could make again.
export const HISTORY_TEXT_LIMIT = 1024;

export function loadCallHistory(): CallHistoryEntry[] {
  let parsed: unknown;
  try {
    // Only the newest entries are parsed: a long stored text (another build, a damaged
    // profile) must not stall the page.
    parsed = JSON.parse(leadingElements(localStorage.getItem(HISTORY_KEY) ?? "[]", HISTORY_LIMIT));
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const list: CallHistoryEntry[] = [];
  for (const raw of parsed.slice(0, HISTORY_LIMIT)) {
    const entry = storedEntry(raw);
    if (entry) list.push(entry);
  }
  if (list.length < Math.min(parsed.length, HISTORY_LIMIT)) {
    logCallDebug("sip", `histórico: ${Math.min(parsed.length, HISTORY_LIMIT) - list.length} registro(s) danificado(s) ignorado(s)`, "warn");
  }
  return list;
}

// A stored element as a call record, mended where a text was written as a number, or null when
// it lacks what a record needs (a screen showing it must not fail on it).
function storedEntry(raw: unknown): CallHistoryEntry | null {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const e = raw as Record<string, unknown>;
  const number = storedText(e.number);
  if (number !== null && number.length > HISTORY_TEXT_LIMIT) return null;
  if (number === null || typeof e.direction !== "string" || typeof e.timestamp !== "number" || !Number.isFinite(e.timestamp)) return null;
  const entry: CallHistoryEntry = {
    id: typeof e.id === "string" && e.id !== "" ? e.id : crypto.randomUUID(),
    number,
    // Another build may have written a direction this one does not know: the screen shows it plainly.
    direction: e.direction as CallHistoryEntry["direction"],
    duration: typeof e.duration === "number" && Number.isFinite(e.duration) && e.duration >= 0 ? e.duration : 0,
    timestamp: e.timestamp,
  };
  const name = storedText(e.name);
  if (name !== null && name !== "") entry.name = name.slice(0, HISTORY_TEXT_LIMIT);
  return entry;
}

function storedText(value: unknown): string | null {
  if (typeof value === "string") return value;
  return typeof value === "number" && Number.isFinite(value) ? String(value) : null;
}

// The text of a JSON array cut after its first `count` elements (closed again), so that only
// those are parsed; any other text is returned as it is, for the parser to judge.
export function leadingElements(text: string, count: number): string {
  const start = text.search(/\S/);
  if (start < 0 || text[start] !== "[") return text;
  let depth = 0;
  let elements = 0;
  let inString = false;
  for (let i = start + 1; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "{" || c === "[") depth++;
    else if (c === "}" || c === "]") {
      if (depth === 0) return text;
      depth--;
    } else if (c === "," && depth === 0 && ++elements === count) return `${text.slice(0, i)}]`;
  }
  return text;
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
