// The PBX's realtime namespaces ("/blf", "/cc") share one origin and one set of socket options.
import { io, type Socket } from "socket.io-client";
import { getSocketOrigin } from "../lib/socketOrigin";

export const socketOptions = {
  path: "/socket.io",
  transports: ["websocket", "polling"],
  reconnection: true,
  reconnectionDelay: 2000,
  reconnectionAttempts: 10,
};

export function openChannel(namespace: "/blf" | "/cc", auth: Record<string, unknown>): Socket {
  return io(`${getSocketOrigin()}${namespace}`, { ...socketOptions, auth });
}
