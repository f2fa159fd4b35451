// socket.io namespaces "/blf" and "/cc" with token authentication in the handshake's auth record.
import { Server } from 'socket.io';

export function attachRealtime(pbx, httpsServer) {
  // During an outage (see `outage`) every handshake is refused, as an API that is down would.
  let down = false;
  const io = new Server(httpsServer, {
    cors: { origin: true, credentials: true },
    serveClient: false,
    allowRequest: (req, callback) => callback(down ? 'realtime outage' : null, !down),
  });
  for (const name of ['/blf', '/cc']) {
    const nsp = io.of(name);
    nsp.use((socket, next) => {
      const auth = socket.handshake.auth || {};
      const who = pbx.api.resolveToken(typeof auth.token === 'string' ? auth.token : '');
      pbx.record({ kind: 'socket', method: 'CONNECT', path: name, host: socket.handshake.headers.host, headers: socket.handshake.headers, body: auth, accepted: !!who });
      if (!who) return next(new Error('Token inválido ou expirado'));
      socket.data = { token: auth.token, auth, who: { kind: who.kind, extension: who.extension, tenantSlug: who.tenantSlug, agentId: who.agent?.id ?? null } };
      next();
    });
    nsp.on('connection', (socket) => {
      if (name === '/blf') socket.emit('blf:initial_state', pbx.blfEntries());
    });
  }
  return {
    io,
    // Sends to every socket of the namespace, or to those authenticated with `token`.
    emit(namespace, event, data, token) {
      const nsp = io.of(namespace);
      let n = 0;
      for (const s of nsp.sockets.values()) {
        if (token && s.data?.token !== token) continue;
        s.emit(event, data);
        n++;
      }
      return n;
    },
    // Sends to the "/cc" sockets of one agent.
    emitToAgent(agentId, event, data) {
      let n = 0;
      for (const s of io.of('/cc').sockets.values()) {
        if (s.data?.who?.agentId !== agentId) continue;
        s.emit(event, data);
        n++;
      }
      return n;
    },
    sockets() {
      const out = [];
      for (const name of ['/blf', '/cc']) {
        for (const s of io.of(name).sockets.values()) out.push({ id: s.id, namespace: name, auth: s.data.auth, who: s.data.who, transport: s.conn.transport.name });
      }
      return out;
    },
    // On: the connections drop (no namespace goodbye, so clients try to reconnect) and every new
    // handshake is refused until it is off again.
    outage(on) {
      down = !!on;
      if (down) for (const client of Object.values(io.engine.clients)) client.close();
      return down;
    },
    close: () => new Promise((r) => io.close(() => r())),
  };
}
