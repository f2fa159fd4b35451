// The main window's attendance wiring: the agent's status and where it comes from, the
// attendance tab's rule, the campaign of a screen pop, the docked record window and the access
// token the record window asks for. A plain module built once at the page's root: it acts on
// named events only (the session's records and tab, the engine's calls, the "/cc" store's
// record), gives the store its commands, and asks the session for its changes through named
// transitions; it owns only the agent's status. A call second in which nothing changed reaches
// it not at all.
import { Store } from "../lib/store";
import { Subscriptions, type Unsubscribe } from "../lib/emitter";
import { currentWindow, emitEvent, isDesktopShell, listenEvent, subscribeShell } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import { pbxSend, refusalText } from "../lib/pbx";
import { fetchAgentQueues, type AgentSession } from "../session/agentSession";
import type { DeviceSession } from "../session/deviceSession";
import type { MainScreenEvent, SessionTab } from "../session/mainScreen";
import type { SessionEvent } from "../session/sessionStore";
import type { EngineEvent } from "../softphone/types";
import {
  adoptedCampaign,
  attendanceModes,
  deriveAgentStatus,
  initialAgentStatus,
  isAgentStatus,
  isAttendanceActive,
  type AgentStatus,
  type AttendanceModes,
  type CallState,
} from "./agentStatus";
import { ATTENDANCE_EVENTS, attendanceWindow } from "./attendanceWindow";
import { resolveAgentId, trimOrNull } from "./screenPop";
import { ScreenPopStore, type AgentStatusChange, type AppliedScreenPop, type AttendanceState } from "./screenPopStore";

// What the attendance tab shows and the actions it offers.
export interface AttendanceTabProps {
  status: AgentStatus;
  screenPop: AppliedScreenPop | null;
  tenantSlug: string;
  accessToken: string;
  autoAvailableTimeoutSeconds: number | null;
  loginAt: string | null;
  onSetAvailable: () => Promise<void>;
  onPause: () => void;
  onOpenFicha: () => void;
  showAgentControls?: boolean;
  // A failure of the main window's own that the agent must see (a record closed unfinalised).
  notice?: string | null;
}

export const SET_AVAILABLE_FAILED = "Falha ao ficar disponível.";

// What the wiring reads of the session, the events it follows, and the changes it asks of it.
export interface AttendanceHost {
  getState(): { agentSession: AgentSession | null; deviceSession: DeviceSession | null };
  on(listener: (event: SessionEvent) => void): () => void;
  adoptCampaign(campaignId: string): void;
  setAgentQueues(accessToken: string, queues: unknown[]): void;
}

// The main screen's tab, which the wiring follows and chooses.
export interface TabHost {
  getState(): { activeTab: SessionTab };
  on(listener: (event: MainScreenEvent) => void): () => void;
  selectTab(tab: SessionTab): void;
}

// The engine's face that the wiring needs: the call on screen, and its calls' events.
export interface CallSource {
  shown(): { id: string; state: NonNullable<CallState> } | undefined;
  on(listener: (event: EngineEvent) => void): () => void;
}

export interface AgentAttendanceState extends AttendanceModes {
  agentStatus: AgentStatus;
  attendanceActive: boolean;
  screenPop: AppliedScreenPop | null;
  tabProps: AttendanceTabProps;
}

const noop = async () => undefined;

// The agent a record's request or report names.
function namedAgent(payload: unknown): string | null {
  const id = payload && typeof payload === "object" ? (payload as { agentId?: unknown }).agentId : undefined;
  return typeof id === "string" && id ? id : null;
}

// A subscription that follows one key: renewed when the key changes, ended when it is null.
class KeyedSubscription {
  private key: unknown = null;
  private stop: Unsubscribe | null = null;
  follow(key: unknown, start: () => Unsubscribe): void {
    if (key === this.key) return;
    this.end();
    this.key = key;
    if (key !== null) this.stop = start();
  }
  end(): void {
    this.stop?.();
    this.stop = null;
    this.key = null;
  }
}

// The call on screen as the wiring follows it.
interface ShownCall {
  state: CallState;
  id: string | null;
}

export class AgentAttendance extends Store<AgentAttendanceState> {
  readonly store: ScreenPopStore;
  private agentStatus: AgentStatus = "paused";
  // Changes at every sign-in and sign-out: the PBX's answer to "Ficar disponível" or to a pause
  // acts only for the session that asked.
  private generation = 0;
  private pauseDone: () => void = this.pauseHandler(0);
  private readonly stops = new Subscriptions("cc");
  private modes: AttendanceModes;
  // What the events last told: the call on screen, the record and whether the campaign offers the tab.
  private call: ShownCall = { state: null, id: null };
  private screenPop: AppliedScreenPop | null = null;
  private tabEnabled = false;
  private readonly callEnded = new KeyedSubscription();
  private readonly docking = new KeyedSubscription();
  private readonly tokenRequests = new KeyedSubscription();
  private readonly recordReports = new KeyedSubscription();
  // The agent whose token the record window may ask for; told when that agent signs out.
  private publishedAgent: string | null = null;

  constructor(
    private readonly host: AttendanceHost,
    private readonly screen: TabHost,
    private readonly calls: CallSource,
    store?: ScreenPopStore,
  ) {
    // The first state is built below, from the parts set up here.
    super(undefined as unknown as AgentAttendanceState);
    this.store = store ?? new ScreenPopStore();
    this.modes = attendanceModes(null, null);
    this.current = this.build(this.store.getState());
  }

  // --- life --------------------------------------------------------------------------------------

  start(): void {
    if (this.stops.size) return;
    this.stops.add(
      this.host.on((event) => {
        switch (event.type) {
          case "agent-started":
            return this.startAgentStatus(event.initialStatus);
          case "agent-ended":
            return this.resetAgentStatus();
          case "agent-changed":
          case "device-changed":
            return this.sessionChanged();
        }
      }),
      this.screen.on(() => this.chooseTab(false)),
      this.calls.on((event) => {
        // A record belongs to one SIP call; the store hears when any ends.
        if (event.type === "call-ended") this.store.sipCallEnded(event.id, event.end.originator === "remote" ? "caller" : "agent");
        if (event.type !== "registration") this.callChanged();
      }),
      this.store.onRecordChanged(() => this.recordChanged()),
      this.store.onAgentStatus(this.handleAgentStatusChanged),
    );
    this.readCall();
    this.sessionChanged();
  }

  stop(): void {
    // Answers still on their way belong to a page that has gone.
    this.generation += 1;
    this.stops.release();
    this.callEnded.end();
    this.docking.end();
    this.tokenRequests.end();
    this.recordReports.end();
    this.store.close();
  }

  // --- the agent's status --------------------------------------------------------------------

  private setStatus(status: AgentStatus): void {
    if (status === this.agentStatus) return;
    this.agentStatus = status;
    this.rebuild();
  }

  private newGeneration(): void {
    this.generation += 1;
    this.pauseDone = this.pauseHandler(this.generation);
  }

  private late(step: string): void {
    logCallDebug("auth", `${step}: resposta de uma sessão que já terminou, ignorada`, "debug");
  }

  // Sign-in: the login answer's status. The tab gets the new session's handlers even when the
  // status stays the same.
  startAgentStatus = (initial: unknown): void => {
    this.newGeneration();
    this.agentStatus = initialAgentStatus(initial);
    this.rebuild();
  };

  // Sign-out: paused again.
  resetAgentStatus = (): void => {
    this.newGeneration();
    this.agentStatus = "paused";
    this.rebuild();
  };

  private handleAgentStatusChanged = (change: AgentStatusChange): void => {
    if (isAgentStatus(change.status)) this.setStatus(change.status);
  };

  setAgentAvailable = async (): Promise<void> => {
    const session = this.host.getState().agentSession;
    if (!session) return;
    const generation = this.generation;
    const answer = await pbxSend({ method: "POST", path: "/cc/agents/me/set-available", token: session.accessToken, tenant: session.tenantSlug });
    if (generation !== this.generation) return this.late("ficar disponível");
    if (!answer.ok) throw new Error(refusalText(answer, SET_AVAILABLE_FAILED));
    this.setStatus("available");
    // The PBX has made the agent available whatever follows: a reload without an answer fails
    // the operation, and the status stays.
    const queues = await fetchAgentQueues(session.accessToken, session.tenantSlug);
    if (generation !== this.generation) return this.late("filas do agente");
    this.host.setAgentQueues(session.accessToken, queues);
  };

  // The tab's pause, bound to the session it was asked in: the tab calls it once the PBX has
  // answered, which may be after a sign-out.
  private pauseHandler(generation: number): () => void {
    return () => {
      if (generation !== this.generation) return this.late("pausa");
      this.setStatus("paused");
    };
  }

  private markPaused = (): void => this.setStatus("paused");

  // --- the events ------------------------------------------------------------------------------

  // Reads the call on screen and tells the store of another one; true when its state changed.
  private readCall(): boolean {
    const shown = this.calls.shown();
    const next: ShownCall = shown ? { state: shown.state, id: shown.id } : { state: null, id: null };
    const previous = this.call;
    if (next.state === previous.state && next.id === previous.id) return false;
    this.call = next;
    if (next.state !== null) this.store.callStarted(next.id);
    else this.store.callEnded();
    return next.state !== previous.state;
  }

  // A call was added, changed or ended: only a new state of the call on screen matters here.
  private callChanged(): void {
    if (!this.readCall()) return;
    const reselect = this.deriveStatus();
    this.rebuild();
    this.chooseTab(reselect);
  }

  // The agent or the device session changed (signed in, out, or a value of theirs).
  private sessionChanged(): void {
    const { agentSession: agent, deviceSession: device } = this.host.getState();
    const modes = attendanceModes(agent, device);
    const showChanged = modes.showAttendance !== this.modes.showAttendance;
    this.modes = modes;
    const extension = agent?.extensionNumber ?? device?.extensionNumber ?? "";
    const name = agent?.agentName || device?.userName || device?.extensionName || "";
    this.store.follow({
      accessToken: agent?.accessToken ?? null,
      tenantId: modes.tenantId,
      agentId: agent?.agentId ?? null,
      agentExtensionNumber: extension || null,
      enabled: modes.isCcMode,
      tenantSlug: trimOrNull(agent?.tenantSlug ?? device?.tenantSlug ?? null),
      campaignId: agent?.campaignId ?? null,
      agentName: name || null,
    });
    const token = (agent?.accessToken ?? "").trim();
    this.followToken(resolveAgentId(token, agent?.agentId ?? null), token);
    const reselect = showChanged && this.deriveStatus();
    // A campaign that offers the tab opens on it.
    const tabEnabled = agent?.attendanceTabEnabled === true;
    const opened = tabEnabled && !this.tabEnabled;
    this.tabEnabled = tabEnabled;
    this.rebuild();
    this.chooseTab(opened || reselect);
    this.adoptCampaign();
  }

  // The store applied, replaced or dropped its record (or its failure notice changed).
  private recordChanged(): void {
    const { screenPop, campaignConfig } = this.store.getState();
    const popChanged = screenPop !== this.screenPop;
    this.screenPop = screenPop;
    const shell = isDesktopShell();
    this.callEnded.follow(screenPop && shell ? screenPop : null, () =>
      subscribeShell(() => listenEvent(ATTENDANCE_EVENTS.callEnded, () => this.setStatus("wrapup"))),
    );
    const docked = campaignConfig?.docked === true;
    this.docking.follow(screenPop && docked && shell ? screenPop : null, () =>
      subscribeShell(() =>
        currentWindow().onMoved(() => {
          attendanceWindow.repositionDocked().catch(() => undefined);
        }),
      ),
    );
    const reselect = popChanged && this.deriveStatus();
    this.rebuild();
    this.chooseTab(reselect);
    this.adoptCampaign();
  }

  // --- the rules ---------------------------------------------------------------------------------

  // The status follows the call and the record. True when the attendance tab is to be shown again.
  private deriveStatus(): boolean {
    this.agentStatus = deriveAgentStatus(this.agentStatus, { screenPopApplied: !!this.screenPop, callState: this.call.state });
    return !!this.screenPop && this.modes.showAttendance;
  }

  // The attendance tab's one rule: it cannot stay selected once it is gone; `open` selects it (the
  // campaign started offering it, or the call or the record changed while a record is applied).
  private chooseTab(open: boolean): void {
    if (!this.modes.showAttendance) {
      if (this.screen.getState().activeTab === "attendance") this.screen.selectTab("dialer");
      return;
    }
    if (open) this.screen.selectTab("attendance");
  }

  // A screen pop whose client data names another campaign makes it the agent's.
  private adoptCampaign(): void {
    const campaign = adoptedCampaign(this.screenPop?.clientData, this.host.getState().agentSession?.campaignId ?? null);
    if (campaign) this.host.adoptCampaign(campaign);
  }

  // The record page asks the main window for the token and reports to it while an agent has one.
  // A record acts only for the agent it was opened for: a request or a report naming another
  // agent gets nothing, and a record of an agent who signed out is told so.
  private followToken(agentId: string | null, token: string): void {
    const shell = isDesktopShell();
    const signedIn = token && agentId ? agentId : null;
    if (this.publishedAgent !== null && this.publishedAgent !== signedIn && shell) {
      const gone = this.publishedAgent;
      emitEvent(ATTENDANCE_EVENTS.accessToken, { agentId: gone, token: null }).catch(() => undefined);
    }
    this.publishedAgent = shell ? signedIn : null;
    const key = signedIn && shell ? `${signedIn}\n${token}` : null;
    this.tokenRequests.follow(key, () =>
      subscribeShell(() =>
        listenEvent(ATTENDANCE_EVENTS.requestToken, (e) => {
          if (namedAgent(e.payload) !== signedIn) return;
          emitEvent(ATTENDANCE_EVENTS.accessToken, { agentId: signedIn as string, token }).catch(() => undefined);
        }),
      ),
    );
    // What the record page reports: it asks for its call's state, it paused the agent, it finalised.
    this.recordReports.follow(key, () => {
      const stops = new Subscriptions("cc");
      stops.add(
        subscribeShell(() => listenEvent(ATTENDANCE_EVENTS.requestCallState, () => this.store.announceCallState())),
        subscribeShell(() =>
          listenEvent(ATTENDANCE_EVENTS.paused, (e) => {
            // Another agent's pause, answered after that agent signed out, is not this agent's.
            if (namedAgent(e.payload) === signedIn) this.markPaused();
            else this.late("pausa da ficha");
          }),
        ),
        subscribeShell(() =>
          listenEvent(ATTENDANCE_EVENTS.finalized, (e) => {
            const callId = e.payload && typeof e.payload === "object" ? (e.payload as { callId?: unknown }).callId : undefined;
            this.store.recordFinalized(callId);
          }),
        ),
      );
      return () => stops.release();
    });
  }

  // --- what the screens read ----------------------------------------------------------------

  private build(attendance: AttendanceState): AgentAttendanceState {
    const { agentSession: agent, deviceSession: device } = this.host.getState();
    const tenantSlug = trimOrNull(agent?.tenantSlug ?? device?.tenantSlug ?? null);
    const previous = this.current as AgentAttendanceState | undefined;
    const tabProps: AttendanceTabProps = {
      status: this.agentStatus,
      screenPop: attendance.screenPop,
      tenantSlug: tenantSlug ?? "",
      accessToken: agent?.accessToken ?? "",
      autoAvailableTimeoutSeconds: agent?.autoAvailableTimeoutSeconds ?? null,
      loginAt: agent?.loginAt ?? null,
      onSetAvailable: agent ? this.setAgentAvailable : noop,
      onPause: this.pauseDone,
      onOpenFicha: this.store.reopenAttendanceWindow,
      showAgentControls: this.modes.agentControls,
      notice: attendance.finalizeFailure,
    };
    const sameProps =
      !!previous && (Object.keys(tabProps) as Array<keyof AttendanceTabProps>).every((k) => previous.tabProps[k] === tabProps[k]);
    return {
      ...this.modes,
      agentStatus: this.agentStatus,
      attendanceActive: isAttendanceActive(this.agentStatus),
      screenPop: attendance.screenPop,
      tabProps: sameProps ? previous.tabProps : tabProps,
    };
  }

  private rebuild(): void {
    const next = this.build(this.store.getState());
    const previous = this.current;
    const changed = (Object.keys(next) as Array<keyof AgentAttendanceState>).some((k) => next[k] !== previous[k]);
    if (changed) this.publish(next);
  }
}
