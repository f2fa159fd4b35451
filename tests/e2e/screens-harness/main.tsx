// Test page: the signed-in main window put together from the real components, sheets and theme
// provider, with the real engine and presence store, so the shell's own web engine can show them.
// Query: ?token=… (the presence channel's token).
import { Settings } from "lucide-react";
import { StrictMode, useState, type CSSProperties } from "react";
import { createRoot } from "react-dom/client";
import { AgentHeader, type QuickBarProps } from "../../../apps/desktop/src/components/AgentHeader";
import { BottomNav, type TabId } from "../../../apps/desktop/src/components/BottomNav";
import { TitleBar, useNativeDecorations } from "../../../apps/desktop/src/components/TitleBar";
import { WindowsBrandBar } from "../../../apps/desktop/src/components/WindowsBrandBar";
import { getCallDebugEntries } from "../../../apps/desktop/src/lib/callDebug";
import { BlfScreen } from "../../../apps/desktop/src/screens/BlfScreen";
import { DialerScreen } from "../../../apps/desktop/src/screens/DialerScreen";
import { BlfPresenceStore, type BlfPresence } from "../../../apps/desktop/src/realtime/presence";
import { useStore } from "../../../apps/desktop/src/lib/useStore";
import { createSoftphoneEngine } from "../../../apps/desktop/src/softphone/composition";
import { loadSettings } from "../../../apps/desktop/src/softphone/settings";
import { SoftphoneProvider } from "../../../apps/desktop/src/softphone/SoftphoneProvider";
import { useSoftphone, type SoftphoneApi } from "../../../apps/desktop/src/softphone/useSoftphone";
import { AppThemeProvider } from "../../../apps/desktop/src/theme";
import "../../../apps/desktop/src/styles/index.css";
import "../../../apps/desktop/src/styles/main.css";

declare global {
  interface Window {
    screens: {
      sip: SoftphoneApi;
      presence: BlfPresence;
      tab: TabId;
      setTab: (tab: TabId) => void;
      // Remounts the themed tree, so the provider reads the saved theme again, as at start.
      remount: () => void;
      // Forces a top bar; null leaves the choice to `useNativeDecorations`, as the app does.
      setBar: (bar: "title" | "brand" | null) => void;
      // The diagnostic log, oldest first, for failure messages.
      log: () => string[];
    };
  }
}

// This page's origin has no microphone grant and the test display has no sound card: a tone
// stands in for the microphone, which these screens only need to exist.
if (navigator.mediaDevices) {
  let ctx: AudioContext | null = null;
  navigator.mediaDevices.getUserMedia = async () => {
    ctx ??= new AudioContext();
    const osc = ctx.createOscillator();
    const dest = ctx.createMediaStreamDestination();
    osc.connect(dest);
    osc.start();
    return dest.stream;
  };
}

const query = new URLSearchParams(location.search);
const token = query.get("token");
const noop = () => undefined;

// The quick bar is not built yet; this keeps its footprint (10px gap, 28px row) so the
// vertical budget of the dialer tab is the real one.
function QuickBarStandIn({ onOpenSettings }: QuickBarProps) {
  const button: CSSProperties = {
    height: 28,
    borderRadius: 7,
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    gap: 4,
    fontSize: 11,
    background: "rgba(255,255,255,0.04)",
    border: "1px solid var(--border)",
    color: "var(--text-muted)",
  };
  return (
    <div data-testid="quickbar-stand-in" style={{ display: "flex", gap: 6, marginTop: 10 }}>
      {["DND", "Auto-atend.", "Desvio"].map((label) => (
        <button key={label} type="button" style={{ ...button, flex: 1, minWidth: 0 }}>
          {label}
        </button>
      ))}
      <button type="button" style={{ ...button, width: 28, flexShrink: 0 }} onClick={onOpenSettings}>
        <Settings size={12} />
      </button>
    </div>
  );
}

interface ShellProps {
  sip: SoftphoneApi;
  presence: BlfPresence;
  tab: TabId;
  setTab: (t: TabId) => void;
  forcedBar: "title" | "brand" | null;
}

function Shell({ sip, presence, tab, setTab, forcedBar }: ShellProps) {
  const native = useNativeDecorations();
  const [settings] = useState(loadSettings);
  const useTitleBar = forcedBar ? forcedBar === "title" : !native;
  return (
    <div className="qv-shell">
      {useTitleBar ? <TitleBar registerState={sip.registerState} extensionNumber="1001" /> : <WindowsBrandBar />}
      <div className="qv-main">
        <AgentHeader
          agentName="Ana Lima"
          extensionNumber="1001"
          registerState={sip.registerState}
          onLogout={noop}
          dnd={settings.dnd}
          autoAnswer={settings.autoAnswer}
          callForward={settings.callForward}
          onToggleDnd={noop}
          onToggleAA={noop}
          onToggleForward={noop}
          onOpenSettings={() => setTab("settings")}
          showQuickBar={tab === "dialer"}
          quickBar={QuickBarStandIn}
        />
        <BottomNav active={tab} onChange={setTab} />
        <div className="qv-content">
          {tab === "dialer" && <DialerScreen sip={sip} settings={settings} />}
          {tab === "blf" && (
            <BlfScreen
              entries={presence.entries}
              connected={presence.connected}
              lastSync={presence.lastSync}
              onCall={(extension) => {
                setTab("dialer");
                sip.call(extension);
              }}
            />
          )}
        </div>
      </div>
    </div>
  );
}

const log = () => getCallDebugEntries().map((e) => `[${e.tag}] ${e.message}`).reverse();

// Built once, outside render, as the page's root builds it.
const presenceStore = new BlfPresenceStore();
presenceStore.follow(token);
const wholePresence = (state: BlfPresence) => state;

function Root() {
  const sip = useSoftphone();
  const presence = useStore(presenceStore, wholePresence);
  const [tab, setTab] = useState<TabId>("dialer");
  const [epoch, setEpoch] = useState(0);
  const [bar, setBar] = useState<ShellProps["forcedBar"]>(null);
  window.screens = { sip, presence, tab, setTab, remount: () => setEpoch((n) => n + 1), setBar, log };
  return (
    <AppThemeProvider key={epoch}>
      <Shell sip={sip} presence={presence} tab={tab} setTab={setTab} forcedBar={bar} />
    </AppThemeProvider>
  );
}

// The page's one engine, made before the first render as the application's start does.
const engine = createSoftphoneEngine();
engine.start();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <SoftphoneProvider engine={engine}>
      <Root />
    </SoftphoneProvider>
  </StrictMode>,
);
