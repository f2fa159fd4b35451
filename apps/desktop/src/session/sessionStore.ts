// The main page's session, with one owner: who is signed in (an agent, an enrolled device, or
// nobody), SIP provisioning, the settings record with the PBX's switches, and sign-out. Device
// enrolment (deviceEnrolment.ts) and the agent sign-in queue (agentSignIn.ts) work on it through
// the access the store gives them, as the feature handlers do. Plain TypeScript: the page builds
// one at its root and React reads it through selectors.
//
// Every async answer is checked against the generation that sent it, and dropped when that
// generation has passed. Signing out (or leaving the extension wait) starts a new sign-in
// generation; every change of the enrolled device starts a new device generation; leaving the
// activation screen (or signing out) starts a new activation generation; every change of the
// feature token retires the feature handlers of the old one. The attendance wiring keeps its own
// generation for "Ficar disponível" and the tab's pause, renewed at every sign-in and sign-out.
import { Emitter, Subscriptions, type Unsubscribe } from "../lib/emitter";
import { Store } from "../lib/store";
import { loadSettings, saveSettings, type SoftphoneSettings } from "../softphone/settings";
import { AgentSignIn, logoutInBackground } from "./agentSignIn";
import { DeviceEnrolment } from "./deviceEnrolment";
import { MainScreenStore } from "./mainScreen";
import { deviceSessionStore } from "./deviceSession";
import { pushEngineSwitches } from "./engineSwitches";
import { createFeatureHandlers, extensionFeatureApi, type ExtensionFeatures, type FeatureHandlers } from "./features";
import { runProvisioning } from "./provisioning";
import {
  isDeviceMode,
  isSignedIn,
  provisionTokenOf,
  sessionTokenOf,
  type DeviceRecordStore,
  type SessionAccess,
  type SessionEngine,
  type SessionEvent,
  type SessionGenerations,
  type SessionState,
} from "./sessionState";

export * from "./sessionState";
export { DEVICE_CHECK_MS, RESTORE_RETRY_FIRST_MS, RESTORE_RETRY_MAX_MS, restoreRetryDelay, REVOKED_NOTICE, SESSION_TEXTS } from "./deviceEnrolment";

export interface SessionDeps {
  engine: SessionEngine;
  deviceStore?: DeviceRecordStore;
  loadSettings?: () => SoftphoneSettings;
  saveSettings?: (settings: SoftphoneSettings) => void;
  previewRingtone?: (name: string) => void;
  // Shows and focuses the main window.
  showWindow?: () => Promise<unknown>;
  // The main screen the session drives (its tab, dialog and banner).
  screen?: MainScreenStore;
}

interface ProvisioningRun {
  token: string;
  cancelled: boolean;
}

export class SessionStore extends Store<SessionState> {
  // Events raised while listeners hear another wait their turn: every listener hears them in order.
  private readonly events = new Emitter<SessionEvent>({ tag: "auth", describe: (event) => event.type, queued: true });
  private readonly engine: SessionEngine;
  readonly screen: MainScreenStore;
  private readonly writeSettings: (settings: SoftphoneSettings) => void;
  private readonly previewRingtone: (name: string) => void;
  private readonly showWindow: () => Promise<unknown>;

  private readonly generations: SessionGenerations = { signIn: 0, device: 0, activation: 0 };
  private readonly enrolment: DeviceEnrolment;
  private readonly signIn: AgentSignIn;
  private provisioning: ProvisioningRun | null = null;
  private features: FeatureHandlers;
  private featureToken: string | null = null;
  private started = false;
  private disposed = false;
  private readonly stops = new Subscriptions("auth");

  constructor(deps: SessionDeps) {
    super({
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
    });
    this.engine = deps.engine;
    this.screen = deps.screen ?? new MainScreenStore();
    this.writeSettings = deps.saveSettings ?? saveSettings;
    this.previewRingtone = deps.previewRingtone ?? (() => undefined);
    this.showWindow = deps.showWindow ?? (() => Promise.resolve());
    this.features = this.featureHandlers(null);
    const access: SessionAccess = {
      generations: this.generations,
      engine: this.engine,
      state: () => this.current,
      set: (patch) => this.set(patch),
      emit: (event) => this.emit(event),
      cancelProvisioning: () => this.cancelProvisioning(),
      showWindow: () => this.showWindow(),
    };
    this.enrolment = new DeviceEnrolment(access, deps.deviceStore ?? deviceSessionStore);
    this.signIn = new AgentSignIn(access);
  }

  // --- reading ---------------------------------------------------------------------------------

  // Sign-in and sign-out of an agent, for the modules that follow them.
  on = (listener: (event: SessionEvent) => void): Unsubscribe => this.events.on(listener);

  private emit(event: SessionEvent): void {
    this.events.emit(event);
  }

  private set(patch: Partial<SessionState>): void {
    const before = this.current;
    this.current = { ...before, ...patch };
    if (patch.settings && patch.settings !== before.settings) {
      this.writeSettings(this.current.settings);
      pushEngineSwitches(this.engine, before.settings, this.current.settings);
    }
    const s = this.current;
    const records = s.agentSession !== before.agentSession || s.deviceSession !== before.deviceSession;
    if (records || s.pendingSipToken !== before.pendingSipToken) this.reconcile();
    this.notify();
    if (s.agentSession !== before.agentSession) this.emit({ type: "agent-changed" });
    if (s.deviceSession !== before.deviceSession) this.emit({ type: "device-changed" });
    const token = sessionTokenOf(s);
    if (records && token !== sessionTokenOf(before)) this.emit({ type: "token-changed", token });
    // The tab goes back to the dialer once nobody is signed in.
    if (isSignedIn(before) && !isSignedIn(s)) this.screen.selectTab("dialer");
  }

  // --- life --------------------------------------------------------------------------------------

  // Once per page: the engine gets the settings' switches and the stored device is restored.
  start(): void {
    if (this.started) return;
    this.started = true;
    pushEngineSwitches(this.engine, null, this.current.settings);
    if (typeof window !== "undefined") {
      const online = () => this.enrolment.retryNow?.();
      window.addEventListener("online", online);
      this.stops.add(() => window.removeEventListener("online", online));
    }
    this.reconcile();
    void this.enrolment.restore();
  }

  dispose(): void {
    this.disposed = true;
    this.stops.release();
    this.enrolment.dispose();
    this.cancelProvisioning();
    this.features.retire();
    this.generations.signIn += 1;
    this.generations.device += 1;
    this.generations.activation += 1;
  }

  // The standing reactions to a new state: provisioning, the device check and the feature load.
  private reconcile(): void {
    // An answer arriving after the page ended starts no provisioning, check or feature load.
    if (this.disposed) return;
    const s = this.current;
    const provisionToken = provisionTokenOf(s);
    if (provisionToken !== (this.provisioning?.token ?? null)) {
      this.cancelProvisioning();
      if (provisionToken) this.startProvisioning(provisionToken);
    }
    this.enrolment.follow(isDeviceMode(s) ? (s.deviceSession?.deviceToken ?? null) : null);
    const featureToken = sessionTokenOf(s);
    if (featureToken !== this.featureToken) {
      this.featureToken = featureToken;
      this.features.retire();
      this.features = this.featureHandlers(featureToken);
      // The forwarding dialog belongs to the session that opened it.
      this.screen.closeForwardDialog();
      if (featureToken) void this.loadFeatures(featureToken);
    }
  }

  // --- device enrolment and agent sign-in, by their collaborators ---------------------------------

  activationHandler = (): ((result: Parameters<DeviceEnrolment["acceptActivation"]>[0]) => Promise<void>) => this.enrolment.activationHandler();
  acceptActivation: DeviceEnrolment["acceptActivation"] = (result) => this.enrolment.acceptActivation(result);
  deactivateDevice = (): Promise<void> => this.enrolment.deactivateDevice();
  signOutDevice = (): void => this.enrolment.signOutDevice();
  signInAgent: AgentSignIn["signInAgent"] = (tenant, agentCode, password) => this.signIn.signInAgent(tenant, agentCode, password);
  consumeAutoLogin: AgentSignIn["consumeAutoLogin"] = (tenant, token) => this.signIn.consumeAutoLogin(tenant, token);
  retryExtensionWait = (): Promise<void> => this.signIn.retryExtensionWait();
  leaveExtensionWait = (): void => this.signIn.leaveExtensionWait();

  // The header's sign-out while an agent is signed in. It completes here and now; the PBX is
  // told once, in the background, within the request's time bound.
  signOutAgent = (): void => {
    const session = this.current.agentSession;
    if (!session) return;
    this.generations.signIn += 1;
    this.generations.device += 1;
    this.generations.activation += 1;
    this.cancelProvisioning();
    this.enrolment.cancelRetry();
    this.engine.unregister();
    this.set({
      agentSession: null,
      extensionWait: null,
      signInError: null,
      provisioningError: null,
      deviceSession: null,
      pendingSipToken: null,
      deviceNotice: null,
    });
    this.emit({ type: "agent-ended" });
    void this.enrolment.clearStoredDevice().catch(() => undefined);
    logoutInBackground(session);
  };

  // The header's one sign-out button.
  signOut = (): void => {
    if (this.current.agentSession) this.signOutAgent();
    else this.enrolment.signOutDevice();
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
        const agent = this.current.agentSession;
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
    const agent = this.current.agentSession;
    if (agent && agent.campaignId !== campaignId) this.set({ agentSession: { ...agent, campaignId } });
  };

  // A reloaded queue list, for the session whose token asked for it.
  setAgentQueues = (accessToken: string, queues: unknown[]): void => {
    const agent = this.current.agentSession;
    if (agent && agent.accessToken === accessToken) this.set({ agentSession: { ...agent, agentQueues: queues } });
  };

  // --- screens and settings ----------------------------------------------------------------------

  chooseActivation = (chosen: boolean): void => {
    this.generations.activation += 1;
    this.set({ activationChosen: chosen, signInNotice: null });
  };

  private patchSettings = (patch: Partial<SoftphoneSettings>): void => {
    this.set({ settings: { ...this.current.settings, ...patch } });
  };

  private featureHandlers(token: string | null): FeatureHandlers {
    return createFeatureHandlers({
      api: token ? extensionFeatureApi(token) : null,
      settings: () => this.current.settings,
      patchSettings: this.patchSettings,
      previewRingtone: (name) => this.previewRingtone(name),
      setBanner: (text) => this.screen.showBanner(text),
      openForwardDialog: () => this.screen.openForwardDialog(),
      closeForwardDialog: () => this.screen.closeForwardDialog(),
    });
  }

  private async loadFeatures(token: string): Promise<void> {
    await this.features.load(token, () => sessionTokenOf(this.current), (f: Partial<ExtensionFeatures>) => {
      this.set({ settings: { ...this.current.settings, ...f } });
      this.screen.showBanner(null);
    });
  }

  toggleDnd = (): Promise<void> => this.features.toggleDnd();
  toggleAutoAnswer = (): Promise<void> => this.features.toggleAutoAnswer();
  toggleCallForward = (): Promise<void> => this.features.toggleCallForward();
  confirmCallForward = (target: string): Promise<void> => this.features.confirmCallForward(target);
  applySettingChange = (key: keyof SoftphoneSettings, value: unknown): Promise<void> => this.features.applySettingChange(key, value);
}
