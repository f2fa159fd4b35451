// Busy-lamp presence over the PBX's "/blf" realtime namespace: a plain client (the socket and
// its events) and a store (the list, the connection mark, the last sync).
import { Store } from "../lib/store";
import { openChannel } from "./socket";

export type BlfStatus = "available" | "busy" | "ringing" | "dnd" | "offline";

export interface BlfEntry {
  extension: string;
  name: string;
  status: BlfStatus | (string & {});
  // The server may add fields; they are kept as received.
  [field: string]: unknown;
}

export interface BlfPresence {
  entries: BlfEntry[];
  connected: boolean;
  lastSync: number;
  // The client's reconnection attempts are spent: the channel is down and only the slow
  // retries (and the page coming back online) try again.
  disconnected: boolean;
}

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "bigint") return String(value);
  return "";
}

// The server's payloads are not trusted to carry text: an entry without an
// extension cannot be keyed or called, so it is dropped.
export function normalizeBlfEntry(raw: unknown): BlfEntry | null {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const record = raw as Record<string, unknown>;
  const extension = asText(record.extension);
  if (!extension) return null;
  return { ...record, extension, name: asText(record.name), status: asText(record.status) };
}

export function normalizeBlfList(payload: unknown): BlfEntry[] {
  if (!Array.isArray(payload)) return [];
  const out: BlfEntry[] = [];
  for (const item of payload) {
    const entry = normalizeBlfEntry(item);
    if (entry) out.push(entry);
  }
  return out;
}

export function upsertBlfEntry(entries: BlfEntry[], entry: BlfEntry): BlfEntry[] {
  const index = entries.findIndex((e) => e.extension === entry.extension);
  if (index < 0) return [...entries, entry];
  const next = entries.slice();
  next[index] = entry;
  return next;
}

// After the client's own attempts are spent: one attempt this often, and one when the page
// comes back online.
export const BLF_SLOW_RETRY_MS = 60_000;

// --- client: one socket to "/blf" for one token -----------------------------------------

export interface BlfClientEvents {
  connected(on: boolean): void;
  disconnected(on: boolean): void;
  initialState(entries: BlfEntry[]): void;
  stateChanged(entry: BlfEntry): void;
}

export interface BlfClient {
  close(): void;
}

export function openBlfClient(token: string, events: BlfClientEvents, slowRetryMs = BLF_SLOW_RETRY_MS): BlfClient {
  const socket = openChannel("/blf", { token });
  const manager = socket.io;
  let given = false;
  let slow: ReturnType<typeof setTimeout> | null = null;
  const stopSlow = () => {
    if (slow !== null) clearTimeout(slow);
    slow = null;
  };
  // One attempt, not another round of ten: the manager does not reconnect by itself meanwhile.
  const attempt = () => {
    stopSlow();
    if (!given || socket.connected) return;
    slow = setTimeout(attempt, slowRetryMs);
    socket.connect();
  };
  const onOnline = () => attempt();
  // The manager may be shared with the page's other channel ("/cc" on the same origin): its
  // automatic reconnection is switched off only while given up, and always switched back on.
  const onGivenUp = () => {
    given = true;
    manager.reconnection(false);
    events.disconnected(true);
    stopSlow();
    slow = setTimeout(attempt, slowRetryMs);
  };
  manager.on("reconnect_failed", onGivenUp);
  if (typeof window !== "undefined") window.addEventListener("online", onOnline);
  socket.on("connect", () => {
    if (given) {
      given = false;
      stopSlow();
      manager.reconnection(true);
      events.disconnected(false);
    }
    events.connected(true);
  });
  socket.on("disconnect", () => events.connected(false));
  socket.on("blf:initial_state", (payload: unknown) => events.initialState(normalizeBlfList(payload)));
  socket.on("blf:state_changed", (payload: unknown) => {
    const entry = normalizeBlfEntry(payload);
    if (entry) events.stateChanged(entry);
  });
  return {
    close() {
      stopSlow();
      if (given) manager.reconnection(true);
      given = false;
      if (typeof window !== "undefined") window.removeEventListener("online", onOnline);
      manager.off("reconnect_failed", onGivenUp);
      // Disconnect first so "disconnect" clears the mark before the listeners go.
      socket.disconnect();
      socket.removeAllListeners();
    },
  };
}

// --- store: the presence list, whoever shows it --------------------------------------------

const EMPTY: BlfPresence = { entries: [], connected: false, lastSync: 0, disconnected: false };

export class BlfPresenceStore extends Store<BlfPresence> {
  private client: BlfClient | null = null;

  constructor() {
    super(EMPTY);
  }

  private set(patch: Partial<BlfPresence>): void {
    this.publish({ ...this.getState(), ...patch });
  }

  // Follows one token: a new one replaces the connection and keeps the list until its own
  // initial state; none closes it and empties the list.
  follow(token: string | null | undefined): void {
    this.close();
    if (!token) {
      this.publish(EMPTY);
      return;
    }
    const client = openBlfClient(token, {
      connected: (on) => {
        if (this.client === client || !on) this.set({ connected: on });
      },
      disconnected: (on) => {
        if (this.client === client) this.set({ disconnected: on });
      },
      initialState: (entries) => this.set({ entries, lastSync: Date.now() }),
      stateChanged: (entry) => this.set({ entries: upsertBlfEntry(this.getState().entries, entry), lastSync: Date.now() }),
    });
    this.client = client;
  }

  close(): void {
    const client = this.client;
    this.client = null;
    client?.close();
    if (this.getState().disconnected) this.set({ disconnected: false });
  }
}
