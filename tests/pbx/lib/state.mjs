// Fixture state of the stand-in PBX: what tests set and inspect over the control API.
import { createHmac, randomBytes } from 'node:crypto';
import { PBX_WEB_HOST, STUN_HOST } from './config.mjs';
import { projectVersion } from '../../../scripts/project-version.mjs';

export const DEMO = {
  tenantSlug: 'demo',
  activationCode: 'DEM-1001',
  ccActivationCode: 'DEM-2002',
  agentCode: '9001',
  agentPassword: 'demo123',
};

export function defaultState() {
  return {
    sipRealm: PBX_WEB_HOST,
    tenants: [{ id: 'tnt-demo', slug: 'demo', name: 'Empresa Demo' }],
    // SIP users of Kamailio; `password` is the SIP password.
    extensions: [
      { id: 'ext-1001', number: '1001', name: 'Ana Lima', password: 'pw-1001', tenantSlug: 'demo', userId: 'usr-1001', userName: 'Ana Lima' },
      { id: 'ext-1002', number: '1002', name: 'Bruno Costa', password: 'pw-1002', tenantSlug: 'demo', userId: 'usr-1002', userName: 'Bruno Costa' },
      { id: 'ext-1003', number: '1003', name: 'Chamador Teste', password: 'pw-1003', tenantSlug: 'demo', userId: 'usr-1003', userName: '' },
      { id: 'ext-1004', number: '1004', name: 'Dora Reis', password: 'pw-1004', tenantSlug: 'demo', userId: 'usr-1004', userName: 'Dora Reis' },
      { id: 'ext-2001', number: '2001', name: 'Posto CC 1', password: 'pw-2001', tenantSlug: 'demo', userId: 'usr-2001', userName: '' },
      { id: 'ext-2002', number: '2002', name: 'Posto CC 2', password: 'pw-2002', tenantSlug: 'demo', userId: 'usr-2002', userName: 'Eva Prado' },
    ],
    // `reusable` codes survive use (the demo's); others are single-use.
    activationCodes: [
      { code: DEMO.activationCode, tenantSlug: 'demo', extension: '1001', phoneMode: 'pbx', reusable: true, used: false },
      { code: DEMO.ccActivationCode, tenantSlug: 'demo', extension: '2002', phoneMode: 'cc', reusable: true, used: false },
    ],
    devices: [],
    agents: [
      {
        id: 'ag-9001', code: DEMO.agentCode, password: DEMO.agentPassword, tenantSlug: 'demo', name: 'Carla Mendes',
        extension: '2001', campaignId: 'camp-vendas', attendanceTabEnabled: true, autoAvailableTimeoutSeconds: null,
        initialAttendanceStatus: 'paused', tokenTtlSeconds: 8 * 3600,
        queues: [{ id: 'q-vendas', name: 'Vendas', extension: '8001' }],
        status: 'offline', loggedIn: false, loginExtras: null,
      },
      {
        id: 'ag-9002', code: '9002', password: DEMO.agentPassword, tenantSlug: 'demo', name: 'Davi Nunes',
        extension: null, campaignId: null, attendanceTabEnabled: true, autoAvailableTimeoutSeconds: null,
        initialAttendanceStatus: 'paused', tokenTtlSeconds: 8 * 3600, queues: [], status: 'offline', loggedIn: false, loginExtras: null,
      },
    ],
    campaigns: {
      'camp-vendas': {
        campaignId: 'camp-vendas', campaignName: 'Vendas Ativas', queueName: 'Vendas',
        screenPopEnabled: true, screenPopDocked: true, wrapUpTimeoutSeconds: 60, autoAvailableTimeoutSeconds: null,
        protocolEnabled: true, protocolPrefix: 'VND', protocolRequired: false, protocolAutoGen: true, generatedProtocol: 'VND-000123',
        outcomesRequired: true,
        outcomes: [
          { id: 'out-venda', name: 'Venda realizada', type: 'success' },
          { id: 'out-retorno', name: 'Retornar depois', type: 'callback' },
          { id: 'out-recusa', name: 'Recusou', type: 'reject' },
        ],
        screenPopFields: [{ key: 'nome', label: 'Nome' }, { key: 'cpf', label: 'CPF' }],
      },
    },
    pauseReasons: [
      { id: 'pr-cafe', name: 'Café', isPaid: true, isActive: true },
      { id: 'pr-almoco', name: 'Almoço', isPaid: false, isActive: true },
      { id: 'pr-treino', name: 'Treinamento', isPaid: true },
      { id: 'pr-antigo', name: 'Motivo antigo', isPaid: false, isActive: false },
    ],
    // agentId -> pending ScreenPop (what "/cc/agents/me/pending-screen-pop" answers).
    screenPops: {},
    finalizations: [],
    // On: a finalisation is followed by "cc:session_finalized" on the agent's "/cc" sockets, as a live PBX does.
    announceFinalization: false,
    // extension number -> switches; missing numbers read as the defaults.
    features: {},
    // BLF list sent on "/blf" connect; null derives it from `extensions` (all "available").
    blf: null,
    webrtcConfig: { iceServers: STUN_HOST ? [{ urls: `stun:${STUN_HOST}` }] : [], iceTransportPolicy: 'all' },
    // Extra members merged into every SIP provision answer (e.g. turnServer).
    provisionExtras: {},
    // Files of the update host: path -> { status?, contentType?, headers?, body (text or JSON value) | base64
    // | file (a path on this machine), delayMs? (wait before answering), chunked? (no Content-Length),
    // cutAfter? (send this many bytes of the announced length, then drop the connection), holdAfter? (send
    // this many bytes, then wait until the control API removes holdAfter), next? (a file that takes this
    // one's place once it has been asked for), fill? (a body of this many zero bytes, made as it goes out),
    // endless? (zero bytes until the client leaves; the stand-in stops by itself after 2 GiB or 120 s),
    // length? (the Content-Length to announce, whatever is sent) }. Every write waits for the client, so a
    // client that stops reading holds the host's memory at one piece.
    updateFiles: {
      '/quorvane/ombrisel.json': { body: { version: projectVersion(), notes: '', pub_date: '2025-01-01T00:00:00Z', platforms: {} } },
    },
    // Canned answers that win over the normal handler: { method?, path ("/api/..." or "re:<regex>"), status, body, headers?, times? }.
    overrides: [],
    tokens: { access: {}, sipProvision: {}, autoLogin: {} },
  };
}

export const DEFAULT_FEATURES = { dnd: false, autoAnswer: false, callForward: false, callForwardTarget: '', callWaiting: true };

const JWT_SECRET = randomBytes(32);
const b64url = (buf) => Buffer.from(buf).toString('base64').replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');

export function signJwt(payload) {
  const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = b64url(JSON.stringify(payload));
  const sig = b64url(createHmac('sha256', JWT_SECRET).update(`${head}.${body}`).digest());
  return `${head}.${body}.${sig}`;
}

export const newToken = (prefix) => `${prefix}_${randomBytes(12).toString('hex')}`;

// Objects merge key by key; arrays and other values replace; null deletes the key.
export function deepMerge(target, patch) {
  if (!patch || typeof patch !== 'object' || Array.isArray(patch)) return patch;
  const out = target && typeof target === 'object' && !Array.isArray(target) ? { ...target } : {};
  for (const [k, v] of Object.entries(patch)) {
    if (v === null) delete out[k];
    else if (typeof v === 'object' && !Array.isArray(v)) out[k] = deepMerge(out[k], v);
    else out[k] = v;
  }
  return out;
}
