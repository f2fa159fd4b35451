// A stand-in for socket.io-client in unit tests. In a test file:
//   const { sockets, io } = await vi.hoisted(async () => (await import("../../test/socketIoFake")).socketIoFake());
//   vi.mock("socket.io-client", () => ({ io }));
// then read `sockets` for what the code opened, and `fire` server events on them.
type Handler = (payload?: unknown) => void;

// The socket's manager: its events ("reconnect_failed") and its reconnection switch.
export class FakeManager {
  handlers = new Map<string, Handler[]>();
  reconnecting = true;
  on(event: string, h: Handler) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), h]);
    return this;
  }
  off(event: string, h?: Handler) {
    this.handlers.set(event, h ? (this.handlers.get(event) ?? []).filter((x) => x !== h) : []);
    return this;
  }
  fire(event: string, payload?: unknown) {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }
  reconnection(v: boolean) {
    this.reconnecting = v;
    return this;
  }
}

export class FakeSocket {
  handlers = new Map<string, Handler[]>();
  disconnected = false;
  connected = false;
  // Calls of connect() made by the code under test.
  connects = 0;
  io = new FakeManager();
  connect() {
    this.connects++;
    return this;
  }
  on(event: string, h: Handler) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), h]);
    return this;
  }
  fire(event: string, payload?: unknown) {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }
  // As the real client, a local disconnect is reported to the socket's own listeners.
  disconnect() {
    this.disconnected = true;
    this.fire("disconnect");
    return this;
  }
  removeAllListeners() {
    this.handlers.clear();
    return this;
  }
}

export interface OpenedSocket {
  url: string;
  options: Record<string, unknown>;
  socket: FakeSocket;
}

// Every socket the code under test opened, oldest first (a test empties it in its beforeEach),
// and the `io` that opens them. The state lives with the test file, not in this module, so a
// test that resets its modules keeps seeing the sockets its code opens.
export function socketIoFake() {
  const sockets: OpenedSocket[] = [];
  const io = (url: string, options: Record<string, unknown>): FakeSocket => {
    const socket = new FakeSocket();
    sockets.push({ url, options, socket });
    return socket;
  };
  return { sockets, io };
}
