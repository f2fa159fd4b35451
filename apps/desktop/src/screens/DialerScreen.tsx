import { Delete, Phone } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { VolumeControls } from "../components/VolumeControls";
import { useSoftphoneWithoutClock } from "../softphone/useSoftphone";
import { useAppTheme, type AppTheme } from "../theme";
import { CallCard, ErrorBanner, fullButton, keyStyle, SecondCallBanner } from "./DialerParts";
import { useReplacedControlGuard } from "./replacedControlGuard";
import type { DialerSettings, DialerSoftphone } from "./dialerTypes";

export { BLOCKED_AUDIO_TEXT, callerInitials } from "./DialerParts";

export const keypadRows: ReadonlyArray<ReadonlyArray<string>> = [
  ["1", "2", "3"],
  ["4", "5", "6"],
  ["7", "8", "9"],
  ["*", "0", "#"],
];

const KEYS = keypadRows.flat();
const KEY_SET = new Set(KEYS);

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || !(target instanceof Element)) return false;
  const tag = target.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if ((target as HTMLElement).isContentEditable) return true;
  // jsdom and some engines leave isContentEditable unset; read the attribute chain instead.
  const host = target.closest("[contenteditable]");
  return !!host && host.getAttribute("contenteditable") !== "false";
}

export interface DialerScreenProps {
  sip: DialerSoftphone;
  settings: DialerSettings;
}





// The keypad shown during a call: each key sends its tone.
function DtmfKeypad({ sip, theme }: { sip: DialerSoftphone; theme: AppTheme }) {
  return (
    <div data-testid="dtmf-keypad" className="qv-dialer-dtmf" style={{ flexShrink: 0, borderTop: `1px solid ${theme.border.subtle}`, padding: "10px 14px 14px" }}>
      <div className="qv-dtmf-label" style={{ fontSize: 11, textTransform: "uppercase", letterSpacing: ".06em", color: "var(--text-muted)", marginBottom: 8 }}>
        Teclado DTMF
      </div>
      <div className="qv-dtmf-grid" style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 8 }}>
        {KEYS.map((key) => (
          <button key={key} type="button" className="qv-dtmf-key" onClick={() => sip.sendDtmf(key)} style={keyStyle(theme, 44, 16, "rgba(255,255,255,0.05)")}>
            {key}
          </button>
        ))}
      </div>
    </div>
  );
}

// The number typed so far, or the prompt, and the key that takes a digit back.
function NumberDisplay({ number, onBackspace, theme }: { number: string; onBackspace: () => void; theme: AppTheme }) {
  return (
    <div
      data-testid="number-display"
      style={{
        minHeight: 52,
        background: theme.bg.surface,
        border: `1px solid ${theme.border.default}`,
        borderRadius: 14,
        padding: "0 14px",
        display: "flex",
        alignItems: "center",
        gap: 8,
      }}
    >
      <div style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
        {number ? (
          <span style={{ fontSize: 22, fontFamily: "var(--font-mono)", color: theme.text.primary, letterSpacing: ".06em" }}>{number}</span>
        ) : (
          <span style={{ fontSize: 14, color: theme.text.faint }}>Digite o número...</span>
        )}
      </div>
      {number && (
        <button
          type="button"
          data-testid="backspace"
          onClick={onBackspace}
          style={{ background: "transparent", border: "none", color: theme.text.muted, display: "flex", padding: 4 }}
        >
          <Delete size={16} />
        </button>
      )}
    </div>
  );
}

// The keys that type a number and the button that dials it.
function DialPad({ onKey, canDial, onCall, theme }: { onKey: (key: string) => void; canDial: boolean; onCall: () => void; theme: AppTheme }) {
  return (
    <div>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 8 }}>
        {KEYS.map((key) => (
          <button
            key={key}
            type="button"
            onClick={() => onKey(key)}
            className="qv-dial-key"
            style={keyStyle(theme, 52, 18, theme.bg.surface)}
          >
            {key}
          </button>
        ))}
      </div>
      <button
        type="button"
        className="qv-dial-call"
        disabled={!canDial}
        onClick={onCall}
        style={{
          ...fullButton,
          marginTop: 12,
          height: 52,
          borderRadius: 14,
          background: "#16a34a",
          color: theme.text.onPrimary,
          fontSize: 14,
          opacity: canDial ? 1 : 0.3,
          transition: "opacity .15s",
          cursor: canDial ? "pointer" : "not-allowed",
        }}
      >
        <Phone size={17} />
        Ligar
      </button>
    </div>
  );
}

export function DialerScreen({ sip, settings }: DialerScreenProps) {
  const { theme } = useAppTheme();
  const [number, setNumber] = useState("");
  const [transferOpen, setTransferOpen] = useState(false);
  const [transferTarget, setTransferTarget] = useState("");
  // The call buttons change under the pointer: a double-click must not press what replaced them.
  useReplacedControlGuard();

  const call = sip.activeCall;
  const inCall = call !== null;
  const registered = sip.registerState === "registered";
  const canDial = registered && number.trim() !== "";

  // The engine places nothing while unregistered; the number is cleared all the same.
  const dial = (text: string) => {
    sip.primeAudioOutput();
    const target = text.trim();
    if (!target) return;
    sip.call(target);
    setNumber("");
  };

  // The window listener is bound once; it reads the latest render through this ref.
  const latest = useRef({ sip, number, dial });
  latest.current = { sip, number, dial };

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.ctrlKey && event.shiftKey && event.key.toLowerCase() === "d") return;
      if (isEditableTarget(event.target)) return;
      const { sip: engine, number: typed, dial: dialNow } = latest.current;
      const calling = engine.activeCall !== null;
      if (!calling && event.key === "Backspace") {
        event.preventDefault();
        setNumber((n) => n.slice(0, -1));
        return;
      }
      if (!calling && event.key === "Enter") {
        if (typed.trim() === "") return;
        event.preventDefault();
        dialNow(typed);
        return;
      }
      if (KEY_SET.has(event.key)) {
        event.preventDefault();
        engine.primeAudioOutput();
        if (calling) engine.sendDtmf(event.key);
        else setNumber((n) => n + event.key);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const submitTransfer = () => {
    const target = transferTarget.trim();
    if (!target) return;
    if (settings.attendedTransfer) sip.startAttendedTransfer(target);
    else sip.transfer(target);
    setTransferOpen(false);
    setTransferTarget("");
  };

  const waiting = sip.pendingIncomingCall;
  // A banner that appears during a call comes into sight: the banners close the card's
  // scrolling area, which a short window may have scrolled to the card's top.
  const callScroll = useRef<HTMLDivElement>(null);
  const shownBanners = `${waiting ? "waiting" : ""}|${sip.sipError ?? ""}|${sip.audioNeedsUnlock ? "unlock" : ""}`;
  useEffect(() => {
    const area = callScroll.current;
    if (area && shownBanners !== "||") area.scrollTop = area.scrollHeight;
  }, [shownBanners]);
  const banners = (
    <>
      {waiting && <SecondCallBanner sip={sip} waiting={waiting} theme={theme} />}
      {(sip.audioNeedsUnlock || sip.sipError) && <ErrorBanner sip={sip} theme={theme} />}
    </>
  );

  if (inCall) {
    return (
      <div className={sip.consultCall ? "qv-dialer-call qv-dialer-call--consult" : "qv-dialer-call"} style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0, background: theme.bg.app, backgroundAttachment: "fixed" }}>
        <div ref={callScroll} className="qv-dialer-call-scroll" style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "16px 14px 8px", display: "flex", flexDirection: "column", gap: 10 }}>
          <CallCard
            sip={sip}
            call={call}
            settings={settings}
            theme={theme}
            transferOpen={transferOpen}
            onToggleTransfer={() => setTransferOpen((o) => !o)}
            transferTarget={transferTarget}
            onTransferTarget={setTransferTarget}
            onSubmitTransfer={submitTransfer}
          />
          {banners}
        </div>
        <DtmfKeypad sip={sip} theme={theme} />
      </div>
    );
  }

  return (
    <div
      style={{
        display: "flex",
        flexDirection: "column",
        height: "100%",
        minHeight: 0,
        overflowY: "auto",
        background: theme.bg.app,
        backgroundAttachment: "fixed",
        padding: "16px 14px",
        gap: 12,
      }}
    >
      <NumberDisplay number={number} onBackspace={() => setNumber((n) => n.slice(0, -1))} theme={theme} />

      <DialPad
        onKey={(key) => {
          sip.primeAudioOutput();
          setNumber((n) => n + key);
        }}
        canDial={canDial}
        onCall={() => dial(number)}
        theme={theme}
      />

      {banners}

      <VolumeControls
        outputVolume={sip.outputVolume}
        inputVolume={sip.inputVolume}
        onOutputChange={sip.setOutputVolume}
        onInputChange={sip.setInputVolume}
      />
    </div>
  );
}

export default DialerScreen;

// The dialer on the page's engine: it re-renders when the call, the registration or the
// controls change; the seconds of a call re-render only its timer.
export function SoftphoneDialer({ settings }: { settings: DialerSettings }) {
  return <DialerScreen sip={useSoftphoneWithoutClock()} settings={settings} />;
}
