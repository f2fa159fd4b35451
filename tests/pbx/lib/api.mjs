// The PBX REST API under "/api", as the softphone relies on it.
import { randomBytes } from 'node:crypto';
import { DEFAULT_FEATURES, newToken, signJwt } from './state.mjs';

const err = (status, message) => ({ status, body: { message } });
const ok = (body, status = 200) => ({ status, body });
const nowIso = () => new Date().toISOString();

export function createApi(pbx) {
  const S = () => pbx.state;
  const tenantBySlug = (slug) => S().tenants.find((t) => t.slug === slug);
  const extByNumber = (n) => S().extensions.find((e) => e.number === String(n));

  function bearer(req) {
    const m = /^Bearer\s+(.+)$/i.exec(req.headers.authorization || '');
    return m ? m[1].trim() : null;
  }

  // A token is an agent access token (JWT issued here) or an enrolled device's token.
  function resolveToken(token) {
    if (!token) return null;
    const at = S().tokens.access[token];
    if (at) {
      if (at.revoked || at.exp * 1000 <= Date.now()) return null;
      const agent = S().agents.find((a) => a.id === at.agentId);
      return agent ? { kind: 'agent', agent, extension: agent.extension, tenantSlug: agent.tenantSlug } : null;
    }
    const device = S().devices.find((d) => d.deviceToken === token && !d.revoked);
    return device ? { kind: 'device', device, extension: device.extension, tenantSlug: device.tenantSlug } : null;
  }

  function issueAccessToken(agent, ttlSeconds = agent.tokenTtlSeconds ?? 3600) {
    const tenant = tenantBySlug(agent.tenantSlug);
    const iat = Math.floor(Date.now() / 1000);
    const exp = iat + ttlSeconds;
    const token = signJwt({ sub: agent.id, agentId: agent.id, tenantId: tenant?.id ?? null, tenantSlug: agent.tenantSlug, agentCode: agent.code, iat, exp });
    S().tokens.access[token] = { agentId: agent.id, exp, revoked: false };
    return token;
  }

  function issueSipProvisionToken(extension) {
    const token = newToken('sipp');
    S().tokens.sipProvision[token] = { extension: String(extension), used: false, at: nowIso() };
    return token;
  }

  function issueAutoLoginToken(agent) {
    const token = newToken('auto');
    S().tokens.autoLogin[token] = { agentId: agent.id, used: false, at: nowIso() };
    return token;
  }

  function loginAnswer(agent, { autologin = false } = {}) {
    const base = autologin ? { tenantSlug: agent.tenantSlug, agentCode: agent.code } : {};
    if (!agent.extension) {
      return { ...base, agentName: agent.name, agentId: agent.id, requiresExtensionSelection: false, noExtensionAvailable: true,
        ...(autologin ? { autoLoginToken: issueAutoLoginToken(agent) } : {}) };
    }
    const loginAt = nowIso();
    Object.assign(agent, { loggedIn: true, loginAt, status: agent.initialAttendanceStatus || 'paused' });
    return {
      ...base,
      agentName: agent.name,
      agentId: agent.id,
      extensionNumber: agent.extension,
      currentExtension: `PJSIP/${agent.extension}-${randomBytes(4).toString('hex')}`,
      accessToken: issueAccessToken(agent),
      sipProvisionToken: issueSipProvisionToken(agent.extension),
      attendanceCampaignId: agent.campaignId ?? null,
      attendanceTabEnabled: !!agent.attendanceTabEnabled,
      loginAt,
      autoAvailableTimeoutSeconds: agent.autoAvailableTimeoutSeconds ?? null,
      initialAttendanceStatus: agent.initialAttendanceStatus || 'paused',
      requiresExtensionSelection: false,
      noExtensionAvailable: false,
      ...(agent.loginExtras || {}),
    };
  }

  // Guards: each returns an error answer or null.
  function needAuth(ctx, { agentOnly = false, tenant = false } = {}) {
    const who = resolveToken(bearer(ctx.req));
    if (!who) return err(401, 'Token inválido ou expirado');
    if (agentOnly && who.kind !== 'agent') return err(401, 'Sessão de agente necessária');
    if (tenant) {
      const slug = (ctx.req.headers['x-tenant-slug'] || '').trim();
      if (!slug) return err(400, 'Cabeçalho X-Tenant-Slug ausente');
      if (slug !== who.tenantSlug) return err(403, 'Tenant inválido para este token');
    }
    ctx.who = who;
    return null;
  }

  // Like the real PBX, an agent's own change of state is announced on "/cc".
  const statusChanged = (agent) =>
    pbx.realtime?.emitToAgent(agent.id, 'cc:agent_status_changed', { agentId: agent.id, status: agent.status, autoTriggered: false });

  const features = (ext) => ({ ...DEFAULT_FEATURES, ...(S().features[ext] || {}) });
  function setFeature(ctx, patch) {
    const ext = ctx.who.extension;
    if (!ext) return err(404, 'Ramal não encontrado');
    S().features[ext] = { ...features(ext), ...patch };
    return ok({ extensionNumber: ext, ...features(ext) });
  }
  const boolBody = (ctx) => (typeof ctx.body?.enabled === 'boolean' ? null : err(400, ['enabled must be a boolean value']));

  const routes = [
    ['POST', '/quorvane/activate', (ctx) => {
      const { activationCode, tenantSlug } = ctx.body || {};
      const missing = [];
      if (!activationCode) missing.push('activationCode should not be empty');
      if (!tenantSlug) missing.push('tenantSlug should not be empty');
      if (missing.length) return err(400, missing);
      const tenant = tenantBySlug(String(tenantSlug).trim().toLowerCase());
      const code = S().activationCodes.find((c) => c.code.toUpperCase() === String(activationCode).toUpperCase() && c.tenantSlug === tenant?.slug);
      if (!tenant || !code || (code.used && !code.reusable)) return err(404, 'Código de ativação inválido ou empresa não encontrada');
      const ext = extByNumber(code.extension);
      if (!ext) return err(404, 'Ramal não encontrado');
      code.used = true;
      const device = { deviceToken: newToken('dev'), extension: ext.number, tenantSlug: tenant.slug, phoneMode: code.phoneMode, revoked: false, activatedAt: nowIso(), code: code.code };
      S().devices.push(device);
      const answer = {
        deviceToken: device.deviceToken, extensionId: ext.id, extensionNumber: ext.number, extensionName: ext.name,
        tenantId: tenant.id, tenantSlug: tenant.slug, tenantName: tenant.name, userId: ext.userId ?? null, userName: ext.userName ?? '',
        sipProvisionToken: issueSipProvisionToken(ext.number),
      };
      if (code.phoneMode) answer.phoneMode = code.phoneMode;
      return ok(answer);
    }],
    ['POST', '/quorvane/sip-token', (ctx) => {
      const token = ctx.body?.deviceToken;
      const device = S().devices.find((d) => d.deviceToken === token);
      if (!token || !device || device.revoked) return err(401, 'Dispositivo revogado');
      device.lastRefreshAt = nowIso();
      return ok({ sipProvisionToken: issueSipProvisionToken(device.extension), phoneMode: device.phoneMode || 'pbx' });
    }],
    ['POST', '/cc/agent/desktop/login', (ctx) => {
      const slug = (ctx.req.headers['x-tenant-slug'] || '').trim();
      if (!slug) return err(400, 'Cabeçalho X-Tenant-Slug ausente');
      const { agentCode, password } = ctx.body || {};
      const agent = S().agents.find((a) => a.tenantSlug === slug && a.code === String(agentCode ?? ''));
      if (!tenantBySlug(slug) || !agent || agent.password !== password) return err(401, 'Código de agente ou senha inválidos');
      return ok(loginAnswer(agent));
    }],
    ['POST', '/cc/agent/desktop/autologin/consume', (ctx) => {
      const t = S().tokens.autoLogin[ctx.body?.token];
      const agent = t && S().agents.find((a) => a.id === t.agentId);
      if (!t || t.used || !agent) return err(401, 'Token de auto-login inválido ou expirado');
      t.used = true;
      return ok(loginAnswer(agent, { autologin: true }));
    }],
    ['POST', /^\/cc\/agents\/([^/]+)\/logout$/, (ctx) => {
      const e = needAuth(ctx, { agentOnly: true, tenant: true });
      if (e) return e;
      if (ctx.params[0] !== ctx.who.agent.id) return err(403, 'Agente diferente do token');
      S().tokens.access[bearer(ctx.req)].revoked = true;
      Object.assign(ctx.who.agent, { loggedIn: false, status: 'offline' });
      return ok({ success: true });
    }],
    ['GET', '/cc/agents/me/queues', (ctx) => needAuth(ctx, { agentOnly: true, tenant: true }) || ok(ctx.who.agent.queues || [])],
    ['GET', '/pbx/extensions/sip-provision/consume', (ctx) => {
      const t = S().tokens.sipProvision[ctx.query.get('token') || ''];
      if (!t || t.used) return err(401, 'Token SIP expirado ou inválido');
      t.used = true;
      const ext = extByNumber(t.extension);
      if (!ext) return err(404, 'Ramal não encontrado');
      return ok({
        sipUser: ext.number, sipPassword: ext.password, sipRealm: S().sipRealm, wsServer: pbx.sipWsUrl,
        stunServer: pbx.stunUrl, turnServer: '', turnUsername: '', turnPassword: '',
        extensionNumber: ext.number, extensionName: ext.name, ...(S().provisionExtras || {}),
      });
    }],
    ['GET', '/pbx/webrtc-config', () => ok(S().webrtcConfig || {})],
    ['GET', '/pbx/extensions/features', (ctx) => needAuth(ctx) || ok({ extensionNumber: ctx.who.extension, ...features(ctx.who.extension) })],
    ['POST', '/pbx/extensions/dnd', (ctx) => needAuth(ctx) || boolBody(ctx) || setFeature(ctx, { dnd: ctx.body.enabled })],
    ['POST', '/pbx/extensions/auto-answer', (ctx) => needAuth(ctx) || boolBody(ctx) || setFeature(ctx, { autoAnswer: ctx.body.enabled })],
    ['POST', '/pbx/extensions/call-waiting', (ctx) => needAuth(ctx) || boolBody(ctx) || setFeature(ctx, { callWaiting: ctx.body.enabled })],
    ['POST', '/pbx/extensions/call-forward', (ctx) => {
      const e = needAuth(ctx) || boolBody(ctx);
      if (e) return e;
      const target = typeof ctx.body.target === 'string' ? ctx.body.target.trim() : '';
      if (ctx.body.enabled && !target) return err(400, ['target should not be empty']);
      return setFeature(ctx, { callForward: ctx.body.enabled, callForwardTarget: ctx.body.enabled ? target : '' });
    }],
    ['POST', '/cc/agents/me/set-available', (ctx) => {
      const e = needAuth(ctx, { agentOnly: true, tenant: true });
      if (e) return e;
      Object.assign(ctx.who.agent, { status: 'available', pauseReasonId: null });
      statusChanged(ctx.who.agent);
      return ok({ status: 'available' });
    }],
    ['POST', '/cc/agents/me/pause', (ctx) => {
      const e = needAuth(ctx, { agentOnly: true, tenant: true });
      if (e) return e;
      const id = ctx.body?.pauseReasonId;
      const reason = S().pauseReasons.find((r) => r.id === id && r.isActive !== false);
      if (!reason) return err(400, 'Motivo de pausa inválido');
      Object.assign(ctx.who.agent, { status: 'paused', pauseReasonId: reason.id });
      statusChanged(ctx.who.agent);
      return ok({ status: 'paused', pauseReasonId: reason.id });
    }],
    ['GET', '/cc/pause-reasons', (ctx) => needAuth(ctx, { agentOnly: true, tenant: true }) || ok(S().pauseReasons)],
    ['GET', '/cc/agents/me/pending-screen-pop', (ctx) => needAuth(ctx, { agentOnly: true, tenant: true }) || ok(S().screenPops[ctx.who.agent.id] || {})],
    ['GET', /^\/cc\/campaigns\/([^/]+)\/attendance-config$/, (ctx) => {
      const e = needAuth(ctx, { agentOnly: true, tenant: true });
      if (e) return e;
      const cfg = S().campaigns[ctx.params[0]];
      return cfg ? ok(cfg) : err(404, 'Campanha não encontrada');
    }],
    ['POST', /^\/cc\/calls\/([^/]+)\/finalize$/, (ctx) => {
      const e = needAuth(ctx, { agentOnly: true, tenant: true });
      if (e) return e;
      const callId = ctx.params[0];
      const b = ctx.body || {};
      if (String(b.agentId ?? '') !== ctx.who.agent.id) return err(403, 'Agente diferente do token');
      if (typeof b.talkDuration !== 'number' || typeof b.initiatedHangup !== 'boolean') {
        return err(400, ['talkDuration must be a number', 'initiatedHangup must be a boolean value']);
      }
      if (S().finalizations.some((f) => f.callId === callId)) return err(404, 'Chamada não encontrada ou já finalizada');
      S().finalizations.push({ callId, at: nowIso(), ...b });
      const pop = S().screenPops[ctx.who.agent.id];
      if (pop && pop.callId === callId) delete S().screenPops[ctx.who.agent.id];
      if (S().announceFinalization) pbx.realtime?.emitToAgent(ctx.who.agent.id, 'cc:session_finalized', { callId });
      return ok({ callId, finalized: true });
    }],
  ];

  function match(method, path) {
    for (const [m, p, h] of routes) {
      if (m !== method) continue;
      if (typeof p === 'string' ? p === path : p.test(path)) {
        const params = typeof p === 'string' ? [] : p.exec(path).slice(1).map((s) => { try { return decodeURIComponent(s); } catch { return s; } });
        return { handler: h, params };
      }
    }
    return null;
  }

  // `path` is below "/api", without the query.
  function handle(method, path, ctx) {
    const found = match(method, path);
    if (!found) return match(method === 'GET' ? 'POST' : 'GET', path) ? err(405, 'Método não permitido') : err(404, `Cannot ${method} /api${path}`);
    ctx.params = found.params;
    return found.handler(ctx);
  }

  return { handle, resolveToken, issueAccessToken, issueSipProvisionToken, issueAutoLoginToken };
}
