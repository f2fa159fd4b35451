// Paths, ports and host names of the stand-in PBX. Host names come only from config/hosts.env.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readHostsEnv } from '../../support/hosts.mjs';

export const PBX_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const REPO_DIR = resolve(PBX_DIR, '..', '..');
export const RUN_DIR = resolve(process.env.PBX_RUN_DIR || join(REPO_DIR, 'tests', '.run', 'pbx'));

export const HOSTS = readHostsEnv();
export const API_HOST = HOSTS.API_HOST;
export const PBX_WEB_HOST = HOSTS.PBX_WEB_HOST;
export const UPDATE_HOST = HOSTS.UPDATE_HOST;
export const MAKER_DOMAIN = HOSTS.MAKER_DOMAIN;
export const STUN_HOST = HOSTS.STUN_HOST || '';

const num = (v, d) => (v && /^\d+$/.test(v) ? Number(v) : d);

// One loopback address for everything; another 127.x address lets two stand-ins run side by side.
export const PBX_IP = process.env.PBX_IP || '127.0.0.1';
export const PORTS = {
  https: num(process.env.PBX_HTTPS_PORT, 443),
  control: num(process.env.PBX_CONTROL_PORT, 18080),
  sip: num(process.env.PBX_SIP_PORT, 18088),
  sipRefusing: num(process.env.PBX_SIP_REFUSING_PORT, 18089),
};

if (!/^127\.\d+\.\d+\.\d+$/.test(PBX_IP)) throw new Error(`PBX_IP must be a loopback address, got ${PBX_IP}`);

export const CA_CERT = join(RUN_DIR, 'certs', 'ca.pem');
export const SERVER_CERT = join(RUN_DIR, 'certs', 'server.pem');
export const SERVER_KEY = join(RUN_DIR, 'certs', 'server-key.pem');

export const SIP_WS_URL = `ws://${PBX_IP}:${PORTS.sip}/ws`;
export const SIP_WS_REFUSING_URL = `ws://${PBX_IP}:${PORTS.sipRefusing}/ws`;
export const CONTROL_URL = `http://${PBX_IP}:${PORTS.control}`;
