// The floor of a signed-in agent: the bare JsSIP floor plus the two realtime channels a
// contact-centre agent keeps open, with the client options the application uses.
import { io, type Socket } from "socket.io-client";
import "./floor";

const sockets: Socket[] = [];

(window as any).floorAgent = {
  // Resolves once both namespaces are connected; rejects on the first refusal.
  openChannels(origin: string, auth: Record<string, unknown>): Promise<void> {
    const options = { path: "/socket.io", transports: ["websocket", "polling"], reconnection: true, reconnectionDelay: 2000, reconnectionAttempts: 10 };
    const opened = ["/blf", "/cc"].map((ns) => {
      const socket = io(`${origin}${ns}`, { ...options, auth });
      sockets.push(socket);
      return new Promise<void>((resolve, reject) => {
        socket.once("connect", () => resolve());
        socket.once("connect_error", (err: Error) => reject(new Error(`${ns}: ${err.message}`)));
      });
    });
    return Promise.all(opened).then(() => undefined);
  },
  connected: () => sockets.filter((s) => s.connected).length,
};
