import { DEFAULT_STUN_SERVER } from "./iceConfig";
// The user's call and audio preferences, kept in the web view's local storage.

export interface SoftphoneSettings {
  dnd: boolean;
  autoAnswer: boolean;
  callForward: boolean;
  callForwardTarget: string;
  callWaiting: boolean;
  attendedTransfer: boolean;
  codec: "opus" | "ulaw" | "alaw" | (string & {});
  ringtone: "default" | "classic" | "soft" | (string & {});
  stunServer: string;
}

const STORAGE_KEY = "quorvane_settings";

export const defaultSettings: SoftphoneSettings = {
  dnd: false,
  autoAnswer: false,
  callForward: false,
  callForwardTarget: "",
  callWaiting: true,
  attendedTransfer: true,
  codec: "opus",
  ringtone: "default",
  stunServer: DEFAULT_STUN_SERVER,
};

export function loadSettings(): SoftphoneSettings {
  try {
    const raw = localStorage.getItem(STORAGE_KEY);
    if (!raw) return { ...defaultSettings };
    // Shallow overlay: stored keys win, unknown keys ride along so a newer build's fields survive.
    return { ...defaultSettings, ...JSON.parse(raw) };
  } catch {
    return { ...defaultSettings };
  }
}

export function saveSettings(settings: SoftphoneSettings): void {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(settings));
  } catch {
    // Storage full or disabled: the in-memory record stays as it is.
  }
}
