// The stand-in PBX: HTTPS REST API + socket.io on :443, a plain-http control API, Kamailio for SIP.
//   node server.mjs            (foreground; start.sh runs it in the background)
import https from 'node:https';
import http from 'node:http';
import net from 'node:net';
import { readFileSync, writeFileSync, mkdirSync, rmSync, renameSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { build } from 'esbuild';
import {
  API_HOST, PBX_WEB_HOST, UPDATE_HOST, MAKER_DOMAIN, STUN_HOST, PBX_IP, PORTS, RUN_DIR, PBX_DIR,
  CA_CERT, SERVER_CERT, SERVER_KEY, SIP_WS_URL, SIP_WS_REFUSING_URL, CONTROL_URL,
} from './lib/config.mjs';
import { defaultState, deepMerge, DEMO } from './lib/state.mjs';
import { createApi } from './lib/api.mjs';
import { attachRealtime } from './lib/realtime.mjs';
import { Kamailio } from './lib/sip.mjs';

const MAX_BODY = 1 << 20;
// The enrolled devices outlive a restart of the stand-in (a phone's next start finds its
// enrolment); a reset forgets them.
const DEVICES_FILE = join(RUN_DIR, 'devices.json');
const clone = (v) => JSON.parse(JSON.stringify(v));

class StandInPbx {
  constructor() {
    this.state = defaultState();
    this.requests = [];
    this.seq = 0;
    this.sipWsUrl = SIP_WS_URL;
    this.stunUrl = STUN_HOST ? `stun:${STUN_HOST}` : '';
    this.api = createApi(this);
    this.kamailio = new Kamailio({ runDir: RUN_DIR, ip: PBX_IP, port: PORTS.sip, refusingPort: PORTS.sipRefusing, realm: this.state.sipRealm });
  }

  loadDevices() {
    let text;
    try { text = readFileSync(DEVICES_FILE, 'utf8'); } catch { return; }
    try {
      const devices = JSON.parse(text);
      if (Array.isArray(devices)) this.state.devices = devices.filter((d) => d && typeof d.deviceToken === 'string');
    } catch (e) {
      console.error(`ignoring ${DEVICES_FILE}: ${e.message}`);
    }
    this.savedDevices = JSON.stringify(this.state.devices);
  }

  saveDevices() {
    const text = JSON.stringify(this.state.devices ?? []);
    if (text === this.savedDevices) return;
    const tmp = `${DEVICES_FILE}.tmp`;
    try {
      writeFileSync(tmp, text);
      renameSync(tmp, DEVICES_FILE);
      this.savedDevices = text;
    } catch (e) {
      console.error(`could not keep the devices in ${DEVICES_FILE}: ${e.message}`);
    }
  }

  record(entry) {
    const r = { seq: ++this.seq, at: new Date().toISOString(), kind: 'http', ...entry };
    this.requests.push(r);
    if (this.requests.length > 5000) this.requests.splice(0, 1000);
    return r;
  }

  blfEntries() {
    if (Array.isArray(this.state.blf)) return this.state.blf;
    return this.state.extensions.map((e) => ({ extension: e.number, name: e.name, status: 'available' }));
  }

  // The SIP server gone (stopped: its sockets drop and its registrations are lost) or back.
  async sipOutage(on) {
    const pidFile = join(RUN_DIR, 'kamailio.pid');
    if (on) {
      await this.kamailio.stop();
      rmSync(pidFile, { force: true });
    } else if (!this.kamailio.proc) {
      await this.kamailio.start(this.state.extensions);
      writeFileSync(pidFile, `${this.kamailio.proc.pid}\n`);
    }
    return on;
  }

  async syncSip() {
    const restarted = await this.kamailio.syncUsers(this.state.extensions, this.state.sipRealm);
    if (restarted) writeFileSync(join(RUN_DIR, 'kamailio.pid'), `${this.kamailio.proc.pid}\n`);
    return restarted;
  }

  info() {
    return {
      hosts: { API_HOST, PBX_WEB_HOST, UPDATE_HOST, MAKER_DOMAIN, STUN_HOST },
      ip: PBX_IP,
      ports: PORTS,
      apiBase: `https://${API_HOST}/api`,
      socketOrigin: `https://${API_HOST}`,
      control: CONTROL_URL,
      caPath: CA_CERT,
      sip: { wsUrl: SIP_WS_URL, refusingWsUrl: SIP_WS_REFUSING_URL, realm: this.state.sipRealm },
      callerPage: [`https://${PBX_WEB_HOST}/caller/`, `${CONTROL_URL}/caller/`],
      updateManifest: `https://${UPDATE_HOST}/quorvane/ombrisel.json`,
      demo: {
        tenantSlug: DEMO.tenantSlug, activationCode: DEMO.activationCode, ccActivationCode: DEMO.ccActivationCode,
        agentCode: DEMO.agentCode, agentPassword: DEMO.agentPassword,
        sipUsers: this.state.extensions.map((e) => ({ user: e.number, password: e.password, name: e.name })),
      },
      pid: process.pid,
      kamailioPid: this.kamailio.proc?.pid ?? null,
    };
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => { size += c.length; if (size > MAX_BODY) { reject(new Error('body too large')); req.destroy(); } else chunks.push(c); });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}
const parseBody = (buf) => {
  const text = buf.toString('utf8');
  // Bytes that are not UTF-8 text are kept as they came.
  const raw = Buffer.from(text).equals(buf) ? {} : { rawBase64: buf.toString('base64') };
  if (!text) return { text, json: undefined, ...raw };
  try { return { text, json: JSON.parse(text), ...raw }; } catch { return { text, json: undefined, ...raw }; }
};

function send(res, status, body, headers = {}) {
  const isBuf = Buffer.isBuffer(body);
  const payload = isBuf || typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': isBuf ? 'application/octet-stream' : typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8',
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(payload);
}

// A long answer of o.stream.bytes bytes, written as the client reads; the request's record
// gets the number of bytes written and whether the answer went out whole.
function streamBody(res, o, extra, entry) {
  const total = o.stream.bytes;
  const chunk = Buffer.alloc(64 * 1024, 0x61);
  res.writeHead(o.status ?? 200, {
    'Content-Type': 'application/octet-stream',
    ...(o.stream.contentLength ? { 'Content-Length': String(total) } : {}),
    ...extra, ...(o.headers || {}),
  });
  let sent = 0;
  res.on('close', () => Object.assign(entry, { streamed: sent, complete: res.writableFinished }));
  const pump = () => {
    while (sent < total) {
      const n = Math.min(chunk.length, total - sent);
      sent += n;
      if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return void res.once('drain', pump);
    }
    res.end();
  };
  pump();
}

function cors(req) {
  const origin = req.headers.origin;
  return origin ? {
    'Access-Control-Allow-Origin': origin, 'Access-Control-Allow-Credentials': 'true', Vary: 'Origin',
    'Access-Control-Allow-Methods': 'GET,POST,PUT,PATCH,DELETE,OPTIONS',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || 'Authorization,Content-Type,X-Tenant-Slug',
  } : {};
}

function findOverride(pbx, method, path) {
  const list = pbx.state.overrides || [];
  const i = list.findIndex((o) => (!o.method || o.method.toUpperCase() === method)
    && (o.path?.startsWith('re:') ? new RegExp(o.path.slice(3)).test(path) : o.path === path));
  if (i < 0) return null;
  const o = list[i];
  if (typeof o.times === 'number' && --o.times <= 0) list.splice(i, 1);
  return o;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One file of the update host (see state.mjs for the fields). Bodies go out in pieces so the
// client sees a real stream; `cutAfter` drops the connection part-way, `chunked` hides the length,
// `holdAfter` pauses part-way until the control API clears it (`current` reads the file afresh).
async function serveUpdateFile(req, res, f, current) {
  if (f.delayMs) await sleep(f.delayMs);
  const piece = 64 * 1024;
  const zeros = Buffer.alloc(piece);
  const generated = f.fill != null || f.endless;
  const payload = generated ? null
    : f.file != null ? readFileSync(f.file)
    : f.base64 != null ? Buffer.from(f.base64, 'base64')
    : Buffer.from(typeof f.body === 'string' ? f.body : JSON.stringify(f.body ?? null));
  const size = f.endless ? 2 * 1024 ** 3 : generated ? f.fill : payload.length;
  const binary = generated || f.file != null || f.base64 != null;
  const type = f.contentType || (binary ? 'application/octet-stream' : typeof f.body === 'string' ? 'text/plain; charset=utf-8' : 'application/json');
  const headers = { 'Content-Type': type, 'Cache-Control': 'no-store', ...(f.headers || {}) };
  if (f.length != null) headers['Content-Length'] = f.length;
  else if (!f.chunked && !f.endless) headers['Content-Length'] = size;
  res.writeHead(f.status ?? 200, headers);
  const end = f.cutAfter != null ? Math.min(f.cutAfter, size) : size;
  const until = Date.now() + 120000;
  const gone = new Promise((r) => res.once('close', r));
  for (let at = 0; at < end; at += piece) {
    if (f.holdAfter != null && at >= f.holdAfter) {
      while (current()?.holdAfter != null && !res.destroyed) await sleep(20);
    }
    const n = Math.min(end, at + piece) - at;
    const ok = res.write(generated ? (n === piece ? zeros : zeros.subarray(0, n)) : payload.subarray(at, at + n));
    if (!ok) await Promise.race([new Promise((r) => res.once('drain', r)), gone]);
    if (res.destroyed || Date.now() > until) {
      res.destroy();
      return;
    }
  }
  if (f.cutAfter != null) {
    // Let the bytes written so far leave before the connection goes.
    await new Promise((r) => res.socket ? res.socket.end(r) : r());
    res.destroy();
    return;
  }
  res.end();
}

// The HTTPS port. Its connections are handed to the HTTPS server, which never listens itself, so
// the port can go down and come back without closing the server (and the realtime channels on it).
// Down (`set(true)`): connections are taken and held with no answer, as a port whose packets are
// dropped leaves a client waiting, and those already open are cut. Back: every connection its
// client still holds goes through with what it sent, as it would when a lost network returns.
// `held` counts the connections still held open by their clients, `taken` those taken since the
// port went down; `unsettled` those let through when it came back that are neither through their
// TLS handshake nor closed yet. At 0 every client has its connection back: a request it still
// had for one has gone out on it, and anything it sends afterwards comes after that.
class HttpsPort {
  constructor(server) {
    this.server = server;
    this.down = false;
    this.held = [];
    this.released = [];
    this.front = net.createServer((socket) => (this.down ? this.hold(socket) : this.server.emit('connection', socket)));
  }

  async listen() {
    await listen(this.front, PORTS.https, PBX_IP);
    // What the server sets up when it listens itself: its connection tracking (which
    // closeAllConnections and the request time-outs rely on) and the realtime channels' start.
    this.server.emit('listening');
  }

  close() {
    this.front.close();
    for (const h of this.held) h.socket.destroy();
  }

  hold(socket) {
    const h = { socket, chunks: [], open: true };
    socket.on('data', (c) => { if (h.chunks.length < 64) h.chunks.push(c); });
    socket.on('end', () => { h.open = false; socket.destroy(); });
    socket.on('close', () => { h.open = false; });
    socket.on('error', () => { h.open = false; });
    this.held.push(h);
  }

  state() {
    return {
      on: this.down,
      held: this.held.filter((h) => h.open).length,
      taken: this.held.length,
      unsettled: this.released.filter((r) => !r.settled).length,
    };
  }

  // `socket` (the TLS socket of a connection) is through its handshake.
  secured(socket) {
    const entry = this.released.find((r) => r.socket === socket?._parent);
    if (entry) entry.settled = true;
  }

  set(on) {
    if (on && !this.down) {
      this.down = true;
      this.held = [];
      this.released = [];
      this.server.closeAllConnections();
    } else if (!on && this.down) {
      this.down = false;
      for (const h of this.held) {
        if (!h.open) continue;
        const { socket } = h;
        const entry = { socket, settled: false };
        this.released.push(entry);
        socket.once('close', () => { entry.settled = true; });
        socket.removeAllListeners('data');
        socket.removeAllListeners('end');
        socket.pause();
        socket.unshift(Buffer.concat(h.chunks));
        this.server.emit('connection', socket);
      }
      this.held = [];
    }
    return this.state();
  }
}

let callerBundle = null;
async function callerJs() {
  if (!callerBundle) {
    const r = await build({ entryPoints: [join(PBX_DIR, 'caller', 'caller.js')], bundle: true, format: 'iife', platform: 'browser', target: 'chrome100', write: false, minify: false, logLevel: 'silent' });
    callerBundle = r.outputFiles[0].text;
  }
  return callerBundle;
}

// "/caller/..." on the PBX web host and on the control port.
async function serveCaller(pbx, sub, res) {
  if (sub === '' || sub === '/' || sub === '/index.html') {
    return send(res, 200, readFileSync(join(PBX_DIR, 'caller', 'index.html'), 'utf8'), { 'Content-Type': 'text/html; charset=utf-8' });
  }
  if (sub === '/caller.js') return send(res, 200, await callerJs(), { 'Content-Type': 'text/javascript; charset=utf-8' });
  if (sub === '/config.json') {
    const u = pbx.state.extensions.find((e) => e.number === '1003') || pbx.state.extensions[0] || {};
    return send(res, 200, { user: u.number || '', password: u.password || '', realm: pbx.state.sipRealm, wsServer: pbx.sipWsUrl });
  }
  return send(res, 404, 'Not found');
}

async function handleHttps(pbx, req, res) {
  const host = (req.headers.host || '').replace(/:\d+$/, '').toLowerCase();
  const url = new URL(req.url, `https://${host || API_HOST}`);
  const path = url.pathname;
  let body;
  try { body = parseBody(await readBody(req)); } catch { return send(res, 413, { message: 'Corpo demasiado grande' }); }
  const entry = pbx.record({ host, method: req.method, path: req.url, headers: req.headers, body: body.json !== undefined ? body.json : body.text || null,
    ...(body.rawBase64 ? { rawBase64: body.rawBase64 } : {}) });
  const c = cors(req);
  if (req.method === 'OPTIONS') return send(res, 204, '', c);

  if ((host === API_HOST || host === PBX_WEB_HOST) && (path === '/api' || path.startsWith('/api/'))) {
    const o = findOverride(pbx, req.method, path);
    if (o?.delayMs) await new Promise((r) => setTimeout(r, o.delayMs));
    // A pure delay (no status, body or stream) lets the normal handler answer afterwards.
    if (o && !(o.delayMs && o.status === undefined && o.body === undefined && o.base64 == null && !o.stream)) {
      if (o.statusText) res.statusMessage = o.statusText;
      if (o.stream) return streamBody(res, o, c, entry);
      return send(res, o.status ?? 200, o.base64 != null ? Buffer.from(o.base64, 'base64') : o.body ?? {}, { ...c, ...(o.headers || {}) });
    }
    if (body.text && body.json === undefined && /json/.test(req.headers['content-type'] || '')) {
      return send(res, 400, { message: 'JSON inválido' }, c);
    }
    const ans = pbx.api.handle(req.method, path.slice(4) || '/', { req, body: body.json, query: url.searchParams });
    pbx.saveDevices();
    return send(res, ans.status, ans.body, c);
  }
  if (host === PBX_WEB_HOST && (path === '/caller' || path.startsWith('/caller/'))) {
    if (path === '/caller') return send(res, 301, '', { Location: '/caller/' });
    return serveCaller(pbx, path.slice('/caller'.length), res);
  }
  if (host === UPDATE_HOST && req.method === 'GET') {
    const f = pbx.state.updateFiles?.[path];
    if (!f) return send(res, 404, 'Not found');
    // A file with `next` answers once, then `next` takes its place.
    if (f.next) pbx.state.updateFiles[path] = f.next;
    return serveUpdateFile(req, res, f, () => pbx.state.updateFiles?.[path]);
  }
  if (path === '/' && host === PBX_WEB_HOST) return send(res, 200, '<!doctype html><title>PBX de teste</title><p>PBX de teste. <a href="/caller/">Chamador</a></p>', { 'Content-Type': 'text/html; charset=utf-8' });
  return send(res, 404, { message: `Cannot ${req.method} ${path}` }, c);
}

// Array items are found by id, number, code, slug or deviceToken.
function patchCollection(state, collection, key, patch) {
  const coll = state[collection];
  if (Array.isArray(coll)) {
    const i = coll.findIndex((x) => x && [x.id, x.number, x.code, x.slug, x.deviceToken].includes(key));
    if (i < 0) { coll.push(patch); return patch; }
    coll[i] = deepMerge(coll[i], patch);
    return coll[i];
  }
  if (coll && typeof coll === 'object') {
    if (patch === null) { delete coll[key]; return null; }
    coll[key] = coll[key] && typeof coll[key] === 'object' && !Array.isArray(patch) ? deepMerge(coll[key], patch) : patch;
    return coll[key];
  }
  throw Object.assign(new Error(`no collection ${collection}`), { status: 404 });
}

async function handleControl(pbx, req, res, stop) {
  const url = new URL(req.url, CONTROL_URL);
  const path = url.pathname;
  if (path === '/caller' || path.startsWith('/caller/')) {
    if (path === '/caller') return send(res, 301, '', { Location: '/caller/' });
    return serveCaller(pbx, path.slice('/caller'.length), res);
  }
  let body;
  try { body = parseBody(await readBody(req)).json; } catch { return send(res, 413, { error: 'too large' }); }
  const M = req.method;
  const sipUsersBefore = JSON.stringify([pbx.state.sipRealm, pbx.state.extensions.map((e) => [e.number, e.password])]);
  let out;
  try {
    if (M === 'GET' && path === '/health') out = { ok: true };
    else if (M === 'GET' && path === '/info') out = pbx.info();
    else if (M === 'POST' && path === '/reset') { pbx.state = defaultState(); pbx.requests = []; await pbx.sipOutage(false); pbx.httpsPort.set(false); out = { ok: true }; }
    else if (M === 'GET' && path === '/state') out = pbx.state;
    else if (M === 'PUT' && path === '/state') { pbx.state = { ...defaultState(), ...body }; out = pbx.state; }
    else if (M === 'POST' && path === '/state') { pbx.state = deepMerge(pbx.state, body || {}); out = pbx.state; }
    else if (M === 'GET' && path.startsWith('/state/')) {
      out = path.slice(7).split('/').map(decodeURIComponent).reduce((v, k) => (v == null ? undefined : Array.isArray(v) ? v.find((x) => [x.id, x.number, x.code, x.slug, x.deviceToken].includes(k)) : v[k]), pbx.state);
      if (out === undefined) return send(res, 404, { error: 'not found' });
    } else if (M === 'PATCH' && /^\/state\/[^/]+\/[^/]+$/.test(path)) {
      const [, coll, key] = path.split('/').slice(1).map(decodeURIComponent);
      out = patchCollection(pbx.state, coll, key, body);
    } else if (M === 'GET' && path === '/requests') {
      const q = url.searchParams;
      out = pbx.requests.filter((r) => (!q.get('method') || r.method === q.get('method').toUpperCase())
        && (!q.get('path') || r.path.split('?')[0] === q.get('path'))
        && (!q.get('prefix') || r.path.startsWith(q.get('prefix')))
        && (!q.get('kind') || r.kind === q.get('kind'))
        && (!q.get('since') || r.seq > Number(q.get('since'))));
    } else if (M === 'DELETE' && path === '/requests') { pbx.requests = []; out = { ok: true }; }
    else if (M === 'POST' && path === '/emit') {
      if (!body?.namespace || !body?.event) return send(res, 400, { error: 'namespace and event are required' });
      out = { delivered: pbx.realtime.emit(body.namespace, body.event, body.data, body.token) };
    } else if (M === 'GET' && path === '/sockets') out = pbx.realtime.sockets();
    else if (M === 'POST' && path === '/tokens/access') {
      const agent = pbx.state.agents.find((a) => a.id === body?.agentId || a.code === body?.agentCode);
      if (!agent) return send(res, 404, { error: 'no such agent' });
      out = { token: pbx.api.issueAccessToken(agent, body.ttlSeconds ?? agent.tokenTtlSeconds) };
    } else if (M === 'POST' && path === '/tokens/autologin') {
      const agent = pbx.state.agents.find((a) => a.id === body?.agentId || a.code === body?.agentCode);
      if (!agent) return send(res, 404, { error: 'no such agent' });
      out = { token: pbx.api.issueAutoLoginToken(agent), tenantSlug: agent.tenantSlug };
    } else if (M === 'POST' && path === '/tokens/sip-provision') {
      if (!pbx.state.extensions.some((e) => e.number === String(body?.extension))) return send(res, 404, { error: 'no such extension' });
      out = { token: pbx.api.issueSipProvisionToken(body.extension) };
    } else if (M === 'POST' && path === '/screen-pop') {
      // Sets the agent's pending pop and, unless emit is false, sends "cc:screen_pop" to that agent's sockets.
      const agentId = body?.agentId;
      if (!agentId || !body.pop) return send(res, 400, { error: 'agentId and pop are required' });
      pbx.state.screenPops[agentId] = body.pop;
      let delivered = 0;
      if (body.emit !== false) {
        for (const s of pbx.realtime.io.of('/cc').sockets.values()) if (s.data?.who?.agentId === agentId) { s.emit('cc:screen_pop', body.pop); delivered++; }
      }
      out = { delivered };
    } else if (M === 'GET' && path === '/sip/locations') out = await pbx.kamailio.locations();
    else if (M === 'POST' && path === '/sip/refuse-register') { await pbx.kamailio.setRefuseRegister(!!body?.on); out = { on: !!body?.on }; }
    else if (M === 'POST' && path === '/sip/outage') out = { on: await pbx.sipOutage(!!body?.on) };
    else if (M === 'POST' && path === '/realtime/outage') out = { on: pbx.realtime.outage(!!body?.on) };
    else if (M === 'POST' && path === '/https/outage') out = pbx.httpsPort.set(!!body?.on);
    else if (M === 'GET' && path === '/https/outage') out = pbx.httpsPort.state();
    else if (M === 'POST' && path === '/stop') { send(res, 200, { ok: true }); setImmediate(stop); return; }
    else return send(res, 404, { error: `no route ${M} ${path}` });
  } catch (e) {
    return send(res, e.status || 500, { error: e.message });
  }
  pbx.saveDevices();
  const sipUsersAfter = JSON.stringify([pbx.state.sipRealm, pbx.state.extensions.map((e) => [e.number, e.password])]);
  if (sipUsersBefore !== sipUsersAfter) {
    try { await pbx.syncSip(); } catch (e) { return send(res, 500, { error: `SIP sync failed: ${e.message}` }); }
  }
  return send(res, 200, out === undefined ? null : clone(out));
}

const listen = (server, port, host) => new Promise((resolve, reject) => { server.once('error', reject); server.listen(port, host, () => { server.off('error', reject); resolve(); }); });

async function main() {
  mkdirSync(RUN_DIR, { recursive: true });
  execFileSync(join(PBX_DIR, 'certs.sh'), { stdio: ['ignore', 'ignore', 'inherit'] });
  const pbx = new StandInPbx();
  pbx.loadDevices();
  await callerJs();

  const httpsServer = https.createServer({ cert: readFileSync(SERVER_CERT), key: readFileSync(SERVER_KEY) }, (req, res) => {
    handleHttps(pbx, req, res).catch((e) => { try { send(res, 500, { message: e.message }); } catch { /* closed */ } });
  });
  pbx.realtime = attachRealtime(pbx, httpsServer);
  pbx.httpsPort = new HttpsPort(httpsServer);
  httpsServer.prependListener('secureConnection', (socket) => pbx.httpsPort.secured(socket));

  let stopping = false;
  const control = http.createServer((req, res) => {
    handleControl(pbx, req, res, stop).catch((e) => { try { send(res, 500, { error: e.message }); } catch { /* closed */ } });
  });
  async function stop() {
    if (stopping) return;
    stopping = true;
    await pbx.kamailio.stop().catch(() => {});
    await pbx.realtime.close().catch(() => {});
    httpsServer.closeAllConnections?.();
    control.closeAllConnections?.();
    pbx.httpsPort.close();
    httpsServer.close();
    control.close();
    rmSync(join(RUN_DIR, 'server.pid'), { force: true });
    rmSync(join(RUN_DIR, 'kamailio.pid'), { force: true });
    process.exit(0);
  }
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);

  try {
    await pbx.kamailio.start(pbx.state.extensions);
    await pbx.httpsPort.listen();
    await listen(control, PORTS.control, PBX_IP);
  } catch (e) {
    console.error(`stand-in PBX failed to start: ${e.message}`);
    await pbx.kamailio.stop().catch(() => {});
    process.exit(1);
  }
  writeFileSync(join(RUN_DIR, 'server.pid'), `${process.pid}\n`);
  writeFileSync(join(RUN_DIR, 'kamailio.pid'), `${pbx.kamailio.proc.pid}\n`);
  writeFileSync(join(RUN_DIR, 'info.json'), JSON.stringify(pbx.info(), null, 2));
  console.log(`stand-in PBX ready: ${JSON.stringify(pbx.info())}`);
}

main();
