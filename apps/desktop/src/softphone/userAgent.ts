// The JsSIP user agent and its options.
import { UA, WebSocketInterface } from "jssip";
import type { SipConfig } from "./iceConfig";
import type { UserAgentLike } from "./types";

export interface UserAgentOptions {
  uri: string;
  contact_uri: string;
  password: string;
  realm: string;
  display_name: string;
  register: true;
  register_expires: number;
  session_timers: false;
  connection_recovery_min_interval: number;
  connection_recovery_max_interval: number;
}

export function buildUserAgentOptions(config: SipConfig): UserAgentOptions {
  return {
    uri: `sip:${config.sipUser}@${config.sipRealm}`,
    contact_uri: `sip:${config.sipUser}@${config.sipRealm};transport=ws`,
    password: config.sipPassword,
    realm: config.sipRealm,
    display_name: config.extensionName,
    register: true,
    register_expires: 300,
    session_timers: false,
    connection_recovery_min_interval: 2,
    connection_recovery_max_interval: 30,
  };
}

export function createJsSipUserAgent(address: string, options: UserAgentOptions): UserAgentLike {
  const socket = new WebSocketInterface(address);
  return new UA({ sockets: [socket], ...options }) as unknown as UserAgentLike;
}
