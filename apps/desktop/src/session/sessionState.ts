// What the main page's session holds, what the screens read of it, and the access its
// collaborators (device enrolment, the agent sign-in queue) get to it from `SessionStore`, which
// alone owns it.
import { logCallDebug } from "../lib/callDebug";
import type { SipConfig } from "../softphone/iceConfig";
import type { SoftphoneSettings } from "../softphone/settings";
import type { AgentSession, ExtensionWait } from "./agentSession";
import type { DeviceSession, PhoneMode, StoredDevice } from "./deviceSession";
import type { EngineSwitches } from "./engineSwitches";

export type { SessionTab } from "./mainScreen";

export interface SessionState {
  agentSession: AgentSession | null;
  extensionWait: ExtensionWait | null;
  signInLoading: boolean;
  signInError: string | null;
  // Shown on the sign-in screens in place of the sign-in error.
  signInNotice: string | null;
  provisioningError: string | null;
  deviceSession: DeviceSession | null;
  deviceRestoring: boolean;
  // What the phone says about its enrolment while signed in: a retry under way, a record it
  // could not keep or remove.
  deviceNotice: string | null;
  activationChosen: boolean;
  pendingSipToken: string | null;
  settings: SoftphoneSettings;
}

export type SessionEvent =
  // A sign-in started an agent session; `initialStatus` is the PBX's status for it.
  | { type: "agent-started"; initialStatus: unknown }
  | { type: "agent-ended" }
  // The agent's or the device's record was replaced: a sign-in, a sign-out or a value of theirs.
  | { type: "agent-changed" }
  | { type: "device-changed" }
  // The session's token (the agent's, else the device's).
  | { type: "token-changed"; token: string | null };

// --- what the screens read ------------------------------------------------------------------

export const isDeviceMode = (s: SessionState): boolean => !!s.deviceSession && !s.agentSession;
export const isSignedIn = (s: SessionState): boolean => !!s.agentSession || isDeviceMode(s);
export const sessionTokenOf = (s: SessionState): string | null => s.agentSession?.accessToken ?? s.deviceSession?.deviceToken ?? null;
export const extensionNumberOf = (s: SessionState): string => s.agentSession?.extensionNumber ?? s.deviceSession?.extensionNumber ?? "";
export const displayNameOf = (s: SessionState): string =>
  s.agentSession?.agentName || s.deviceSession?.userName || s.deviceSession?.extensionName || "";
export const phoneModeOf = (s: SessionState): PhoneMode => s.deviceSession?.phoneMode ?? "pbx";
// An agent registers with the agent's own provisioning only, never with the device's underneath.
export const provisionTokenOf = (s: SessionState): string | null =>
  (s.agentSession ? s.agentSession.sipProvisionToken : s.pendingSipToken) || null;

// The enrolment's notice is the device's own business: not shown over an agent's session.
export const deviceNoticeOf = (s: SessionState): string | null => (isDeviceMode(s) ? s.deviceNotice : null);

export type MainScreen = "loading" | "waiting" | "activation" | "login" | "signed-in";

export function mainScreenOf(s: SessionState): MainScreen {
  if (s.deviceRestoring) return "loading";
  if (isSignedIn(s)) return "signed-in";
  if (s.extensionWait) return "waiting";
  return s.activationChosen ? "activation" : "login";
}

// --- what the store needs from the page -------------------------------------------------------

export interface SessionEngine extends EngineSwitches {
  register(config: SipConfig): unknown;
  unregister(): void;
  // The calls it holds (ringing, connected, held, waiting), and its call events: a new session
  // would register anew and end them, so an auto-login waits for none to be left.
  calls(): readonly unknown[];
  on(listener: (event: { type: string }) => void): () => void;
}

export interface DeviceRecordStore {
  read(): Promise<StoredDevice>;
  load(): Promise<DeviceSession | null>;
  save(record: DeviceSession): Promise<void>;
  clear(): Promise<void>;
}

// The generations that the store and its collaborators share: an answer is acted on only while
// the generation that asked for it is still current.
export interface SessionGenerations {
  signIn: number;
  device: number;
  activation: number;
}

// What a collaborator of the store may do with the session: read it, write it through the one
// owner, raise its events, and reach the page's engine.
export interface SessionAccess {
  readonly generations: SessionGenerations;
  readonly engine: SessionEngine;
  state(): SessionState;
  set(patch: Partial<SessionState>): void;
  emit(event: SessionEvent): void;
  cancelProvisioning(): void;
  // Shows and focuses the main window.
  showWindow(): Promise<unknown>;
}

export function dropped(step: string): void {
  logCallDebug("auth", `${step}: resposta de uma sessão que já terminou, ignorada`, "debug");
}
