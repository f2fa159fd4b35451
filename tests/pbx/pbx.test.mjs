// The stand-in PBX itself. Run inside the name/trust namespace: tests/pbx/with-hosts.sh node --test tests/pbx/pbx.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { io } from 'socket.io-client';
import { API_HOST, PBX_WEB_HOST, UPDATE_HOST } from './lib/config.mjs';
import { startPbx, stopPbx, pbx, control, sipRegister, CONTROL_URL } from './lib/client.mjs';

const API = `https://${API_HOST}/api`;
let info;
let startedHere = false;

async function call(method, path, { body, token, tenant, headers = {} } = {}) {
  const h = { ...headers };
  if (body !== undefined) h['Content-Type'] = 'application/json';
  if (token) h.Authorization = `Bearer ${token}`;
  if (tenant) h['X-Tenant-Slug'] = tenant;
  const res = await fetch(API + path, { method, headers: h, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: res.status, body: await res.json() };
}

before(async () => {
  assert.equal(process.env.PBX_WITH_HOSTS, '1', 'run inside tests/pbx/with-hosts.sh');
  startedHere = !(await fetch(`${CONTROL_URL}/health`).then((r) => r.ok, () => false));
  info = await startPbx();
  await pbx.reset();
});

after(async () => {
  if (startedHere) await stopPbx();
});

test('device enrolment, SIP provisioning and features over trusted HTTPS', async () => {
  const act = await call('POST', '/quorvane/activate', { body: { activationCode: info.demo.activationCode, tenantSlug: 'demo' } });
  assert.equal(act.status, 200);
  assert.equal(act.body.extensionNumber, '1001');
  assert.equal(act.body.phoneMode, 'pbx');

  const refresh = await call('POST', '/quorvane/sip-token', { body: { deviceToken: act.body.deviceToken } });
  assert.deepEqual(Object.keys(refresh.body).sort(), ['phoneMode', 'sipProvisionToken']);

  const consume = (t) => call('GET', `/pbx/extensions/sip-provision/consume?token=${encodeURIComponent(t)}`);
  const prov = await consume(refresh.body.sipProvisionToken);
  assert.equal(prov.status, 200);
  assert.equal(prov.body.sipUser, '1001');
  assert.equal(prov.body.wsServer, info.sip.wsUrl);
  assert.deepEqual((await consume(refresh.body.sipProvisionToken)).body, { message: 'Token SIP expirado ou inválido' });

  const dev = act.body.deviceToken;
  assert.equal((await call('POST', '/pbx/extensions/call-forward', { token: dev, body: { enabled: true, target: '1002' } })).status, 200);
  const f = await call('GET', '/pbx/extensions/features', { token: dev });
  assert.equal(f.body.callForward, true);
  assert.equal(f.body.callForwardTarget, '1002');
});

test('agent session endpoints', async () => {
  const login = await call('POST', '/cc/agent/desktop/login', { tenant: 'demo', body: { agentCode: info.demo.agentCode, password: info.demo.agentPassword } });
  assert.equal(login.status, 200);
  assert.equal(login.body.requiresExtensionSelection, false);
  assert.equal(login.body.noExtensionAvailable, false);
  const claims = JSON.parse(Buffer.from(login.body.accessToken.split('.')[1], 'base64url'));
  assert.equal(claims.agentId, login.body.agentId);
  const auth = { token: login.body.accessToken, tenant: 'demo' };

  assert.equal((await call('POST', '/cc/agents/me/pause', { ...auth, body: { pauseReasonId: 'pr-cafe' } })).status, 200);
  assert.equal((await pbx.state(`agents/${login.body.agentId}`)).status, 'paused');

  const pop = { callId: 'call-1', agentExtension: 'PJSIP/2001', bridgedAt: new Date().toISOString(), clientData: { fields: [] } };
  await pbx.screenPop(login.body.agentId, pop, { emit: false });
  assert.deepEqual((await call('GET', '/cc/agents/me/pending-screen-pop', auth)).body, pop);

  const fin = { agentId: login.body.agentId, outcomeId: null, talkDuration: 12, initiatedHangup: true };
  assert.equal((await call('POST', '/cc/calls/call-1/finalize', { ...auth, body: fin })).status, 200);
  assert.deepEqual((await call('GET', '/cc/agents/me/pending-screen-pop', auth)).body, {});
  const again = await call('POST', '/cc/calls/call-1/finalize', { ...auth, body: fin });
  assert.equal(again.status, 404);

  const none = await call('POST', '/cc/agent/desktop/login', { tenant: 'demo', body: { agentCode: '9002', password: info.demo.agentPassword } });
  assert.equal(none.body.noExtensionAvailable, true);
});

test('error answers carry a message text or list', async () => {
  const agentToken = await pbx.accessToken('ag-9001');
  const cases = [
    ['bad credentials', 'POST', '/cc/agent/desktop/login', { tenant: 'demo', body: { agentCode: '9001', password: 'x' } }, 401, 'string'],
    ['missing body fields', 'POST', '/quorvane/activate', { body: {} }, 400, 'array'],
    ['revoked device', 'POST', '/quorvane/sip-token', { body: { deviceToken: 'nope' } }, 401, 'string'],
    ['forward without target', 'POST', '/pbx/extensions/call-forward', { token: agentToken, body: { enabled: true } }, 400, 'array'],
    ['other tenant', 'GET', '/cc/pause-reasons', { token: agentToken, tenant: 'acme' }, 403, 'string'],
    ['unknown campaign', 'GET', '/cc/campaigns/x%2Fy/attendance-config', { token: agentToken, tenant: 'demo' }, 404, 'string'],
    ['expired token', 'GET', '/cc/agents/me/queues', { token: await pbx.accessToken('ag-9001', -5), tenant: 'demo' }, 401, 'string'],
  ];
  for (const [name, method, path, opts, status, kind] of cases) {
    const r = await call(method, path, opts);
    assert.equal(r.status, status, name);
    assert.equal(Array.isArray(r.body.message) ? 'array' : typeof r.body.message, kind, name);
  }
});

test('control API records requests, applies overrides and serves update files', async () => {
  await pbx.clearRequests();
  await pbx.override({ method: 'GET', path: '/api/pbx/webrtc-config', status: 503, body: { message: 'fora' }, times: 1 });
  assert.equal((await call('GET', '/pbx/webrtc-config', { headers: { 'X-Probe': 'yes' } })).status, 503);
  assert.equal((await call('GET', '/pbx/webrtc-config')).status, 200);
  const seen = await pbx.requests({ path: '/api/pbx/webrtc-config' });
  assert.equal(seen.length, 2);
  assert.equal(seen[0].headers['x-probe'], 'yes');
  assert.equal(seen[0].host, API_HOST);

  await pbx.updateFile('/quorvane/ombrisel.json', { body: { version: '1.0.97' } });
  const manifest = await (await fetch(`https://${UPDATE_HOST}/quorvane/ombrisel.json`)).json();
  assert.equal(manifest.version, '1.0.97');
  const page = await fetch(`https://${PBX_WEB_HOST}/caller/caller.js`);
  assert.match(page.headers.get('content-type'), /javascript/);
  await assert.rejects(control('GET', '/no-such-route'), /404/);
});

test('the update host streams files from disk, drops a download part-way and hides the length on request', async () => {
  const { mkdtempSync, writeFileSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const https = await import('node:https');
  const file = join(mkdtempSync(join(tmpdir(), 'pbx-update-')), 'pkg');
  const bytes = Buffer.alloc(1 << 20, 7);
  writeFileSync(file, bytes);
  // The raw exchange: status, headers, the bytes that arrived and how the body ended.
  const get = (path) => new Promise((resolve) => {
    const req = https.get(`https://${UPDATE_HOST}${path}`, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), complete: res.complete }));
      res.on('error', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), complete: false }));
      res.on('aborted', () => {});
    });
    req.on('error', (e) => resolve({ error: e.message }));
  });
  await pbx.putUpdateFile('/q/pkg', { file });
  const whole = await get('/q/pkg');
  assert.equal(whole.status, 200);
  assert.equal(whole.headers['content-length'], String(bytes.length));
  assert.ok(whole.body.equals(bytes));

  await pbx.putUpdateFile('/q/pkg', { file, cutAfter: 300000 });
  const cut = await get('/q/pkg');
  assert.equal(cut.headers['content-length'], String(bytes.length));
  assert.equal(cut.complete, false);
  assert.ok(cut.body.length <= 300000);

  await pbx.putUpdateFile('/q/pkg', { file, chunked: true });
  const chunked = await get('/q/pkg');
  assert.equal(chunked.headers['content-length'], undefined);
  assert.ok(chunked.body.equals(bytes));

  // Held part-way until released; the length is announced from the start.
  await pbx.putUpdateFile('/q/pkg', { file, holdAfter: 256 * 1024 });
  let arrived = 0, ended = false;
  const held = new Promise((resolve) => https.get(`https://${UPDATE_HOST}/q/pkg`, (res) => {
    const chunks = [];
    res.on('data', (c) => { chunks.push(c); arrived += c.length; });
    res.on('end', () => { ended = true; resolve({ headers: res.headers, body: Buffer.concat(chunks) }); });
  }));
  while (arrived < 256 * 1024) await new Promise((r) => setTimeout(r, 20));
  assert.equal(arrived, 256 * 1024, 'the bytes before the hold, no more');
  assert.equal(ended, false);
  await pbx.updateFile('/q/pkg', { holdAfter: null });
  const whole2 = await held;
  assert.equal(whole2.headers['content-length'], String(bytes.length));
  assert.ok(whole2.body.equals(bytes));

  // A file with `next` answers once, then `next` answers.
  await pbx.putUpdateFile('/q/seq', { body: { version: '1.0.95' }, next: { body: { version: '1.0.97' } } });
  assert.deepEqual(JSON.parse((await get('/q/seq')).body), { version: '1.0.95' });
  assert.deepEqual(JSON.parse((await get('/q/seq')).body), { version: '1.0.97' });
  assert.deepEqual(JSON.parse((await get('/q/seq')).body), { version: '1.0.97' });

  await pbx.putUpdateFile('/q/moved', { status: 302, headers: { Location: '/q/pkg' }, body: '' });
  const moved = await get('/q/moved');
  assert.deepEqual([moved.status, moved.headers.location], [302, '/q/pkg']);
});

test('realtime channels refuse a bad token and deliver pushed events', async () => {
  const connect = (nsp, auth) => {
    const s = io(`https://${API_HOST}${nsp}`, { auth, transports: ['websocket'], reconnection: false });
    return new Promise((resolve) => {
      s.once('connect', () => resolve({ s, ok: true }));
      s.once('connect_error', (e) => resolve({ s, ok: false, message: e.message }));
    });
  };
  const bad = await connect('/cc', { token: 'bad' });
  bad.s.close();
  assert.deepEqual([bad.ok, bad.message], [false, 'Token inválido ou expirado']);

  const token = await pbx.accessToken('ag-9001');
  const blf = io(`https://${API_HOST}/blf`, { auth: { token }, transports: ['websocket'], reconnection: false });
  const initial = await new Promise((r) => blf.once('blf:initial_state', r));
  blf.close();
  assert.ok(initial.some((e) => e.extension === '1001'));

  const cc = await connect('/cc', { token, tenantId: 'tnt-demo', agentId: 'ag-9001', agentExtension: 'PJSIP/2001' });
  assert.ok(cc.ok);
  const got = new Promise((r) => cc.s.once('cc:agent_status_changed', r));
  assert.deepEqual(await pbx.emit('/cc', 'cc:agent_status_changed', { agentId: 'ag-9001', status: 'available' }, token), { delivered: 1 });
  assert.equal((await got).status, 'available');
  assert.equal((await pbx.sockets()).find((s) => s.namespace === '/cc').auth.agentExtension, 'PJSIP/2001');
  // The agent's own pause and return are announced to that agent's sockets.
  for (const [path, body, status] of [['/cc/agents/me/pause', { pauseReasonId: 'pr-cafe' }, 'paused'], ['/cc/agents/me/set-available', undefined, 'available']]) {
    const announced = new Promise((r) => cc.s.once('cc:agent_status_changed', r));
    assert.equal((await call('POST', path, { token, tenant: 'demo', body })).status, 200);
    assert.deepEqual(await announced, { agentId: 'ag-9001', status, autoTriggered: false });
  }
  cc.s.close();
});

test("a finalisation is announced on '/cc' only when announceFinalization is on", async () => {
  await pbx.reset();
  const token = await pbx.accessToken('ag-9001');
  const s = io(`https://${API_HOST}/cc`, { auth: { token }, transports: ['websocket'], reconnection: false });
  await new Promise((r) => s.once('connect', r));
  const heard = [];
  s.onAny((event, data) => heard.push([event, data]));
  const finalize = (callId) => call('POST', `/cc/calls/${callId}/finalize`, { token, tenant: 'demo', body: { agentId: 'ag-9001', outcomeId: null, talkDuration: 3, initiatedHangup: false } });
  // A pushed marker arrives after anything the requests before it sent.
  const marker = async () => {
    const n = heard.length;
    await pbx.emit('/cc', 'test:marker', null, token);
    for (let i = 0; i < 250 && heard.length === n; i++) await new Promise((r) => setTimeout(r, 20));
  };

  assert.equal((await finalize('call-0')).status, 200);
  await marker();
  await pbx.merge({ announceFinalization: true });
  assert.equal((await finalize('call-1')).status, 200);
  assert.equal((await finalize('call-1')).status, 404, 'a refused finalisation tells nothing');
  await marker();
  s.close();
  assert.deepEqual(heard, [['test:marker', null], ['cc:session_finalized', { callId: 'call-1' }], ['test:marker', null]]);
  await pbx.reset();
});

test('Kamailio answers REGISTER over WebSocket', async () => {
  const reg = (o) => sipRegister({ realm: info.sip.realm, wsUrl: info.sip.wsUrl, ...o });
  const cases = [
    ['no credentials', { user: '1002' }, [401]],
    ['good password', { user: '1002', password: 'pw-1002' }, [401, 200]],
    ['unknown user', { user: '9999', password: 'x' }, [401, 404]],
    ['refusing port', { user: '1002', password: 'pw-1002', wsUrl: info.sip.refusingWsUrl }, [404]],
  ];
  for (const [name, o, codes] of cases) assert.deepEqual(await reg(o), codes, name);
  assert.ok('1002' in (await pbx.sipLocations()));
});

test('the SIP server goes down with its registrations and comes back on the control switch; a reset brings it back', async (t) => {
  const reg = () => sipRegister({ realm: info.sip.realm, wsUrl: info.sip.wsUrl, user: '1002', password: 'pw-1002' });
  t.after(() => pbx.sipOutage(false));
  assert.deepEqual(await reg(), [401, 200]);
  await pbx.sipOutage(true);
  await assert.rejects(reg(), /ECONNREFUSED/);
  await pbx.sipOutage(false);
  assert.deepEqual(await pbx.sipLocations(), {}, 'the registrations went with the server');
  assert.deepEqual(await reg(), [401, 200]);
  await pbx.sipOutage(true);
  await pbx.reset();
  assert.deepEqual(await reg(), [401, 200]);
});

test('the realtime channels go down and come back on the control switch', async (t) => {
  const token = await pbx.accessToken('ag-9001');
  const connect = () => new Promise((resolve) => {
    const s = io(`https://${API_HOST}/blf`, { auth: { token }, transports: ['websocket'], reconnection: false });
    s.once('connect', () => resolve({ s, ok: true }));
    s.once('connect_error', () => resolve({ s, ok: false }));
  });
  const first = await connect();
  t.after(() => first.s.disconnect());
  assert.equal(first.ok, true);
  const dropped = new Promise((r) => first.s.once('disconnect', r));
  await pbx.realtimeOutage(true);
  // A dropped connection, not a server goodbye: a client would try again.
  assert.equal(await dropped, 'transport close');
  const refused = await connect();
  refused.s.disconnect();
  assert.equal(refused.ok, false);
  await pbx.realtimeOutage(false);
  const back = await connect();
  back.s.disconnect();
  assert.equal(back.ok, true);
});

test('the HTTPS port drops and comes back on the control switch: held connections go through, closed ones never', async (t) => {
  t.after(() => pbx.httpsOutage(false));
  const until = async (what, fn) => {
    const deadline = Date.now() + 10000;
    while (!(await fn())) {
      assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await pbx.clearRequests();
  assert.deepEqual(await pbx.httpsOutage(true), { on: true, held: 0, taken: 0, unsettled: 0 });
  // A connection of its own each, closed when the request is given up.
  const get = (path) => {
    const req = https.get(`${API}${path}`, { agent: false });
    const status = new Promise((resolve) => {
      req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
      req.on('error', (e) => resolve(e.code));
    });
    return { req, status };
  };
  const kept = get('/outage/kept');
  const dropped = get('/outage/dropped');
  await until('both connections held', async () => (await pbx.httpsOutageState()).held === 2);
  dropped.req.destroy();
  assert.equal(await dropped.status, 'ECONNRESET');
  await until('the dropped connection let go', async () => (await pbx.httpsOutageState()).held === 1);
  assert.deepEqual(await pbx.requests({ prefix: '/api/outage/' }), []);
  assert.equal((await pbx.httpsOutage(false)).on, false);
  assert.equal(await kept.status, 404);
  await until('every connection let through settled', async () => (await pbx.httpsOutageState()).unsettled === 0);
  assert.deepEqual((await pbx.requests({ prefix: '/api/outage/' })).map((r) => r.path), ['/api/outage/kept']);
});

test('enrolled devices outlive a restart of the stand-in; a reset forgets them', async (t) => {
  // Restarting a stand-in someone else started would pull it from under them.
  if (!startedHere) return t.skip('the stand-in was started elsewhere');
  const act = await call('POST', '/quorvane/activate', { body: { activationCode: info.demo.activationCode, tenantSlug: 'demo' } });
  assert.equal(act.status, 200);
  await stopPbx();
  await startPbx();
  const refresh = await call('POST', '/quorvane/sip-token', { body: { deviceToken: act.body.deviceToken } });
  assert.equal(refresh.status, 200, JSON.stringify(refresh.body));
  await pbx.reset();
  await stopPbx();
  await startPbx();
  assert.equal((await call('POST', '/quorvane/sip-token', { body: { deviceToken: act.body.deviceToken } })).status, 401);
});
