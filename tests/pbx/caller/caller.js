// Browser caller for tests and the demo: a second SIP phone (JsSIP) with a small window API.
import JsSIP from 'jssip';

const events = [];
const waiters = [];
const calls = new Map();
let ua = null;
let realm = '';
let seq = 0;
const options = { autoAnswer: false, autoAcceptRefer: true, autoAcceptReplaces: true, useMicrophone: false, pcConfig: { iceServers: [] } };

const $ = (id) => document.getElementById(id);
function log(text) {
  const el = $('log');
  if (el) el.textContent = `${new Date().toISOString().slice(11, 23)} ${text}\n` + el.textContent;
}
function emit(type, data = {}) {
  const ev = { type, at: Date.now(), ...data };
  events.push(ev);
  log(`${type} ${JSON.stringify(data)}`);
  for (const w of [...waiters]) {
    if (w.type === type && w.pred(ev)) { waiters.splice(waiters.indexOf(w), 1); clearTimeout(w.timer); w.resolve(ev); }
  }
}
function setStatus(t) { const el = $('status'); if (el) el.textContent = t; }

// A steady tone instead of a microphone, so no device is needed.
let toneStream = null;
function localStream() {
  if (options.useMicrophone) return navigator.mediaDevices.getUserMedia({ audio: true, video: false });
  if (!toneStream) {
    const ctx = new AudioContext();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    gain.gain.value = 0.1;
    osc.frequency.value = 440;
    const dest = ctx.createMediaStreamDestination();
    osc.connect(gain).connect(dest);
    osc.start();
    ctx.resume().catch(() => {});
    toneStream = dest.stream;
  }
  return Promise.resolve(toneStream.clone());
}

const headerMap = (req) => {
  const out = {};
  for (const [name, list] of Object.entries(req?.headers || {})) out[name] = list.map((h) => h.raw);
  return out;
};

function track(session) {
  const id = ++seq;
  const info = { id, session, direction: session.direction, remote: session.remote_identity?.uri?.user || '', status: 'new', held: false };
  calls.set(id, info);
  session.on('peerconnection', ({ peerconnection }) => {
    peerconnection.addEventListener('track', (e) => { const a = $('remote'); if (a) a.srcObject = e.streams[0]; });
  });
  session.on('progress', () => { info.status = 'progress'; emit('progress', { id }); });
  session.on('accepted', () => { info.status = 'accepted'; emit('accepted', { id }); });
  session.on('confirmed', () => { info.status = 'confirmed'; emit('confirmed', { id }); });
  session.on('ended', (e) => { info.status = 'ended'; emit('ended', { id, cause: e.cause, originator: e.originator }); });
  session.on('failed', (e) => { info.status = 'failed'; emit('failed', { id, cause: e.cause, originator: e.originator, status: e.message?.status_code }); });
  session.on('hold', (e) => { info.held = true; emit('hold', { id, originator: e.originator }); });
  session.on('unhold', (e) => { info.held = false; emit('unhold', { id, originator: e.originator }); });
  session.on('newDTMF', (e) => { if (e.originator === 'remote') emit('dtmf', { id, tone: e.dtmf.tone }); });
  session.on('newInfo', (e) => { if (e.originator === 'remote') emit('info', { id, contentType: e.info.contentType, body: e.info.body }); });
  session.on('refer', (e) => {
    emit('refer', { id, target: e.request.refer_to?.uri?.toString() });
    if (!options.autoAcceptRefer) return;
    localStream().then((mediaStream) => e.accept((s) => emit('refer-call', { id, newId: findId(s) }), { mediaStream, pcConfig: options.pcConfig }));
  });
  session.on('replaces', (e) => {
    emit('replaces', { id });
    if (options.autoAcceptReplaces) e.accept();
  });
  return id;
}
const findId = (s) => { for (const [id, c] of calls) if (c.session === s) return id; return null; };

function pick(id, pred) {
  if (id != null) {
    const c = calls.get(id);
    if (!c) throw new Error(`no call ${id}`);
    return c;
  }
  const live = [...calls.values()].reverse().filter((c) => !c.session.isEnded());
  const c = live.find(pred || (() => true)) || live[0];
  if (!c) throw new Error('no live call');
  return c;
}

function reoffer(session, what) {
  return new Promise((resolve, reject) => {
    if (!session[what]({}, resolve)) reject(new Error(`${what} not possible now`));
  });
}

const target = (t) => (String(t).startsWith('sip:') ? String(t) : `sip:${t}@${realm}`);

async function doAnswer(c) {
  const mediaStream = await localStream();
  c.session.answer({ mediaStream, pcConfig: options.pcConfig });
}

const api = {
  options,
  events,
  configure(o) { Object.assign(options, o || {}); return { ...options }; },
  register({ user, password, realm: r, wsServer, displayName } = {}) {
    if (ua) { ua.stop(); ua = null; }
    realm = r;
    const socket = new JsSIP.WebSocketInterface(wsServer);
    ua = new JsSIP.UA({
      sockets: [socket], uri: `sip:${user}@${r}`, contact_uri: `sip:${user}@${r};transport=ws`,
      password, realm: r, display_name: displayName || undefined, register: true, register_expires: 300, session_timers: false,
    });
    ua.on('newRTCSession', ({ session, originator, request }) => {
      const id = findId(session) ?? track(session);
      if (originator !== 'remote') return;
      const c = calls.get(id);
      c.status = 'ringing';
      const replaces = request.hasHeader('replaces');
      emit('incoming', { id, from: session.remote_identity.uri.user, displayName: session.remote_identity.display_name || '', replaces, headers: headerMap(request) });
      if (options.autoAnswer || (replaces && options.autoAcceptReplaces)) doAnswer(c).catch((e) => emit('error', { message: String(e) }));
    });
    return new Promise((resolve, reject) => {
      ua.once('registered', () => { setStatus('registado'); emit('registered'); resolve(); });
      ua.once('registrationFailed', (e) => { setStatus('falhou'); emit('registrationFailed', { cause: e.cause }); reject(new Error(e.cause || 'registrationFailed')); });
      ua.start();
    });
  },
  unregister() { if (ua) { ua.stop(); ua = null; setStatus('não registado'); emit('unregistered'); } },
  async call(to, { extraHeaders = [] } = {}) {
    if (!ua) throw new Error('not registered');
    const mediaStream = await localStream();
    const session = ua.call(target(to), { mediaStream, extraHeaders, pcConfig: options.pcConfig, rtcOfferConstraints: { offerToReceiveAudio: true } });
    return findId(session) ?? track(session);
  },
  async answer(id) { await doAnswer(pick(id, (c) => c.status === 'ringing')); },
  hangup(id) { const c = pick(id); c.session.terminate(); },
  hangupAll() { for (const c of calls.values()) if (!c.session.isEnded()) c.session.terminate(); },
  reject(code = 486, id) { pick(id, (c) => c.status === 'ringing').session.terminate({ status_code: code }); },
  dtmf(tones, { transportType = 'INFO', id } = {}) { pick(id).session.sendDTMF(tones, { transportType }); },
  // Resolve once the re-INVITE has completed.
  hold(id) { return reoffer(pick(id).session, 'hold'); },
  unhold(id) { return reoffer(pick(id).session, 'unhold'); },
  // Blind transfer; with `replaces` (a call id) an attended one that replaces that call at the target.
  refer(to, { id, replaces } = {}) {
    const opts = replaces != null ? { replaces: pick(replaces).session } : {};
    pick(id).session.refer(target(to), opts);
  },
  async stats(id) {
    const pc = pick(id).session.connection;
    const out = { packetsSent: 0, packetsReceived: 0, bytesSent: 0, bytesReceived: 0 };
    if (!pc) return out;
    (await pc.getStats()).forEach((s) => {
      if (s.type === 'outbound-rtp' && s.kind === 'audio') { out.packetsSent += s.packetsSent || 0; out.bytesSent += s.bytesSent || 0; }
      if (s.type === 'inbound-rtp' && s.kind === 'audio') { out.packetsReceived += s.packetsReceived || 0; out.bytesReceived += s.bytesReceived || 0; }
    });
    return out;
  },
  state() {
    return {
      registered: !!ua && ua.isRegistered(),
      calls: [...calls.values()].map(({ id, direction, remote, status, held }) => ({ id, direction, remote, status, held })),
    };
  },
  // Resolves with the first event of `type` (already seen ones with index >= since count too).
  waitFor(type, { since = 0, timeoutMs = 15000, match } = {}) {
    const pred = (ev) => !match || Object.entries(match).every(([k, v]) => ev[k] === v);
    const seen = events.slice(since).find((ev) => ev.type === type && pred(ev));
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const w = { type, pred, resolve };
      w.timer = setTimeout(() => { waiters.splice(waiters.indexOf(w), 1); reject(new Error(`timeout waiting for ${type}`)); }, timeoutMs);
      waiters.push(w);
    });
  },
};
window.caller = api;

// The form, prefilled from config.json and the query string.
async function initForm() {
  let cfg = {};
  try { cfg = await (await fetch('config.json')).json(); } catch { /* page works without it */ }
  const q = new URLSearchParams(location.search);
  const v = (k, d) => q.get(k) ?? d ?? '';
  $('user').value = v('user', cfg.user);
  $('password').value = v('password', cfg.password);
  $('realm').value = v('realm', cfg.realm);
  $('ws').value = v('ws', cfg.wsServer);
  const reg = () => api.register({ user: $('user').value, password: $('password').value, realm: $('realm').value, wsServer: $('ws').value }).catch(() => {});
  const guard = (f) => () => Promise.resolve().then(f).catch((e) => log(`erro: ${e.message}`));
  $('btn-register').onclick = reg;
  $('btn-unregister').onclick = guard(() => api.unregister());
  $('btn-call').onclick = guard(() => api.call($('target').value));
  $('btn-answer').onclick = guard(() => api.answer());
  $('btn-hangup').onclick = guard(() => api.hangup());
  $('btn-hold').onclick = guard(() => api.hold());
  $('btn-unhold').onclick = guard(() => api.unhold());
  $('btn-dtmf').onclick = guard(() => api.dtmf($('dtmf').value));
  $('auto-answer').onchange = (e) => { options.autoAnswer = e.target.checked; };
  if (q.get('autoregister') === '1') reg();
}
initForm();
