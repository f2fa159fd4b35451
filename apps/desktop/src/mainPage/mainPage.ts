// Puts the main page together, once, outside React's render: the call engine, the session, the
// presence channel, the "/cc" channel with the attendance wiring, and the auto-login listener. Each
// is a plain module; they meet here, and React reads them through the page's provider.
import { AgentAttendance } from "../attendance/agentAttendance";
import { attendanceWindow } from "../attendance/attendanceWindow";
import { sessionAccessToken } from "../attendance/liveToken";
import { ScreenPopStore } from "../attendance/screenPopStore";
import { AutoLoginListener } from "../autoLogin/autoLoginRequests";
import { currentWindow, windowControls } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import { Subscriptions } from "../lib/emitter";
import { errorText } from "../lib/errorText";
import type { ReadableStore } from "../lib/useStore";
import { versionLabel } from "../lib/version";
import { MainScreenStore } from "../session/mainScreen";
import { SessionStore, sessionTokenOf, type SessionDeps } from "../session/sessionStore";
import { RecordWindowLink } from "../softphone/recordWindowLink";
import { createSoftphoneEngine } from "../softphone/composition";
import type { SoftphoneEngine } from "../softphone/engine";
import { CallHistoryStore } from "../softphone/history";
import { BlfPresenceStore, type BlfPresence } from "../realtime/presence";
import { PageRings } from "../softphone/ringtone";

export interface MainPage {
  engine: SoftphoneEngine;
  session: SessionStore;
  // The main screen's tab, forwarding dialog and feature banner.
  screen: MainScreenStore;
  presence: ReadableStore<BlfPresence>;
  attendance: AgentAttendance;
  history: CallHistoryStore;
  start(): void;
  dispose(): void;
}

export interface MainPageOptions {
  // A given engine comes with the record link it was built with (and its rings).
  engine?: SoftphoneEngine;
  recordLink?: RecordWindowLink;
  history?: CallHistoryStore;
  session?: Partial<Omit<SessionDeps, "engine">>;
  // Whether the page listens for deep links and local messages (the real page does).
  autoLogin?: boolean;
}

export function createMainPage(options: MainPageOptions = {}): MainPage {
  // The record window's link: the screen-pop store sets it, the engine's hang-up request reads it.
  const recordLink = options.recordLink ?? new RecordWindowLink();
  // The call history the engine records into and the screens read.
  const history = options.history ?? new CallHistoryStore();
  // The page's rings: the engine's calls ring through them and the settings' preview silences them.
  const engine = options.engine ?? createSoftphoneEngine({}, { recordLink, history, rings: new PageRings() });
  const rings = engine.rings;
  const screen = new MainScreenStore();
  const session = new SessionStore({ previewRingtone: (name) => rings.preview(name), showWindow: () => windowControls.show(), ...options.session, engine, screen });
  const blf = new BlfPresenceStore();
  const presence: ReadableStore<BlfPresence> = blf;
  // The token the "/cc" store's finalisation reads is the agent session's own.
  const tokens = sessionAccessToken(() => session.getState().agentSession?.accessToken);
  const attendance = new AgentAttendance(session, screen, engine, new ScreenPopStore({ recordLink, tokens }));
  // Deep links and local messages: the start-up links are asked for once per page.
  const autoLogin = new AutoLoginListener();
  const stops = new Subscriptions("app");
  let started = false;

  return {
    engine,
    session,
    screen,
    presence,
    attendance,
    history,
    start() {
      if (started) return;
      started = true;
      engine.start();
      void currentWindow()
        .setTitle(`Quorvane ${versionLabel()}`)
        .catch(() => undefined);
      logCallDebug("app", "Quorvane UI carregada — Ctrl+Shift+D abre debug");
      // Presence follows the session's token: the agent's, else the device's.
      let token: string | null | undefined;
      const followToken = (next: string | null) => {
        if (next === token) return;
        token = next;
        blf.follow(next);
      };
      stops.add(session.on((event) => (event.type === "token-changed" ? followToken(event.token) : undefined)));
      attendance.start();
      session.start();
      followToken(sessionTokenOf(session.getState()));
      if (options.autoLogin !== false) stops.add(autoLogin.listen(session.consumeAutoLogin));
    },
    // Ends everything the page started: the registration (un-REGISTER), both channels, every
    // timer, and the client-record window, which has no main window left to report to.
    dispose() {
      const wasStarted = started;
      started = false;
      // Each step on its own: one that fails must not keep the phone registered.
      const steps = [
        () => stops.release(),
        () => session.dispose(),
        () => engine.dispose(),
        () => blf.close(),
        () => attendance.stop(),
        () => {
          if (wasStarted) void attendanceWindow.close().catch(() => undefined);
        },
      ];
      for (const step of steps) {
        try {
          step();
        } catch (err) {
          logCallDebug("app", `fim da página: ${errorText(err)}`, "warn");
        }
      }
    },
  };
}
