// The main page's session, with one owner: who is signed in (an agent, an enrolled device, or
// nobody), the sign-in queue, the start-up restore and its retry, the 300 s device check, SIP
// provisioning, the settings record with the PBX's switches, and sign-out. Plain TypeScript:
// the page builds one at its root and React reads it through selectors.
//
// Every async answer is checked against the generation that sent it, and dropped when that
// generation has passed. Signing out (or leaving the extension wait) starts a new sign-in
// generation; every change of the enrolled device starts a new device generation; leaving the
// activation screen (or signing out) starts a new activation generation; every change of the
// feature token retires the feature handlers of the old one. The attendance wiring keeps its own
// generation for "Ficar disponível" and the tab's pause, renewed at every sign-in and sign-out.
import { logCallDebug } from "../lib/callDebug";
import { errorText } from "../lib/errorText";
import { isExplicitRefusal, PbxError } from "../lib/pbx";
import type { SipConfig } from "../softphone/iceConfig";
import { loadSettings, saveSettings, type SoftphoneSettings } from "../softphone/settings";
import {
  agentApi,
  agentSessionFrom,
  describeAuthError,
  EXTENSION_SELECTION_TEXT,
  AGENT_ANSWER_TEXT,
  fetchAgentQueues,
  isLoginComplete,
  isNoExtensionAvailable,
  sendAgentLogout,
  type AgentLoginResult,
  type AgentSession,
  type ExtensionWait,
} from "./agentSession";
import {
  deviceApi,
  deviceSessionStore,
  normaliseStoredSession,
  sessionFromActivation,
  type ActivationResult,
  type DeviceSession,
  type PhoneMode,
  type RefreshAnswer,
  type StoredDevice,
} from "./deviceSession";
import { pushEngineSwitches, type EngineSwitches } from "./engineSwitches";
import { createFeatureHandlers, extensionFeatureApi, type ExtensionFeatures, type FeatureHandlers } from "./features";
import { runProvisioning } from "./provisioning";

export type SessionTab = "dialer" | "attendance" | "history" | "blf" | "settings";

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
  featureBanner: string | null;
  forwardDialogOpen: boolean;
  activeTab: SessionTab;
}

export type SessionEvent =
  // A sign-in started an agent session; `initialStatus` is the PBX's status for it.
  | { type: "agent-started"; initialStatus: unknown }
  | { type: "agent-ended" }
  // The agent's or the device's record was replaced: a sign-in, a sign-out or a value of theirs.
  | { type: "agent-changed" }
  | { type: "device-changed" }
  // The session's token (the agent's, else the device's).
  | { type: "token-changed"; token: string | null }
  | { type: "tab-changed"; tab: SessionTab };

export const REVOKED_NOTICE = "Dispositivo revogado. Reative com o novo código.";
export const DEVICE_CHECK_MS = 300_000;
// Start-up refresh retries while the PBX cannot answer: 2 s, doubling, at most a minute apart.
export const RESTORE_RETRY_FIRST_MS = 2_000;
export const RESTORE_RETRY_MAX_MS = 60_000;

export function restoreRetryDelay(attempt: number): number {
  return Math.min(RESTORE_RETRY_FIRST_MS * 2 ** attempt, RESTORE_RETRY_MAX_MS);
}

export const SESSION_TEXTS = {
  retrying: (reason: string, seconds: number) => `Sem resposta do PBX ao renovar o dispositivo (${reason}). Nova tentativa em ${seconds} s.`,
  refused: (reason: string) => `O PBX recusou este dispositivo (${reason}). Reative com o novo código.`,
  notKept: (reason: string) =>
    `A activação foi aceite e o telefone funciona nesta sessão, mas não foi possível guardá-la neste computador (${reason}). No próximo arranque será preciso um novo código.`,
  modeNotKept: (reason: string) => `O modo do dispositivo não foi guardado neste computador (${reason}); vale para esta sessão.`,
  notDeactivated: (reason: string) =>
    `Não foi possível desactivar este dispositivo: o registo neste computador não foi apagado (${reason}). O telefone continua activo.`,
} as const;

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
}

export interface DeviceRecordStore {
  read(): Promise<StoredDevice>;
  load(): Promise<DeviceSession | null>;
  save(record: DeviceSession): Promise<void>;
  clear(): Promise<void>;
}

export interface SessionDeps {
  engine: SessionEngine;
  deviceStore?: DeviceRecordStore;
  loadSettings?: () => SoftphoneSettings;
  saveSettings?: (settings: SoftphoneSettings) => void;
  previewRingtone?: (name: string) => void;
  // Shows and focuses the main window.
  showWindow?: () => Promise<unknown>;
}

interface ProvisioningRun {
  token: string;
  cancelled: boolean;
}

const DEBUG = "debug";

export class SessionStore {
  private state: SessionState;
  private readonly listeners = new Set<() => void>();
  private readonly eventListeners = new Set<(event: SessionEvent) => void>();
  private readonly pendingEvents: SessionEvent[] = [];
  private emitting = false;
  private readonly engine: SessionEngine;
  private readonly deviceStore: DeviceRecordStore;
  private readonly writeSettings: (settings: SoftphoneSettings) => void;
  private readonly previewRingtone: (name: string) => void;
  private readonly showWindow: () => Promise<unknown>;

  private signInGeneration = 0;
  private deviceGeneration = 0;
  private activationGeneration = 0;
  private activationHandlers: { generation: number; accept: (result: ActivationResult) => Promise<void> } | null = null;
  // Device-record writes run one after the other, so a clear is never overtaken by a write
  // that started before it.
  private storeQueue: Promise<unknown> = Promise.resolve();
  private storeWrites = 0;
  // Sign-ins run one at a time: a manual one is refused while another runs, an auto-login waits.
  private signInChain: Promise<unknown> = Promise.resolve();
  private signInBusy = false;
  private provisioning: ProvisioningRun | null = null;
  private features: FeatureHandlers;
  private featureToken: string | null = null;
  private checkTimer: ReturnType<typeof setInterval> | null = null;
  private checkToken: string | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryNow: (() => void) | null = null;
  private started = false;
  private disposed = false;
  private stops: Array<() => void> = [];

  constructor(deps: SessionDeps) {
    this.engine = deps.engine;
    this.deviceStore = deps.deviceStore ?? deviceSessionStore;
    this.writeSettings = deps.saveSettings ?? saveSettings;
    this.previewRingtone = deps.previewRingtone ?? (() => undefined);
    this.showWindow = deps.showWindow ?? (() => Promise.resolve());
    this.state = {
      agentSession: null,
      extensionWait: null,
      signInLoading: false,
      signInError: null,
      signInNotice: null,
      provisioningError: null,
      deviceSession: null,
      deviceRestoring: true,
      deviceNotice: null,
      activationChosen: true,
      pendingSipToken: null,
      settings: (deps.loadSettings ?? loadSettings)(),
      featureBanner: null,
      forwardDialogOpen: false,
      activeTab: "dialer",
    };
    this.features = this.featureHandlers(null);
  }

  // --- reading ---------------------------------------------------------------------------------

  getState = (): SessionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  // Sign-in and sign-out of an agent, for the modules that follow them.
  on = (listener: (event: SessionEvent) => void): (() => void) => {
    this.eventListeners.add(listener);
    return () => {
      this.eventListeners.delete(listener);
    };
  };

  // Events raised while listeners hear another wait their turn: every listener hears them in order.
  private emit(event: SessionEvent): void {
    this.pendingEvents.push(event);
    if (this.emitting) return;
    this.emitting = true;
    try {
      for (let next = this.pendingEvents.shift(); next; next = this.pendingEvents.shift()) {
        for (const listener of Array.from(this.eventListeners)) {
          try {
            listener(next);
          } catch (err) {
            logCallDebug("auth", `ouvinte da sessão falhou: ${errorText(err)}`, "warn");
          }
        }
      }
    } finally {
      this.emitting = false;
    }
  }

  private set(patch: Partial<SessionState>): void {
    const before = this.state;
    this.state = { ...before, ...patch };
    if (patch.settings && patch.settings !== before.settings) {
      this.writeSettings(this.state.settings);
      pushEngineSwitches(this.engine, before.settings, this.state.settings);
    }
    const s = this.state;
    const records = s.agentSession !== before.agentSession || s.deviceSession !== before.deviceSession;
    if (records || s.pendingSipToken !== before.pendingSipToken) this.reconcile();
    for (const listener of Array.from(this.listeners)) listener();
    if (s.agentSession !== before.agentSession) this.emit({ type: "agent-changed" });
    if (s.deviceSession !== before.deviceSession) this.emit({ type: "device-changed" });
    const token = sessionTokenOf(s);
    if (records && token !== sessionTokenOf(before)) this.emit({ type: "token-changed", token });
    if (s.activeTab !== before.activeTab) this.emit({ type: "tab-changed", tab: s.activeTab });
  }

  // --- life --------------------------------------------------------------------------------------

  // Once per page: the engine gets the settings' switches and the stored device is restored.
  start(): void {
    if (this.started) return;
    this.started = true;
    pushEngineSwitches(this.engine, null, this.state.settings);
    if (typeof window !== "undefined") {
      const online = () => this.retryNow?.();
      window.addEventListener("online", online);
      this.stops.push(() => window.removeEventListener("online", online));
    }
    this.reconcile();
    void this.restoreDevice();
  }

  dispose(): void {
    this.disposed = true;
    for (const stop of this.stops.splice(0)) stop();
    this.stopDeviceCheck();
    this.cancelRetry();
    this.cancelProvisioning();
    this.features.retire();
    this.signInGeneration += 1;
    this.deviceGeneration += 1;
    this.activationGeneration += 1;
  }

  // The standing reactions to a new state: provisioning, the device check and the feature load.
  private reconcile(): void {
    // An answer arriving after the page ended starts no provisioning, check or feature load.
    if (this.disposed) return;
    const s = this.state;
    const provisionToken = provisionTokenOf(s);
    if (provisionToken !== (this.provisioning?.token ?? null)) {
      this.cancelProvisioning();
      if (provisionToken) this.startProvisioning(provisionToken);
    }
    const deviceToken = isDeviceMode(s) ? (s.deviceSession?.deviceToken ?? null) : null;
    if (deviceToken !== this.checkToken) {
      this.stopDeviceCheck();
      if (deviceToken) this.startDeviceCheck(deviceToken);
    }
    const featureToken = sessionTokenOf(s);
    if (featureToken !== this.featureToken) {
      this.featureToken = featureToken;
      this.features.retire();
      this.features = this.featureHandlers(featureToken);
      // The forwarding dialog belongs to the session that opened it.
      if (this.state.forwardDialogOpen) this.state = { ...this.state, forwardDialogOpen: false };
      if (featureToken) void this.loadFeatures(featureToken);
    }
  }

  // --- the device record, one write at a time ----------------------------------------------

  private enqueueStore<T>(write: () => Promise<T>): Promise<T> {
    // With nothing before it, a write starts at once (a sign-out's clear reaches the shell
    // before anything else the page does).
    const start = (): Promise<T> => {
      try {
        return write();
      } catch (err) {
        return Promise.reject(err);
      }
    };
    const run = this.storeWrites === 0 ? start() : this.storeQueue.then(start);
    this.storeWrites += 1;
    const done = () => {
      this.storeWrites -= 1;
    };
    run.then(done, done);
    this.storeQueue = run.catch(() => undefined);
    return run;
  }

  // Writes `patch` into the stored record of `deviceToken` only: a record of another device, or
  // none (signed out meanwhile), is left as it is.
  private updateStoredDevice(deviceToken: string, generation: number, patch: Partial<DeviceSession>): Promise<void> {
    return this.enqueueStore(async () => {
      if (generation !== this.deviceGeneration) return;
      const current = await this.deviceStore.load();
      if (!current || current.deviceToken !== deviceToken || generation !== this.deviceGeneration) return;
      await this.deviceStore.save({ ...current, ...patch });
    });
  }

  private clearStoredDevice(): Promise<void> {
    return this.enqueueStore(() => this.deviceStore.clear());
  }

  // --- device enrolment ----------------------------------------------------------------------

  private dropped(step: string): void {
    logCallDebug("auth", `${step}: resposta de uma sessão que já terminou, ignorada`, DEBUG);
  }

  private async restoreDevice(): Promise<void> {
    const generation = this.deviceGeneration;
    const { session: stored, tokenGone } = await this.deviceStore.read();
    if (generation !== this.deviceGeneration) {
      this.set({ deviceRestoring: false });
      return;
    }
    if (!stored) {
      if (tokenGone) this.enrolmentLost();
      this.set({ deviceRestoring: false });
      return;
    }
    const { session, needsRewrite } = normaliseStoredSession(stored);
    this.deviceGeneration += 1;
    const own = this.deviceGeneration;
    this.set({ deviceSession: session });
    if (needsRewrite) {
      void this.enqueueStore(async () => {
        if (own === this.deviceGeneration) await this.deviceStore.save(session);
      }).catch((err: unknown) => logCallDebug("device", `registo do dispositivo não corrigido: ${errorText(err)}`, "warn"));
    }
    await this.refreshAtStart(session.deviceToken, own, 0);
    if (this.state.deviceRestoring) this.set({ deviceRestoring: false });
  }

  // A record without its token cannot sign in again: the phone says so, as for a refused device,
  // and the leftover goes.
  private enrolmentLost(): void {
    logCallDebug("device", "registo do dispositivo sem o token no cofre de credenciais: activação perdida", "warn");
    void this.clearStoredDevice().catch((err: unknown) => logCallDebug("device", `registo do dispositivo não apagado: ${errorText(err)}`, "warn"));
    this.set({ signInNotice: REVOKED_NOTICE, activationChosen: true });
  }

  // The start-up refresh: SIP credentials for this run. Only "no answer" and a failing PBX (5xx,
  // 408, 429, an unreadable success) are tried again; any other refusal forgets the enrolment.
  private async refreshAtStart(deviceToken: string, generation: number, attempt: number): Promise<void> {
    this.cancelRetry();
    let answer: RefreshAnswer;
    try {
      answer = await deviceApi.refreshSipToken(deviceToken);
    } catch (err) {
      if (generation !== this.deviceGeneration) return this.dropped("renovação do dispositivo");
      if (isExplicitRefusal(err)) {
        await this.deviceRefused(err as PbxError, generation);
        return;
      }
      const delay = restoreRetryDelay(attempt);
      const reason = errorText(err, "erro");
      logCallDebug("device", `PBX sem resposta ao renovar o dispositivo (${reason}); nova tentativa em ${delay / 1000} s`, "warn");
      this.set({ deviceNotice: SESSION_TEXTS.retrying(reason, delay / 1000) });
      const again = () => {
        this.cancelRetry();
        void this.refreshAtStart(deviceToken, generation, attempt + 1);
      };
      this.retryTimer = setTimeout(again, delay);
      this.retryNow = again;
      return;
    }
    if (generation !== this.deviceGeneration) return this.dropped("renovação do dispositivo");
    await this.applyRefresh(deviceToken, generation, answer, true);
  }

  private cancelRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.retryNow = null;
  }

  private async deviceRefused(err: PbxError, generation: number): Promise<void> {
    const reason = err.message && err.message !== "Dispositivo revogado" ? `HTTP ${err.status}: ${err.message}` : "";
    logCallDebug("device", `dispositivo recusado pelo PBX (HTTP ${err.status}): ${err.message}`, "warn");
    try {
      await this.clearStoredDevice();
    } catch (clearErr) {
      logCallDebug("device", `registo do dispositivo não apagado: ${errorText(clearErr)}`, "warn");
    }
    if (generation !== this.deviceGeneration) return this.dropped("recusa do dispositivo");
    this.forgetDevice();
    this.set({ signInNotice: reason ? SESSION_TEXTS.refused(reason) : REVOKED_NOTICE, activationChosen: true });
  }

  // A refresh the PBX accepted: the phone mode now, the record when it can be written, and at
  // start the SIP credentials for this run, whether or not the record could be written.
  private async applyRefresh(deviceToken: string, generation: number, answer: RefreshAnswer, renew: boolean): Promise<void> {
    const device = this.state.deviceSession;
    if (device && device.deviceToken === deviceToken && device.phoneMode !== answer.phoneMode) {
      this.set({ deviceSession: { ...device, phoneMode: answer.phoneMode } });
    }
    if (renew && this.state.deviceNotice !== null) this.set({ deviceNotice: null });
    try {
      await this.updateStoredDevice(deviceToken, generation, { phoneMode: answer.phoneMode, lastLoginAt: new Date().toISOString() });
    } catch (err) {
      logCallDebug("device", `registo do dispositivo não guardado: ${errorText(err)}`, "warn");
      if (generation === this.deviceGeneration) this.set({ deviceNotice: SESSION_TEXTS.modeNotKept(errorText(err, "erro desconhecido")) });
    }
    if (generation !== this.deviceGeneration) return this.dropped("renovação do dispositivo");
    if (!renew) return;
    if (this.state.agentSession) {
      logCallDebug("sip", "sessão de agente activa: as credenciais SIP do dispositivo não são usadas", DEBUG);
      return;
    }
    this.set({ pendingSipToken: answer.sipProvisionToken || null });
  }

  private startDeviceCheck(deviceToken: string): void {
    this.checkToken = deviceToken;
    const generation = this.deviceGeneration;
    this.checkTimer = setInterval(() => {
      deviceApi.refreshSipToken(deviceToken).then(
        (answer) => {
          if (generation !== this.deviceGeneration || this.checkToken !== deviceToken) return this.dropped("verificação do dispositivo");
          void this.applyRefresh(deviceToken, generation, answer, false);
        },
        () => {
          if (generation === this.deviceGeneration && this.checkToken === deviceToken) logCallDebug("device", "refresh phoneMode falhou", "warn");
        },
      );
    }, DEVICE_CHECK_MS);
  }

  private stopDeviceCheck(): void {
    if (this.checkTimer !== null) clearInterval(this.checkTimer);
    this.checkTimer = null;
    this.checkToken = null;
  }

  // Drops the current enrolment from memory (the stored record is the caller's business).
  private forgetDevice(): void {
    this.deviceGeneration += 1;
    this.cancelRetry();
    if (this.state.agentSession) {
      // An agent signed in over the device keeps its session; only the device underneath goes.
      this.set({ deviceSession: null, pendingSipToken: null, deviceNotice: null });
      return;
    }
    this.engine.unregister();
    this.set({ deviceSession: null, pendingSipToken: null, activeTab: "dialer", provisioningError: null, deviceNotice: null });
  }

  // What the activation screen calls with the PBX's answer: bound to the activation generation
  // of the screen that sent the request, so an answer that comes after the user left that screen
  // (for the agent sign-in, or by a sign-out) enrols nothing.
  activationHandler = (): ((result: ActivationResult) => Promise<void>) => {
    const generation = this.activationGeneration;
    if (this.activationHandlers?.generation !== generation) {
      this.activationHandlers = {
        generation,
        accept: (result) => {
          if (generation !== this.activationGeneration) {
            this.dropped("activação");
            return Promise.resolve();
          }
          return this.acceptActivation(result);
        },
      };
    }
    return this.activationHandlers.accept;
  };

  // The activation screen's success. The code is spent at the PBX by now, so the device works
  // for this run even when its record cannot be kept, and says so.
  acceptActivation = async (result: ActivationResult): Promise<void> => {
    const session = sessionFromActivation(result);
    let notKept: string | null = null;
    try {
      await this.enqueueStore(() => this.deviceStore.save(session));
    } catch (err) {
      notKept = errorText(err, "erro desconhecido");
      logCallDebug("device", `activação não guardada: ${notKept}`, "error");
      // Nothing half-written may bring this device back at the next start.
      void this.clearStoredDevice().catch(() => undefined);
    }
    this.deviceGeneration += 1;
    this.cancelRetry();
    const agent = this.state.agentSession;
    if (agent) logCallDebug("sip", "sessão de agente activa: o token SIP da activação não é usado", DEBUG);
    this.set({
      deviceSession: session,
      pendingSipToken: agent ? null : result.sipProvisionToken || null,
      activationChosen: false,
      signInNotice: null,
      deviceNotice: notKept === null ? null : SESSION_TEXTS.notKept(notKept),
    });
  };

  // "Desactivar este dispositivo": the stored record goes first; while it cannot be removed the
  // phone stays as it is (registered, in device mode) and says why.
  deactivateDevice = async (): Promise<void> => {
    if (!isDeviceMode(this.state)) return;
    const generation = this.deviceGeneration;
    try {
      await this.clearStoredDevice();
    } catch (err) {
      const reason = errorText(err, "erro desconhecido");
      logCallDebug("device", `desactivação falhou: ${reason}`, "error");
      if (generation === this.deviceGeneration) this.set({ deviceNotice: SESSION_TEXTS.notDeactivated(reason) });
      return;
    }
    if (generation !== this.deviceGeneration) return;
    this.signInGeneration += 1;
    this.activationGeneration += 1;
    this.cancelProvisioning();
    this.forgetDevice();
  };

  // The header's sign-out in device mode: the enrolment is forgotten; the record's removal is
  // not waited for.
  signOutDevice = (): void => {
    if (!this.state.deviceSession) return;
    this.signInGeneration += 1;
    this.activationGeneration += 1;
    this.cancelProvisioning();
    this.forgetDevice();
    void this.clearStoredDevice().catch((err: unknown) => logCallDebug("device", `registo do dispositivo não apagado: ${errorText(err)}`, "warn"));
  };

  // --- agent sign-in -----------------------------------------------------------------------------

  private queueSignIn<T>(work: () => Promise<T>): Promise<T> {
    const run = this.signInChain.then(async () => {
      this.signInBusy = true;
      try {
        return await work();
      } finally {
        this.signInBusy = false;
      }
    });
    this.signInChain = run.catch(() => undefined);
    return run;
  }

  // An answer that neither starts a session nor asks to wait is a failed sign-in, not a silent one.
  private unusableAnswer(answer: AgentLoginResult): Error {
    return new Error(answer.requiresExtensionSelection === true ? EXTENSION_SELECTION_TEXT : AGENT_ANSWER_TEXT);
  }

  private async startAgentSession(answer: AgentLoginResult, tenantSlug: string, generation: number): Promise<void> {
    this.set({ extensionWait: null });
    const queues = await fetchAgentQueues(answer.accessToken, tenantSlug).catch(() => [] as unknown[]);
    const session = agentSessionFrom(answer, tenantSlug, queues);
    if (generation !== this.signInGeneration) {
      // The PBX signed the agent in, but the user has signed out since: sign it out there too.
      this.dropped("sessão de agente");
      this.logoutInBackground(session);
      return;
    }
    const previous = this.state.agentSession;
    this.set({ agentSession: session });
    this.emit({ type: "agent-started", initialStatus: answer.initialAttendanceStatus });
    // An agent pushed out by this sign-in is signed out at the PBX; the same agent signing in
    // again keeps its PBX session.
    if (previous && previous.agentId !== session.agentId) this.logoutInBackground(previous);
  }

  private async requestAgentLogin(tenant: string, agentCode: string, password: string, generation: number): Promise<void> {
    const answer = await agentApi.login(tenant, agentCode, password);
    if (generation !== this.signInGeneration) {
      this.dropped("início de sessão");
      if (isLoginComplete(answer)) this.logoutInBackground(agentSessionFrom(answer, tenant, []));
      return;
    }
    if (isNoExtensionAvailable(answer)) {
      this.set({ extensionWait: { tenantSlug: tenant, agentCode, password, agentName: answer.agentName } });
      return;
    }
    if (!isLoginComplete(answer) || !answer.accessToken) throw this.unusableAnswer(answer);
    await this.startAgentSession(answer, tenant, generation);
  }

  // `LoginScreen`'s sign-in; true when the PBX accepted the credentials.
  signInAgent = (tenant: string, agentCode: string, password: string): Promise<boolean> => {
    if (this.signInBusy) return Promise.resolve(false);
    this.signInBusy = true;
    return this.queueSignIn(async () => {
      const generation = this.signInGeneration;
      this.set({ signInLoading: true, signInError: null, provisioningError: null });
      logCallDebug("auth", `login CC tenant=${tenant} agent=${agentCode}`);
      try {
        await this.requestAgentLogin(tenant, agentCode, password, generation);
        logCallDebug("auth", "login CC OK");
        return true;
      } catch (err) {
        const text = describeAuthError(err);
        logCallDebug("auth", `login CC falhou: ${text}`, "error");
        if (generation === this.signInGeneration) this.set({ signInError: text });
        return false;
      } finally {
        this.set({ signInLoading: false });
      }
    });
  };

  private async consumeAutoLoginNow(tenant: string, token: string, generation: number): Promise<void> {
    this.set({ signInLoading: true, signInError: null, provisioningError: null });
    logCallDebug("auth", `auto-login tenant=${tenant}`);
    try {
      const answer = await agentApi.consumeAutoLogin(token);
      void this.showWindow().catch(() => undefined);
      const slug = answer.tenantSlug || tenant;
      if (generation !== this.signInGeneration) {
        this.dropped("auto-login");
        if (isLoginComplete(answer) && answer.accessToken) this.logoutInBackground(agentSessionFrom(answer, slug, []));
        return;
      }
      if (isNoExtensionAvailable(answer)) {
        this.set({
          extensionWait: {
            tenantSlug: slug,
            agentCode: answer.agentCode ?? "",
            password: "",
            agentName: answer.agentName,
            autoLoginToken: typeof answer.autoLoginToken === "string" ? answer.autoLoginToken : token,
          },
        });
        return;
      }
      if (!isLoginComplete(answer) || !answer.accessToken) throw this.unusableAnswer(answer);
      logCallDebug("auth", "auto-login OK");
      await this.startAgentSession(answer, slug, generation);
    } catch (err) {
      const text = describeAuthError(err);
      logCallDebug("auth", `auto-login falhou: ${text}`, "error");
      if (generation === this.signInGeneration) this.set({ signInError: text });
      void this.showWindow().catch(() => undefined);
    } finally {
      this.set({ signInLoading: false });
    }
  }

  // The auto-login bridge's callback: waits for any sign-in in progress, then signs in.
  consumeAutoLogin = (tenant: string, token: string): Promise<void> =>
    this.queueSignIn(() => this.consumeAutoLoginNow(tenant, token, this.signInGeneration));

  // The waiting screen's retry, by hand or every 30 s.
  retryExtensionWait = async (): Promise<void> => {
    const wait = this.state.extensionWait;
    if (!wait || this.signInBusy) return;
    this.signInBusy = true;
    await this.queueSignIn(async () => {
      const generation = this.signInGeneration;
      if (this.state.extensionWait !== wait) return;
      this.set({ signInLoading: true, signInError: null });
      try {
        if (wait.autoLoginToken) {
          await this.consumeAutoLoginNow(wait.tenantSlug, wait.autoLoginToken, generation);
          return;
        }
        await this.requestAgentLogin(wait.tenantSlug, wait.agentCode, wait.password, generation);
      } catch (err) {
        if (generation === this.signInGeneration) this.set({ signInError: describeAuthError(err) });
      } finally {
        this.set({ signInLoading: false });
      }
    });
  };

  // The waiting screen's "Sair": no request; a retry still on its way is dropped.
  leaveExtensionWait = (): void => {
    this.signInGeneration += 1;
    this.set({ extensionWait: null, signInError: null });
  };

  private logoutInBackground(session: AgentSession): void {
    if (!session.agentId || !session.accessToken) return;
    void sendAgentLogout(session.agentId, session.accessToken, session.tenantSlug).then((outcome) => {
      if (outcome.ok) logCallDebug("auth", "logout CC OK");
      else logCallDebug("auth", `${outcome.answered ? "logout CC API: " : "logout CC falhou: "}${outcome.text}`, "warn");
    });
  }

  // The header's sign-out while an agent is signed in. It completes here and now; the PBX is
  // told once, in the background, within the request's time bound.
  signOutAgent = (): void => {
    const session = this.state.agentSession;
    if (!session) return;
    this.signInGeneration += 1;
    this.deviceGeneration += 1;
    this.activationGeneration += 1;
    this.cancelProvisioning();
    this.cancelRetry();
    this.engine.unregister();
    this.set({
      agentSession: null,
      extensionWait: null,
      signInError: null,
      provisioningError: null,
      activeTab: "dialer",
      deviceSession: null,
      pendingSipToken: null,
      deviceNotice: null,
    });
    this.emit({ type: "agent-ended" });
    void this.clearStoredDevice().catch(() => undefined);
    this.logoutInBackground(session);
  };

  // The header's one sign-out button.
  signOut = (): void => {
    if (this.state.agentSession) this.signOutAgent();
    else this.signOutDevice();
  };

  // --- provisioning ------------------------------------------------------------------------------

  private cancelProvisioning(): void {
    if (this.provisioning) this.provisioning.cancelled = true;
    this.provisioning = null;
  }

  private startProvisioning(token: string): void {
    const run: ProvisioningRun = { token, cancelled: false };
    this.provisioning = run;
    void runProvisioning(token, {
      cancelled: () => run.cancelled,
      register: (config) => this.engine.register(config),
      onProvisioned: (provision) => {
        // This run has used its token: the token going now does not cancel it.
        if (this.provisioning === run) this.provisioning = null;
        const ext = (provision.extensionNumber ?? "").trim();
        const agent = this.state.agentSession;
        this.set({
          agentSession: agent ? { ...agent, extensionNumber: ext || agent.extensionNumber, sipProvisionToken: null } : null,
          pendingSipToken: null,
        });
      },
      onError: (text) => {
        if (!run.cancelled) this.set({ provisioningError: text });
      },
    });
  }

  // --- the agent session, as the attendance wiring changes it --------------------------------------

  // A screen pop's campaign becomes the agent's.
  adoptCampaign = (campaignId: string): void => {
    const agent = this.state.agentSession;
    if (agent && agent.campaignId !== campaignId) this.set({ agentSession: { ...agent, campaignId } });
  };

  // A reloaded queue list, for the session whose token asked for it.
  setAgentQueues = (accessToken: string, queues: unknown[]): void => {
    const agent = this.state.agentSession;
    if (agent && agent.accessToken === accessToken) this.set({ agentSession: { ...agent, agentQueues: queues } });
  };

  // --- screens and settings ----------------------------------------------------------------------

  selectTab = (tab: SessionTab): void => {
    if (this.state.activeTab !== tab) this.set({ activeTab: tab });
  };

  chooseActivation = (chosen: boolean): void => {
    this.activationGeneration += 1;
    this.set({ activationChosen: chosen, signInNotice: null });
  };

  dismissFeatureBanner = (): void => {
    if (this.state.featureBanner !== null) this.set({ featureBanner: null });
  };

  closeForwardDialog = (): void => {
    if (this.state.forwardDialogOpen) this.set({ forwardDialogOpen: false });
  };

  private patchSettings = (patch: Partial<SoftphoneSettings>): void => {
    this.set({ settings: { ...this.state.settings, ...patch } });
  };

  private featureHandlers(token: string | null): FeatureHandlers {
    return createFeatureHandlers({
      api: token ? extensionFeatureApi(token) : null,
      settings: () => this.state.settings,
      patchSettings: this.patchSettings,
      previewRingtone: (name) => this.previewRingtone(name),
      setBanner: (text) => this.set({ featureBanner: text }),
      openForwardDialog: () => this.set({ forwardDialogOpen: true }),
      closeForwardDialog: () => this.closeForwardDialog(),
    });
  }

  private async loadFeatures(token: string): Promise<void> {
    await this.features.load(token, () => sessionTokenOf(this.state), (f: Partial<ExtensionFeatures>) => {
      this.set({ settings: { ...this.state.settings, ...f }, featureBanner: null });
    });
  }

  toggleDnd = (): Promise<void> => this.features.toggleDnd();
  toggleAutoAnswer = (): Promise<void> => this.features.toggleAutoAnswer();
  toggleCallForward = (): Promise<void> => this.features.toggleCallForward();
  confirmCallForward = (target: string): Promise<void> => this.features.confirmCallForward(target);
  applySettingChange = (key: keyof SoftphoneSettings, value: unknown): Promise<void> => this.features.applySettingChange(key, value);
}
