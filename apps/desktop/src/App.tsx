// The main window's root: who is signed in (an agent or an enrolled device), the start-up
// restore, provisioning, the extension's switches and the choice of screen.
import CallDebugPanel from "./components/CallDebugPanel";
import { useAutoLoginBridge } from "./bridge/useAutoLoginBridge";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { clearLiveAccessToken } from "./attendance/liveToken";
import { useAgentAttendance } from "./attendance/useAgentAttendance";
import { AgentHeader } from "./components/AgentHeader";
import { AttendanceTab } from "./components/AttendanceTab";
import { BottomNav, type TabId } from "./components/BottomNav";
import { ForwardModal } from "./components/ForwardModal";
import { QuickBar } from "./components/QuickBar";
import { TitleBar, useNativeDecorations } from "./components/TitleBar";
import { UpdateBanner } from "./components/UpdateBanner";
import { WindowsBrandBar } from "./components/WindowsBrandBar";
import { currentWindow, windowControls } from "./lib/bridge";
import { logCallDebug } from "./lib/callDebug";
import { versionLabel } from "./lib/version";
import { ActivationScreen } from "./screens/ActivationScreen";
import { BlfScreen } from "./screens/BlfScreen";
import { DialerScreen } from "./screens/DialerScreen";
import { HistoryScreen } from "./screens/HistoryScreen";
import { LoginScreen } from "./screens/LoginScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
import { WaitingForExtensionScreen } from "./screens/WaitingForExtensionScreen";
import {
  agentApi,
  agentSessionFrom,
  describeAuthError,
  EXTENSION_SELECTION_TEXT,
  fetchAgentQueues,
  isLoginComplete,
  isNoExtensionAvailable,
  sendAgentLogout,
  type AgentLoginResult,
  type AgentSession,
  type ExtensionWait,
} from "./session/agentSession";
import {
  deviceApi,
  deviceSessionStore,
  normaliseStoredSession,
  sessionFromActivation,
  type ActivationResult,
  type DeviceSession,
  type PhoneMode,
} from "./session/deviceSession";
import { createFeatureHandlers, loadExtensionFeatures, useExtensionFeatures } from "./session/features";
import { runProvisioning } from "./session/provisioning";
import { errorText, isExplicitRefusal } from "./session/request";
import { setMissedCallListener } from "./softphone/history";
import { useBlfPresence } from "./softphone/presence";
import { previewRingtone } from "./softphone/ringtone";
import { loadSettings, saveSettings, type SoftphoneSettings } from "./softphone/settings";
import { useSoftphone } from "./softphone/useSoftphone";

export const REVOKED_NOTICE = "Dispositivo revogado. Reative com o novo código.";
export const DEVICE_CHECK_MS = 300_000;
// Start-up refresh retries while the PBX cannot answer: 2 s, doubling, at most a minute apart.
export const RESTORE_RETRY_FIRST_MS = 2_000;
export const RESTORE_RETRY_MAX_MS = 60_000;

export function restoreRetryDelay(attempt: number): number {
  return Math.min(RESTORE_RETRY_FIRST_MS * 2 ** attempt, RESTORE_RETRY_MAX_MS);
}

const AGENT_ANSWER_TEXT = "O PBX não devolveu uma sessão de agente. Tente de novo ou contacte o administrador.";

interface ProvisioningRun {
  token: string;
  cancelled: boolean;
  done: boolean;
}

export default function App() {
  const sip = useSoftphone();
  const sipRef = useRef(sip);
  sipRef.current = sip;

  const [debugPanelOpen, setDebugPanelOpen] = useState(false);
  const [agentSession, setAgentSession] = useState<AgentSession | null>(null);
  const [extensionWait, setExtensionWait] = useState<ExtensionWait | null>(null);
  const [signInLoading, setSignInLoading] = useState(false);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [provisioningError, setProvisioningError] = useState<string | null>(null);
  const [activeTab, setActiveTab] = useState<TabId>("dialer");
  const [settings, setSettings] = useState<SoftphoneSettings>(loadSettings);
  const [missedCount, setMissedCount] = useState(0);
  const [forwardDialogOpen, setForwardDialogOpen] = useState(false);
  const [deviceSession, setDeviceSession] = useState<DeviceSession | null>(null);
  const [deviceRestoring, setDeviceRestoring] = useState(true);
  const [activationChosen, setActivationChosen] = useState(true);
  const [pendingSipToken, setPendingSipToken] = useState<string | null>(null);
  const [signInNotice, setSignInNotice] = useState<string | null>(null);
  const [featureBanner, setFeatureBanner] = useState<string | null>(null);

  const featureRequestCounter = useRef(0);
  const forwardInFlight = useRef(false);
  const settingsRef = useRef(settings);
  const deviceRef = useRef(deviceSession);
  deviceRef.current = deviceSession;
  const agentRef = useRef(agentSession);
  agentRef.current = agentSession;
  const extensionWaitRef = useRef(extensionWait);
  extensionWaitRef.current = extensionWait;
  const provisioningRun = useRef<ProvisioningRun | null>(null);
  const signInBusy = useRef(false);
  const signInQueue = useRef<Promise<unknown>>(Promise.resolve());
  const started = useRef(false);

  // Derived values.
  const deviceMode = !!deviceSession && !agentSession;
  const extensionNumber = agentSession?.extensionNumber ?? deviceSession?.extensionNumber ?? "";
  const displayName = agentSession?.agentName || deviceSession?.userName || deviceSession?.extensionName || "";
  const phoneMode: PhoneMode = deviceSession?.phoneMode ?? "pbx";
  const signedIn = !!agentSession || deviceMode;
  const sessionToken = agentSession?.accessToken ?? deviceSession?.deviceToken ?? null;
  const sessionTokenRef = useRef(sessionToken);
  sessionTokenRef.current = sessionToken;
  const provisionToken = agentSession?.sipProvisionToken ?? pendingSipToken;

  const featureApi = useExtensionFeatures(sessionToken);
  const native = useNativeDecorations();
  const presence = useBlfPresence(sessionToken);
  const cc = useAgentAttendance({
    agentSession,
    deviceSession,
    updateAgentSession: setAgentSession,
    activeTab,
    selectTab: setActiveTab,
    callState: sip.activeCall?.state ?? null,
  });
  const { startAgentStatus, resetAgentStatus } = cc;

  const patchSettings = useCallback((patch: Partial<SoftphoneSettings>) => {
    settingsRef.current = { ...settingsRef.current, ...patch };
    setSettings(settingsRef.current);
  }, []);

  const cancelProvisioning = useCallback(() => {
    if (provisioningRun.current) provisioningRun.current.cancelled = true;
    provisioningRun.current = null;
  }, []);

  // ---- device enrolment

  const refreshDeviceToken = useCallback(async (deviceToken: string, renew: boolean): Promise<PhoneMode> => {
    const answer = await deviceApi.refreshSipToken(deviceToken);
    const mode: PhoneMode = answer.phoneMode === "cc" ? "cc" : "pbx";
    setDeviceSession((s) => (s && s.deviceToken === deviceToken ? { ...s, phoneMode: mode } : s));
    await deviceSessionStore.update({ phoneMode: mode, lastLoginAt: new Date().toISOString() });
    if (renew && deviceRef.current?.deviceToken === deviceToken && !agentRef.current) setPendingSipToken(answer.sipProvisionToken);
    return mode;
  }, []);

  const acceptActivation = useCallback(async (result: ActivationResult) => {
    const session = sessionFromActivation(result);
    try {
      await deviceSessionStore.save(session);
    } catch (err) {
      // The one-time code is spent: say so rather than fall back to the form silently.
      const text = `A activação foi aceite, mas não foi possível guardá-la neste computador (${errorText(err, "erro desconhecido")}). Peça um novo código ao administrador.`;
      logCallDebug("device", `activação não guardada: ${errorText(err, "erro desconhecido")}`, "error");
      throw new Error(text);
    }
    setDeviceSession(session);
    deviceRef.current = session;
    setPendingSipToken(result.sipProvisionToken);
    setActivationChosen(false);
    setSignInNotice(null);
  }, []);

  const forgetDevice = useCallback(() => {
    sipRef.current.unregister();
    cancelProvisioning();
    setDeviceSession(null);
    deviceRef.current = null;
    setPendingSipToken(null);
    setActiveTab("dialer");
    setProvisioningError(null);
  }, [cancelProvisioning]);

  const deactivateDevice = useCallback(async () => {
    sipRef.current.unregister();
    await deviceSessionStore.clear();
    forgetDevice();
  }, [forgetDevice]);

  const signOutDevice = useCallback(() => {
    forgetDevice();
    void deviceSessionStore.clear().catch((err: unknown) => logCallDebug("device", `registo do dispositivo não apagado: ${errorText(err, "erro")}`, "warn"));
  }, [forgetDevice]);

  // ---- agent sign-in

  const startAgentSession = useCallback(async (answer: AgentLoginResult, tenantSlug: string) => {
    setExtensionWait(null);
    const queues = await fetchAgentQueues(answer.accessToken, tenantSlug).catch(() => [] as unknown[]);
    setAgentSession(agentSessionFrom(answer, tenantSlug, queues));
    startAgentStatus(answer.initialAttendanceStatus);
  }, [startAgentStatus]);

  // An answer that neither starts a session nor asks to wait is a failed sign-in, not a silent one.
  const unusableAnswer = (answer: AgentLoginResult) =>
    new Error(answer.requiresExtensionSelection === true ? EXTENSION_SELECTION_TEXT : AGENT_ANSWER_TEXT);

  const requestAgentLogin = useCallback(
    async (tenant: string, agentCode: string, password: string) => {
      const answer = await agentApi.login(tenant, agentCode, password);
      if (isNoExtensionAvailable(answer)) {
        setExtensionWait({ tenantSlug: tenant, agentCode, password, agentName: answer.agentName });
        return;
      }
      if (!isLoginComplete(answer)) throw unusableAnswer(answer);
      await startAgentSession(answer, tenant);
    },
    [startAgentSession],
  );

  // Sign-ins run one at a time: a manual one is ignored while another runs, an auto-login waits.
  const exclusive = useCallback(<T,>(work: () => Promise<T>): Promise<T> => {
    const run = signInQueue.current.then(async () => {
      signInBusy.current = true;
      try {
        return await work();
      } finally {
        signInBusy.current = false;
      }
    });
    signInQueue.current = run.catch(() => undefined);
    return run;
  }, []);

  const signInAgent = useCallback(
    async (tenant: string, agentCode: string, password: string): Promise<boolean> => {
      if (signInBusy.current) return false;
      signInBusy.current = true;
      return exclusive(async () => {
        setSignInLoading(true);
        setSignInError(null);
        setProvisioningError(null);
        logCallDebug("auth", `login CC tenant=${tenant} agent=${agentCode}`);
        try {
          await requestAgentLogin(tenant, agentCode, password);
          logCallDebug("auth", "login CC OK");
          return true;
        } catch (err) {
          const text = describeAuthError(err);
          logCallDebug("auth", `login CC falhou: ${text}`, "error");
          setSignInError(text);
          return false;
        } finally {
          setSignInLoading(false);
        }
      });
    },
    [exclusive, requestAgentLogin],
  );

  const consumeAutoLoginNow = useCallback(
    async (tenant: string, token: string) => {
      setSignInLoading(true);
      setSignInError(null);
      setProvisioningError(null);
      logCallDebug("auth", `auto-login tenant=${tenant}`);
      try {
        const answer = await agentApi.consumeAutoLogin(token);
        void windowControls.show().catch(() => undefined);
        const slug = answer.tenantSlug || tenant;
        if (isNoExtensionAvailable(answer)) {
          setExtensionWait({
            tenantSlug: slug,
            agentCode: answer.agentCode ?? "",
            password: "",
            agentName: answer.agentName,
            autoLoginToken: typeof answer.autoLoginToken === "string" ? answer.autoLoginToken : token,
          });
          return;
        }
        if (!isLoginComplete(answer)) throw unusableAnswer(answer);
        void startAgentSession(answer, slug);
        logCallDebug("auth", "auto-login OK");
      } catch (err) {
        const text = describeAuthError(err);
        logCallDebug("auth", `auto-login falhou: ${text}`, "error");
        setSignInError(text);
        void windowControls.show().catch(() => undefined);
      } finally {
        setSignInLoading(false);
      }
    },
    [startAgentSession],
  );

  const consumeAutoLogin = useCallback(
    (tenant: string, token: string) => exclusive(() => consumeAutoLoginNow(tenant, token)),
    [exclusive, consumeAutoLoginNow],
  );
  useAutoLoginBridge(consumeAutoLogin);

  const retryExtensionWait = useCallback(async () => {
    const wait = extensionWaitRef.current;
    if (!wait || signInBusy.current) return;
    signInBusy.current = true;
    await exclusive(async () => {
      setSignInLoading(true);
      setSignInError(null);
      try {
        if (wait.autoLoginToken) {
          await consumeAutoLoginNow(wait.tenantSlug, wait.autoLoginToken);
          return;
        }
        await requestAgentLogin(wait.tenantSlug, wait.agentCode, wait.password);
      } catch (err) {
        setSignInError(describeAuthError(err));
      } finally {
        setSignInLoading(false);
      }
    });
  }, [exclusive, consumeAutoLoginNow, requestAgentLogin]);

  const signOutAgent = useCallback(async () => {
    clearLiveAccessToken();
    const session = agentRef.current;
    if (session?.agentId && session.accessToken) {
      const outcome = await sendAgentLogout(session.agentId, session.accessToken, session.tenantSlug);
      if (outcome.ok) logCallDebug("auth", "logout CC OK");
      else logCallDebug("auth", `${outcome.answered ? "logout CC API: " : "logout CC falhou: "}${outcome.text}`, "warn");
    }
    sipRef.current.unregister();
    cancelProvisioning();
    setAgentSession(null);
    agentRef.current = null;
    setExtensionWait(null);
    setSignInError(null);
    setProvisioningError(null);
    setActiveTab("dialer");
    resetAgentStatus();
    void deviceSessionStore.clear().catch(() => undefined);
    setDeviceSession(null);
    deviceRef.current = null;
    setPendingSipToken(null);
  }, [cancelProvisioning, resetAgentStatus]);

  // ---- start-up

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void currentWindow()
      .setTitle(`Quorvane ${versionLabel()}`)
      .catch(() => undefined);
    logCallDebug("app", "Quorvane UI carregada — Ctrl+Shift+D abre debug");
  }, []);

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

  // The stored device: restored once; while the PBX cannot answer the refresh is retried,
  // and only an explicit refusal forgets the enrolment.
  useEffect(() => {
    let disposed = false;
    let timer: number | undefined;
    let attempt = 0;
    let restored: DeviceSession | null = null;

    const stillCurrent = () => !disposed && !!restored && deviceRef.current?.deviceToken === restored.deviceToken && !agentRef.current;

    const tryRefresh = async () => {
      if (!restored) return;
      window.clearTimeout(timer);
      timer = undefined;
      try {
        await refreshDeviceToken(restored.deviceToken, true);
      } catch (err) {
        if (!stillCurrent()) return;
        if (isExplicitRefusal(err)) {
          await deviceSessionStore.clear().catch(() => undefined);
          if (!stillCurrent()) return;
          setDeviceSession(null);
          deviceRef.current = null;
          setSignInNotice(REVOKED_NOTICE);
          setActivationChosen(true);
          return;
        }
        const delay = restoreRetryDelay(attempt);
        attempt += 1;
        logCallDebug("device", `PBX sem resposta ao renovar o dispositivo (${errorText(err, "erro")}); nova tentativa em ${delay / 1000} s`, "warn");
        timer = window.setTimeout(() => void tryRefresh(), delay);
      }
    };

    const onOnline = () => {
      if (timer !== undefined && stillCurrent()) void tryRefresh();
    };
    window.addEventListener("online", onOnline);

    void (async () => {
      const stored = await deviceSessionStore.load();
      if (disposed) return;
      if (!stored) {
        setDeviceRestoring(false);
        return;
      }
      const { session, needsRewrite } = normaliseStoredSession(stored);
      restored = session;
      setDeviceSession(session);
      deviceRef.current = session;
      if (needsRewrite) void deviceSessionStore.save(session).catch(() => undefined);
      await tryRefresh();
      if (!disposed) setDeviceRestoring(false);
    })();

    return () => {
      disposed = true;
      window.clearTimeout(timer);
      window.removeEventListener("online", onOnline);
    };
  }, [refreshDeviceToken]);

  useEffect(() => {
    setMissedCallListener(() => setMissedCount((n) => n + 1));
    return () => setMissedCallListener(null);
  }, []);

  // ---- standing reactions

  // A new provisioning token starts a run; the same token seen again (a second effect pass)
  // keeps the run in flight, since the PBX accepts each token once.
  useEffect(() => {
    if (!provisionToken) return;
    let run = provisioningRun.current;
    if (!run || run.token !== provisionToken || run.done) {
      if (run) run.cancelled = true;
      const fresh: ProvisioningRun = { token: provisionToken, cancelled: false, done: false };
      provisioningRun.current = run = fresh;
      void runProvisioning(provisionToken, {
        cancelled: () => fresh.cancelled,
        register: (config) => sipRef.current.register(config),
        onProvisioned: (provision) => {
          const ext = (provision.extensionNumber ?? "").trim();
          setAgentSession((s) => (s ? { ...s, extensionNumber: ext || s.extensionNumber, sipProvisionToken: null } : s));
          setPendingSipToken(null);
        },
        onError: setProvisioningError,
      }).finally(() => {
        fresh.done = true;
      });
    } else {
      run.cancelled = false;
    }
    const mine = run;
    return () => {
      mine.cancelled = true;
    };
  }, [provisionToken]);

  const deviceToken = deviceSession?.deviceToken ?? null;
  useEffect(() => {
    if (!deviceMode || !deviceToken) return;
    let active = true;
    const timer = window.setInterval(() => {
      refreshDeviceToken(deviceToken, false).catch(() => {
        if (active) logCallDebug("device", "refresh phoneMode falhou", "warn");
      });
    }, DEVICE_CHECK_MS);
    return () => {
      active = false;
      window.clearInterval(timer);
    };
  }, [deviceMode, deviceToken, refreshDeviceToken]);

  useEffect(() => {
    sip.setCallWaitingEnabled(settings.callWaiting);
  }, [sip.setCallWaitingEnabled, settings.callWaiting]);
  useEffect(() => {
    sip.setAutoAnswerEnabled(settings.autoAnswer);
  }, [sip.setAutoAnswerEnabled, settings.autoAnswer]);
  useEffect(() => {
    sip.setRingtoneType(settings.ringtone);
  }, [sip.setRingtoneType, settings.ringtone]);
  useEffect(() => {
    settingsRef.current = settings;
    saveSettings(settings);
  }, [settings]);

  useEffect(() => {
    if (!sessionToken) return;
    void loadExtensionFeatures(featureApi, sessionToken, () => sessionTokenRef.current, featureRequestCounter, (f) => {
      sipRef.current.setAutoAnswerEnabled(f.autoAnswer);
      patchSettings({ dnd: f.dnd, autoAnswer: f.autoAnswer, callForward: f.callForward, callForwardTarget: f.callForwardTarget });
      setFeatureBanner(null);
    });
  }, [sessionToken, featureApi, patchSettings]);

  const features = useMemo(
    () =>
      createFeatureHandlers({
        api: sessionToken ? featureApi : null,
        settings: () => settingsRef.current,
        patchSettings,
        engine: {
          setAutoAnswerEnabled: (on) => sipRef.current.setAutoAnswerEnabled(on),
          setCallWaitingEnabled: (on) => sipRef.current.setCallWaitingEnabled(on),
          setRingtoneType: (name) => sipRef.current.setRingtoneType(name),
        },
        previewRingtone,
        setBanner: setFeatureBanner,
        openForwardDialog: () => setForwardDialogOpen(true),
        closeForwardDialog: () => setForwardDialogOpen(false),
        counter: featureRequestCounter,
        forwardInFlight,
      }),
    [sessionToken, featureApi, patchSettings],
  );

  // ---- render

  const callNumber = (number: string) => {
    setActiveTab("dialer");
    sip.call(number);
  };

  let main: ReactNode;
  if (deviceRestoring) {
    main = (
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
  } else if (!signedIn) {
    if (extensionWait) {
      main = (
        <WaitingForExtensionScreen
          agentName={extensionWait.agentName}
          loading={signInLoading}
          error={signInError}
          onRetry={() => void retryExtensionWait()}
          onLogout={() => {
            setExtensionWait(null);
            setSignInError(null);
          }}
        />
      );
    } else if (activationChosen) {
      main = (
        <ActivationScreen
          onActivated={acceptActivation}
          notice={signInNotice}
          unlockAudio={sip.primeAudioOutput}
          onBack={() => {
            setActivationChosen(false);
            setSignInNotice(null);
          }}
        />
      );
    } else {
      main = (
        <LoginScreen
          onLoginCC={signInAgent}
          unlockAudio={sip.primeAudioOutput}
          loading={signInLoading}
          error={signInNotice ?? signInError}
          onShowActivation={() => {
            setActivationChosen(true);
            setSignInNotice(null);
          }}
        />
      );
    }
  } else {
    main = (
      <>
        <AgentHeader
          agentName={displayName}
          extensionNumber={extensionNumber}
          registerState={sip.registerState}
          onLogout={() => (agentSession ? void signOutAgent() : signOutDevice())}
          dnd={settings.dnd}
          autoAnswer={settings.autoAnswer}
          callForward={settings.callForward}
          onToggleDnd={() => void features.toggleDnd()}
          onToggleAA={() => void features.toggleAutoAnswer()}
          onToggleForward={() => void features.toggleCallForward()}
          onOpenSettings={() => setActiveTab("settings")}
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
              onClick={() => setFeatureBanner(null)}
              style={{ background: "transparent", border: "none", color: "#EF9A9A", fontSize: 11 }}
            >
              Fechar
            </button>
          </div>
        )}
        <BottomNav
          active={activeTab}
          onChange={setActiveTab}
          missedCount={missedCount}
          showAttendance={cc.showAttendance}
          attendanceActive={cc.attendanceActive}
        />
        <div className="qv-content">
          {activeTab === "dialer" && <DialerScreen sip={sip} settings={settings} />}
          {activeTab === "attendance" && cc.showAttendance && <AttendanceTab {...cc.tabProps} />}
          {activeTab === "history" && <HistoryScreen token={sessionToken} onCall={callNumber} onClearMissed={() => setMissedCount(0)} />}
          {activeTab === "blf" && <BlfScreen entries={presence.entries} connected={presence.connected} lastSync={presence.lastSync} disconnected={presence.disconnected} onCall={callNumber} />}
          {activeTab === "settings" && (
            <SettingsScreen
              settings={settings}
              onUpdate={(key, value) => void features.applySettingChange(key, value)}
              extensionNumber={extensionNumber}
              isCcMode={cc.isCcMode}
              deviceSession={deviceMode ? deviceSession : null}
              pbxPhoneMode={phoneMode}
              onDeactivateDevice={deviceMode ? () => void deactivateDevice() : undefined}
            />
          )}
          {forwardDialogOpen && (
            <ForwardModal
              currentTarget={settings.callForwardTarget}
              onConfirm={(target) => void features.confirmCallForward(target)}
              onCancel={() => setForwardDialogOpen(false)}
            />
          )}
        </div>
      </>
    );
  }

  return (
    <div className="qv-shell" data-debug-panel={debugPanelOpen ? "open" : "closed"} data-phone-mode={phoneMode}>
      {native ? <WindowsBrandBar /> : <TitleBar registerState={sip.registerState} extensionNumber={extensionNumber || undefined} />}
      <UpdateBanner />
      <div className="qv-main">{main}</div>
      {provisioningError && signedIn && (
        <div
          role="alert"
          style={{
            borderTop: "1px solid rgba(198,40,40,0.35)",
            background: "rgba(198,40,40,0.12)",
            padding: "8px 14px",
            textAlign: "center",
            fontSize: 12,
            color: "#EF9A9A",
          }}
        >
          {provisioningError}
        </div>
      )}
      <CallDebugPanel
        open={debugPanelOpen}
        onClose={() => setDebugPanelOpen(false)}
        onRetryAudio={sip.retryAudioOutput}
        registerState={sip.registerState}
        callState={sip.activeCall?.state ?? null}
      />
    </div>
  );
}
