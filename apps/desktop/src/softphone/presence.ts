// Busy-lamp presence over the PBX's "/blf" realtime namespace.
import { useEffect, useRef, useState } from "react";
import { io, type Socket } from "socket.io-client";
import { getSocketOrigin } from "../lib/socketOrigin";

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

export const blfSocketOptions = {
  path: "/socket.io",
  transports: ["websocket", "polling"],
  reconnection: true,
  reconnectionDelay: 2000,
  reconnectionAttempts: 10,
};

export function useBlfPresence(token: string | null | undefined): BlfPresence {
  const [entries, setEntries] = useState<BlfEntry[]>([]);
  const [connected, setConnected] = useState(false);
  const [lastSync, setLastSync] = useState(0);
  const socketRef = useRef<Socket | null>(null);

  useEffect(() => {
    if (!token) {
      setEntries([]);
      setConnected(false);
      setLastSync(0);
      return;
    }
    const socket = io(`${getSocketOrigin()}/blf`, { ...blfSocketOptions, auth: { token } });
    socketRef.current = socket;
    socket.on("connect", () => setConnected(true));
    socket.on("disconnect", () => setConnected(false));
    socket.on("blf:initial_state", (payload: unknown) => {
      setEntries(normalizeBlfList(payload));
      setLastSync(Date.now());
    });
    socket.on("blf:state_changed", (payload: unknown) => {
      const entry = normalizeBlfEntry(payload);
      if (!entry) return;
      setEntries((prev) => upsertBlfEntry(prev, entry));
      setLastSync(Date.now());
    });
    return () => {
      // Disconnect first so "disconnect" clears the mark before the listeners go.
      socket.disconnect();
      socket.removeAllListeners();
      if (socketRef.current === socket) socketRef.current = null;
    };
  }, [token]);

  return { entries, connected, lastSync };
}
