// The PBX's contact-centre namespace "/cc": one socket for the signed-in agent, its events read
// into records for the screen-pop store.
import { logCallDebug } from "../lib/callDebug";
import { errorText } from "../lib/errorText";
import { openChannel } from "./socket";

export interface CcAuth {
  token: string;
  tenantId: string | null;
  agentId?: string;
  agentExtension?: string;
}

export interface CcClientEvents {
  screenPop(pop: Record<string, unknown>): void;
  agentStatusChanged(payload: Record<string, unknown>): void;
  callHangup(payload: Record<string, unknown>): void;
  // "cc:wrapup_timeout" and "cc:session_finalized".
  sessionEnded(payload: Record<string, unknown>): void;
  screenPopClose(payload: Record<string, unknown>): void;
}

export interface CcClient {
  close(): void;
}

export const asRecord = (value: unknown): Record<string, unknown> =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export function openCcClient(auth: CcAuth, events: CcClientEvents): CcClient {
  const socket = openChannel("/cc", { ...auth });
  socket.on("connect", () => logCallDebug("screen-pop", "WebSocket /cc conectado"));
  socket.on("connect_error", (err: unknown) =>
    logCallDebug("screen-pop", `WebSocket erro: ${errorText(err)}`, "warn"),
  );
  socket.on("cc:screen_pop", (pop: unknown) => events.screenPop(asRecord(pop)));
  socket.on("cc:agent_status_changed", (p: unknown) => events.agentStatusChanged(asRecord(p)));
  socket.on("cc:call_hangup", (p: unknown) => events.callHangup(asRecord(p)));
  socket.on("cc:wrapup_timeout", (p: unknown) => events.sessionEnded(asRecord(p)));
  socket.on("cc:session_finalized", (p: unknown) => events.sessionEnded(asRecord(p)));
  socket.on("cc:screen_pop_close", (p: unknown) => events.screenPopClose(asRecord(p)));
  return {
    close() {
      socket.removeAllListeners();
      socket.disconnect();
    },
  };
}
