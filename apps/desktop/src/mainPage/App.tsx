// The main window's root component: it reads the session through selectors, chooses the
// screen and lays out the window. The session, the engine and the channels live at the page's
// root (mainPage.ts); nothing here owns their state.
import { useEffect, useState, type CSSProperties } from "react";
import { AgentHeader } from "../components/AgentHeader";
import { AttendanceTab } from "../components/AttendanceTab";
import { BottomNav } from "../components/BottomNav";
import CallDebugPanel from "../components/CallDebugPanel";
import { ForwardModal } from "../components/ForwardModal";
import { QuickBar } from "../components/QuickBar";
import { TitleBar, useNativeDecorations } from "../components/TitleBar";
import { UpdateBanner } from "../components/UpdateBanner";
import { WindowsBrandBar } from "../components/WindowsBrandBar";
import { useAgentAttendance, useCallHistory, useMainPage, useMainScreen, usePresence, useSession } from "./MainPageProvider";
import type { MainScreenState } from "../session/mainScreen";
import { ActivationScreen } from "../screens/ActivationScreen";
import { BlfScreen } from "../screens/BlfScreen";
import { SoftphoneDialer } from "../screens/DialerScreen";
import { HistoryScreen } from "../screens/HistoryScreen";
import { LoginScreen } from "../screens/LoginScreen";
import { SettingsScreen } from "../screens/SettingsScreen";
import { WaitingForExtensionScreen } from "../screens/WaitingForExtensionScreen";
import {
  deviceNoticeOf,
  displayNameOf,
  extensionNumberOf,
  isDeviceMode,
  mainScreenOf,
  phoneModeOf,
  sessionTokenOf,
  type SessionState,
} from "../session/sessionStore";
import type { CallHistoryState } from "../softphone/history";
import type { EngineState } from "../softphone/types";
import { useSoftphoneSelector } from "../softphone/useSoftphone";

const selectRegisterState = (s: EngineState) => s.registerState;
const selectCallState = (s: EngineState) => s.activeCall?.state ?? null;
const selectProvisioningError = (s: SessionState) => s.provisioningError;

const barStyle: CSSProperties = {
  borderTop: "1px solid rgba(198,40,40,0.35)",
  background: "rgba(198,40,40,0.12)",
  padding: "8px 14px",
  textAlign: "center",
  fontSize: 12,
  color: "#EF9A9A",
};

export default function App() {
  const { engine } = useMainPage();
  const screen = useSession(mainScreenOf);
  const signedIn = screen === "signed-in";
  const phoneMode = useSession(phoneModeOf);
  const extensionNumber = useSession(extensionNumberOf);
  const provisioningError = useSession(selectProvisioningError);
  const deviceNotice = useSession(deviceNoticeOf);
  const registerState = useSoftphoneSelector(selectRegisterState);
  const callState = useSoftphoneSelector(selectCallState);
  const native = useNativeDecorations();
  const [debugPanelOpen, setDebugPanelOpen] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey && (e.key === "D" || e.key === "d")) {
        e.preventDefault();
        setDebugPanelOpen((open) => !open);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);


  return (
    <div className="qv-shell" data-debug-panel={debugPanelOpen ? "open" : "closed"} data-phone-mode={phoneMode}>
      {native ? <WindowsBrandBar /> : <TitleBar registerState={registerState} extensionNumber={extensionNumber || undefined} />}
      <UpdateBanner />
      <div className="qv-main">
        {screen === "loading" && <LoadingView />}
        {screen === "waiting" && <WaitingView />}
        {screen === "activation" && <ActivationView />}
        {screen === "login" && <LoginView />}
        {signedIn && <SignedInView />}
      </div>
      {signedIn && provisioningError && (
        <div role="alert" style={barStyle}>
          {provisioningError}
        </div>
      )}
      {signedIn && deviceNotice && (
        <div role="status" style={barStyle}>
          {deviceNotice}
        </div>
      )}
      <CallDebugPanel
        open={debugPanelOpen}
        onClose={() => setDebugPanelOpen(false)}
        onRetryAudio={engine.retryAudioOutput}
        registerState={registerState}
        callState={callState}
      />
    </div>
  );
}

function LoadingView() {
  return (
    <div
      style={{
        height: "100%",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        fontSize: 13,
        color: "var(--text-muted)",
        background: "var(--bg-app)",
      }}
    >
      A carregar…
    </div>
  );
}

const selectWait = (s: SessionState) => s.extensionWait;
const selectLoading = (s: SessionState) => s.signInLoading;
const selectSignInError = (s: SessionState) => s.signInError;
const selectNotice = (s: SessionState) => s.signInNotice;

function WaitingView() {
  const { session } = useMainPage();
  const wait = useSession(selectWait);
  const loading = useSession(selectLoading);
  const error = useSession(selectSignInError);
  return (
    <WaitingForExtensionScreen
      agentName={wait?.agentName ?? ""}
      loading={loading}
      error={error}
      onRetry={() => void session.retryExtensionWait()}
      onLogout={session.leaveExtensionWait}
    />
  );
}

function ActivationView() {
  const { session, engine } = useMainPage();
  const notice = useSession(selectNotice);
  return (
    <ActivationScreen
      onActivated={session.activationHandler()}
      notice={notice}
      unlockAudio={engine.primeAudioOutput}
      onBack={() => session.chooseActivation(false)}
    />
  );
}

function LoginView() {
  const { session, engine } = useMainPage();
  const loading = useSession(selectLoading);
  const error = useSession(selectSignInError);
  const notice = useSession(selectNotice);
  return (
    <LoginScreen
      onLoginCC={session.signInAgent}
      unlockAudio={engine.primeAudioOutput}
      loading={loading}
      error={notice ?? error}
      onShowActivation={() => session.chooseActivation(true)}
    />
  );
}

const selectSettings = (s: SessionState) => s.settings;
const selectTab = (s: MainScreenState) => s.activeTab;
const selectBanner = (s: MainScreenState) => s.featureBanner;
const selectForwardOpen = (s: MainScreenState) => s.forwardDialogOpen;
const selectDeviceSession = (s: SessionState) => (isDeviceMode(s) ? s.deviceSession : null);

const selectMissed = (s: CallHistoryState) => s.missed;

function SignedInView() {
  const { session, screen, engine, history } = useMainPage();
  const missedCount = useCallHistory(selectMissed);
  const settings = useSession(selectSettings);
  const activeTab = useMainScreen(selectTab);
  const featureBanner = useMainScreen(selectBanner);
  const forwardDialogOpen = useMainScreen(selectForwardOpen);
  const displayName = useSession(displayNameOf);
  const extensionNumber = useSession(extensionNumberOf);
  const sessionToken = useSession(sessionTokenOf);
  const phoneMode = useSession(phoneModeOf);
  const device = useSession(selectDeviceSession);
  const registerState = useSoftphoneSelector(selectRegisterState);
  const showAttendance = useAgentAttendance((s) => s.showAttendance);
  const attendanceActive = useAgentAttendance((s) => s.attendanceActive);
  const isCcMode = useAgentAttendance((s) => s.isCcMode);
  const tabProps = useAgentAttendance((s) => s.tabProps);
  const presence = usePresence();

  const callNumber = (number: string) => {
    screen.selectTab("dialer");
    engine.call(number);
  };

  return (
    <>
      <AgentHeader
        agentName={displayName}
        extensionNumber={extensionNumber}
        registerState={registerState}
        onLogout={session.signOut}
        dnd={settings.dnd}
        autoAnswer={settings.autoAnswer}
        callForward={settings.callForward}
        onToggleDnd={() => void session.toggleDnd()}
        onToggleAA={() => void session.toggleAutoAnswer()}
        onToggleForward={() => void session.toggleCallForward()}
        onOpenSettings={() => screen.selectTab("settings")}
        showQuickBar={activeTab === "dialer"}
        quickBar={QuickBar}
      />
      {featureBanner && (
        <div
          role="alert"
          style={{
            display: "flex",
            alignItems: "center",
            gap: 8,
            padding: "8px 12px",
            background: "rgba(198,40,40,0.15)",
            borderBottom: "1px solid #C62828",
            color: "#EF9A9A",
            fontSize: 12,
          }}
        >
          <span style={{ flex: 1 }}>{featureBanner}</span>
          <button
            type="button"
            onClick={screen.dismissFeatureBanner}
            style={{ background: "transparent", border: "none", color: "#EF9A9A", fontSize: 11 }}
          >
            Fechar
          </button>
        </div>
      )}
      <BottomNav
        active={activeTab}
        onChange={screen.selectTab}
        missedCount={missedCount}
        showAttendance={showAttendance}
        attendanceActive={attendanceActive}
      />
      <div className="qv-content">
        {activeTab === "dialer" && <SoftphoneDialer settings={settings} />}
        {activeTab === "attendance" && showAttendance && <AttendanceTab {...tabProps} />}
        {activeTab === "history" && <HistoryScreen history={history} token={sessionToken} onCall={callNumber} onClearMissed={history.clearMissed} />}
        {activeTab === "blf" && <BlfScreen entries={presence.entries} connected={presence.connected} lastSync={presence.lastSync} disconnected={presence.disconnected} onCall={callNumber} />}
        {activeTab === "settings" && (
          <SettingsScreen
            settings={settings}
            onUpdate={(key, value) => void session.applySettingChange(key, value)}
            extensionNumber={extensionNumber}
            isCcMode={isCcMode}
            deviceSession={device}
            pbxPhoneMode={phoneMode}
            onDeactivateDevice={device ? () => void session.deactivateDevice() : undefined}
          />
        )}
        {forwardDialogOpen && (
          <ForwardModal
            currentTarget={settings.callForwardTarget}
            onConfirm={(target) => void session.confirmCallForward(target)}
            onCancel={screen.closeForwardDialog}
          />
        )}
      </div>
    </>
  );
}
