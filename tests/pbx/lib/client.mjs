// Helpers for tests: start/stop the stand-in PBX and drive its control API.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createHash, randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { promisify } from 'node:util';
import WebSocket from 'ws';
import { PBX_DIR, RUN_DIR, CONTROL_URL } from './config.mjs';

const execFileP = promisify(execFile);

export { CONTROL_URL, RUN_DIR };

// Starts the stand-in (or finds it running) and returns its info record.
export async function startPbx() {
  await execFileP(join(PBX_DIR, 'start.sh'), { env: process.env });
  return info();
}

export async function stopPbx() {
  await execFileP(join(PBX_DIR, 'stop.sh'), { env: process.env });
}

export const info = () => JSON.parse(readFileSync(join(RUN_DIR, 'info.json'), 'utf8'));

export async function control(method, path, body) {
  const res = await fetch(CONTROL_URL + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  const data = text ? JSON.parse(text) : null;
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return data;
}

const qs = (o) => new URLSearchParams(Object.entries(o || {}).filter(([, v]) => v != null)).toString();

export const pbx = {
  reset: () => control('POST', '/reset'),
  state: (path = '') => control('GET', `/state${path ? '/' + path : ''}`),
  merge: (patch) => control('POST', '/state', patch),
  replace: (state) => control('PUT', '/state', state),
  patch: (collection, key, body) => control('PATCH', `/state/${encodeURIComponent(collection)}/${encodeURIComponent(key)}`, body),
  // filter: { method, path, prefix, kind, since }
  requests: (filter) => control('GET', `/requests?${qs(filter)}`),
  clearRequests: () => control('DELETE', '/requests'),
  emit: (namespace, event, data, token) => control('POST', '/emit', { namespace, event, data, token }),
  sockets: () => control('GET', '/sockets'),
  accessToken: (agentId, ttlSeconds) => control('POST', '/tokens/access', { agentId, ttlSeconds }).then((r) => r.token),
  autoLoginToken: (agentId) => control('POST', '/tokens/autologin', { agentId }).then((r) => r.token),
  sipProvisionToken: (extension) => control('POST', '/tokens/sip-provision', { extension }).then((r) => r.token),
  screenPop: (agentId, pop, { emit = true } = {}) => control('POST', '/screen-pop', { agentId, pop, emit }),
  // One canned answer: { method?, path: "/api/..." | "re:<regex>", status, statusText?, headers?, body | base64
  // (raw bytes) | stream: { bytes, contentLength? } (a long answer written as the client reads), times?, delayMs? };
  // with delayMs and none of status, body, base64 or stream, the normal answer comes after the delay.
  override: async (o) => { const s = await control('GET', '/state/overrides'); return control('POST', '/state', { overrides: [...s, o] }); },
  updateFile: (path, file) => control('PATCH', `/state/updateFiles/${encodeURIComponent(path)}`, file),
  // Replaces the file as a whole (updateFile merges into an existing one).
  putUpdateFile: async (path, file) => {
    await control('PATCH', `/state/updateFiles/${encodeURIComponent(path)}`, null);
    return control('PATCH', `/state/updateFiles/${encodeURIComponent(path)}`, file);
  },
  sipLocations: () => control('GET', '/sip/locations'),
  refuseRegister: (on) => control('POST', '/sip/refuse-register', { on }),
  // The SIP server stopped (every SIP socket dropped, every registration lost) or started again.
  sipOutage: (on) => control('POST', '/sip/outage', { on }),
  // The realtime channels down (connections dropped, handshakes refused) or back.
  realtimeOutage: (on) => control('POST', '/realtime/outage', { on }),
  // The HTTPS port dropped (connections taken and held unanswered, open ones cut) or back (the
  // held connections their clients kept go through). Answers { on, held, taken, unsettled }
  // (see HttpsPort in server.mjs).
  httpsOutage: (on) => control('POST', '/https/outage', { on }),
  httpsOutageState: () => control('GET', '/https/outage'),
  info: () => control('GET', '/info'),
};

// A bare SIP REGISTER over WebSocket (no SIP library): answers the final status codes in order,
// answering one digest challenge when a password is given.
export function sipRegister({ wsUrl, user, password, realm, expires = 60 }) {
  const md5 = (s) => createHash('md5').update(s).digest('hex');
  const callId = randomBytes(8).toString('hex');
  const tag = randomBytes(4).toString('hex');
  const uri = `sip:${realm}`;
  const build = (cseq, auth) => [
    `REGISTER ${uri} SIP/2.0`,
    `Via: SIP/2.0/WS ${randomBytes(4).toString('hex')}.invalid;branch=z9hG4bK${randomBytes(6).toString('hex')}`,
    'Max-Forwards: 70',
    `To: <sip:${user}@${realm}>`,
    `From: <sip:${user}@${realm}>;tag=${tag}`,
    `Call-ID: ${callId}`,
    `CSeq: ${cseq} REGISTER`,
    `Contact: <sip:${user}@${randomBytes(4).toString('hex')}.invalid;transport=ws>;expires=${expires}`,
    ...(auth ? [auth] : []),
    'Content-Length: 0', '', '',
  ].join('\r\n');
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(wsUrl, 'sip');
    const codes = [];
    const timer = setTimeout(() => { ws.terminate(); reject(new Error(`no SIP answer; got ${codes}`)); }, 8000);
    const done = (v) => { clearTimeout(timer); ws.close(); resolve(v); };
    ws.on('error', (e) => { clearTimeout(timer); reject(e); });
    ws.on('open', () => ws.send(build(1)));
    ws.on('message', (data) => {
      const msg = data.toString();
      const code = Number(/^SIP\/2\.0 (\d{3})/.exec(msg)?.[1]);
      if (code < 200) return;
      codes.push(code);
      const ch = /WWW-Authenticate:\s*Digest\s+(.*)/i.exec(msg);
      if (code === 401 && ch && password && codes.length === 1) {
        const p = Object.fromEntries([...ch[1].matchAll(/(\w+)="?([^",\r\n]*)"?/g)].map((m) => [m[1], m[2]]));
        const ha1 = md5(`${user}:${p.realm}:${password}`);
        const ha2 = md5(`REGISTER:${uri}`);
        const cnonce = randomBytes(4).toString('hex');
        const qop = p.qop ? 'auth' : null;
        const response = qop ? md5(`${ha1}:${p.nonce}:00000001:${cnonce}:auth:${ha2}`) : md5(`${ha1}:${p.nonce}:${ha2}`);
        const auth = `Authorization: Digest username="${user}", realm="${p.realm}", nonce="${p.nonce}", uri="${uri}", response="${response}", algorithm=MD5`
          + (qop ? `, qop=auth, nc=00000001, cnonce="${cnonce}"` : '') + (p.opaque ? `, opaque="${p.opaque}"` : '');
        ws.send(build(2, auth));
        return;
      }
      done(codes);
    });
  });
}
