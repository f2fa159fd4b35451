// Credentials, media servers and the peer-connection configuration built from them.

export interface IceServerEntry {
  urls: string | string[];
  username?: string;
  credential?: string;
}

export interface SipConfig {
  sipUser: string;
  sipPassword: string;
  sipRealm: string;
  wsServer: string;
  wsServerFallback?: string;
  stunServer?: string;
  turnServer?: string;
  turnUsername?: string;
  turnPassword?: string;
  extensionNumber: string;
  extensionName: string;
  iceServers?: IceServerEntry[];
  iceTransportPolicy?: RTCIceTransportPolicy;
}

export interface IceConfig {
  stunServer: string;
  turnServer?: string;
  turnUsername?: string;
  turnPassword?: string;
  iceServersOverride?: IceServerEntry[];
  iceTransportPolicy?: RTCIceTransportPolicy;
}

export const DEFAULT_STUN_PORT = 19302;

// The build setting may carry a scheme or a port; only the host name is ours to take,
// the default server always listens on the public STUN port.
export function stunHostName(setting: string | undefined): string {
  let host = (setting ?? "").trim().replace(/^stuns?:/i, "").replace(/^\/\//, "");
  if (host.startsWith("[")) return host.slice(0, host.indexOf("]") + 1);
  host = host.split("/")[0].split("?")[0];
  return host.includes(":") ? host.slice(0, host.lastIndexOf(":")) : host;
}

export const DEFAULT_STUN_HOST: string = stunHostName(import.meta.env.VITE_STUN_HOST);
export const DEFAULT_STUN_SERVER = `stun:${DEFAULT_STUN_HOST}:${DEFAULT_STUN_PORT}`;

export function defaultIceConfig(): IceConfig {
  return { stunServer: DEFAULT_STUN_SERVER };
}

const nonEmpty = (value: string | undefined): value is string => typeof value === "string" && value !== "";

export function iceConfigFromSipConfig(config: SipConfig): IceConfig {
  const ice: IceConfig = { stunServer: config.stunServer ?? "" };
  if (nonEmpty(config.turnServer)) ice.turnServer = config.turnServer;
  if (nonEmpty(config.turnUsername)) ice.turnUsername = config.turnUsername;
  if (nonEmpty(config.turnPassword)) ice.turnPassword = config.turnPassword;
  if (config.iceServers && config.iceServers.length > 0) ice.iceServersOverride = config.iceServers;
  if (nonEmpty(config.iceTransportPolicy)) ice.iceTransportPolicy = config.iceTransportPolicy;
  return ice;
}

export function buildIceServers(ice: IceConfig): IceServerEntry[] {
  const stun = (ice.stunServer ?? "").trim() || DEFAULT_STUN_SERVER;
  const list: IceServerEntry[] = [{ urls: stun }];
  const turn = (ice.turnServer ?? "").trim();
  const username = (ice.turnUsername ?? "").trim();
  const credential = (ice.turnPassword ?? "").trim();
  if (turn && username && credential) {
    list.push({ urls: turn, username, credential });
  } else if (!stun.includes(DEFAULT_STUN_HOST)) {
    list.push({ urls: DEFAULT_STUN_SERVER });
  }
  return list;
}

export function buildPcConfig(ice: IceConfig): RTCConfiguration {
  const pc: RTCConfiguration = {
    iceServers: ice.iceServersOverride && ice.iceServersOverride.length > 0 ? ice.iceServersOverride : buildIceServers(ice),
    iceCandidatePoolSize: 0,
    bundlePolicy: "max-bundle",
    rtcpMuxPolicy: "require",
  };
  if (ice.iceTransportPolicy) pc.iceTransportPolicy = ice.iceTransportPolicy;
  return pc;
}
