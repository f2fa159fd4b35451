import {
  ArrowRightLeft,
  Delete,
  Mic,
  MicOff,
  Pause,
  Phone,
  PhoneIncoming,
  PhoneOff,
  Play,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { VolumeControls } from "../components/VolumeControls";
import { useCallDurationOr, useSoftphoneWithoutClock } from "../softphone/useSoftphone";
import { useAppTheme, type AppTheme } from "../theme";
import type { ActiveCall, ConsultCall, DialerSettings, DialerSoftphone } from "./dialerTypes";

export const keypadRows: ReadonlyArray<ReadonlyArray<string>> = [
  ["1", "2", "3"],
  ["4", "5", "6"],
  ["7", "8", "9"],
  ["*", "0", "#"],
];

const KEYS = keypadRows.flat();
const KEY_SET = new Set(KEYS);

export const BLOCKED_AUDIO_TEXT = "Áudio remoto bloqueado pelo Windows/WebView. Clique em Activar áudio.";

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || !(target instanceof Element)) return false;
  const tag = target.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if ((target as HTMLElement).isContentEditable) return true;
  // jsdom and some engines leave isContentEditable unset; read the attribute chain instead.
  const host = target.closest("[contenteditable]");
  return !!host && host.getAttribute("contenteditable") !== "false";
}

export function callerInitials(call: Pick<ActiveCall, "remoteName" | "remoteNumber">): string {
  const source = call.remoteName || call.remoteNumber || "U";
  return Array.from(source).slice(0, 2).join("").toUpperCase();
}

export interface DialerScreenProps {
  sip: DialerSoftphone;
  settings: DialerSettings;
}

function CallStatus({ call, consult, duration, theme }: { call: ActiveCall; consult: ConsultCall | null; duration: string; theme: AppTheme }) {
  const small: CSSProperties = { fontSize: 12, color: theme.brand.blueLight, whiteSpace: "nowrap" };
  if (consult) {
    const text = consult.state === "active" ? `Consulta ${consult.remoteNumber}` : `A chamar ${consult.remoteNumber}…`;
    return <div style={small}>{text}</div>;
  }
  if (call.state === "active") {
    return (
      <div style={{ fontSize: 24, fontFamily: "var(--font-mono)", fontWeight: 500, color: theme.brand.greenLight }}>
        <CallTimer text={duration} />
      </div>
    );
  }
  if (call.state === "ringing_in" || call.state === "ringing_out") {
    return <div style={small}>{call.direction === "inbound" ? "Recebendo..." : "Chamando..."}</div>;
  }
  if (call.state === "on_hold") return <div style={{ fontSize: 12, color: "#FFB74D" }}>Em espera</div>;
  return null;
}

// The only part of the dialer that changes every second: under the page's engine it follows
// the engine's clock itself, so the tick re-renders this text and nothing else.
function CallTimer({ text }: { text: string }) {
  return <>{useCallDurationOr(text)}</>;
}

interface ControlButtonProps {
  icon: LucideIcon;
  label: string;
  highlighted: boolean;
  onClick: () => void;
  theme: AppTheme;
}

function ControlButton({ icon: Icon, label, highlighted, onClick, theme }: ControlButtonProps) {
  return (
    <button
      type="button"
      aria-pressed={highlighted}
      onClick={onClick}
      style={{
        flex: 1,
        height: 40,
        borderRadius: 10,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 6,
        fontSize: 12,
        background: highlighted ? "rgba(245,127,23,0.15)" : theme.bg.surface,
        border: `1px solid ${highlighted ? "rgba(245,127,23,0.35)" : theme.border.default}`,
        color: highlighted ? "#FFB74D" : theme.text.secondary,
      }}
    >
      <Icon size={14} />
      {label}
    </button>
  );
}

export function DialerScreen({ sip, settings }: DialerScreenProps) {
  const { theme } = useAppTheme();
  const [number, setNumber] = useState("");
  const [transferOpen, setTransferOpen] = useState(false);
  const [transferTarget, setTransferTarget] = useState("");

  const call = sip.activeCall;
  const inCall = call !== null;
  const registered = sip.registerState === "registered";
  const canDial = registered && number.trim() !== "";

  // Dialling needs registration: a press while unregistered keeps the typed number.
  const dial = (text: string) => {
    sip.primeAudioOutput();
    const target = text.trim();
    if (!target || sip.registerState !== "registered") return;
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
        if (typed.trim() === "" || engine.registerState !== "registered") return;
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

  const connected = call !== null && (call.state === "active" || call.state === "on_hold");
  const consult = sip.consultCall;

  const submitTransfer = () => {
    const target = transferTarget.trim();
    if (!target) return;
    if (settings.attendedTransfer) sip.startAttendedTransfer(target);
    else sip.transfer(target);
    setTransferOpen(false);
    setTransferTarget("");
  };

  const fullButton: CSSProperties = {
    width: "100%",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    gap: 8,
    border: "none",
  };

  const callCard = call && (
    <div
      data-testid="call-card"
      style={{
        borderRadius: 14,
        padding: 16,
        display: "flex",
        flexDirection: "column",
        gap: 12,
        background: connected ? "rgba(76,175,80,0.08)" : theme.bg.active,
        border: `1px solid ${connected ? "rgba(76,175,80,0.25)" : "rgba(21,101,192,0.3)"}`,
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <div
          aria-hidden="true"
          style={{
            width: 44,
            height: 44,
            borderRadius: "50%",
            flexShrink: 0,
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            background: "rgba(76,175,80,0.15)",
            border: "1px solid rgba(76,175,80,0.25)",
            color: theme.brand.greenLight,
            fontSize: 14,
            fontWeight: 500,
          }}
        >
          {callerInitials(call)}
        </div>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div
            style={{
              fontSize: 14,
              fontWeight: 500,
              color: theme.text.primary,
              overflow: "hidden",
              textOverflow: "ellipsis",
              whiteSpace: "nowrap",
            }}
          >
            {call.remoteName || call.remoteNumber}
          </div>
          <div style={{ fontSize: 11, fontFamily: "var(--font-mono)", color: "var(--text-muted)" }}>{call.remoteNumber}</div>
        </div>
        <div style={{ flexShrink: 0, textAlign: "right" }}>
          <CallStatus call={call} consult={consult} duration={sip.formattedDuration} theme={theme} />
        </div>
      </div>

      {call.state === "ringing_in" && (
        <>
          <button
            type="button"
            onClick={() => {
              sip.primeAudioOutput();
              void sip.answer();
            }}
            style={{
              ...fullButton,
              height: 46,
              borderRadius: 12,
              background: theme.brand.green,
              color: theme.text.onPrimary,
              fontSize: 14,
              fontWeight: 500,
            }}
          >
            <PhoneIncoming size={17} />
            Atender
          </button>
          <button
            type="button"
            onClick={() => sip.hangup()}
            style={{
              ...fullButton,
              height: 44,
              borderRadius: 12,
              background: theme.bg.surface,
              border: `1px solid ${theme.border.default}`,
              color: theme.text.secondary,
              fontSize: 13,
            }}
          >
            <PhoneOff size={16} />
            Recusar
          </button>
        </>
      )}

      {connected && (
        <div style={{ display: "flex", gap: 8 }}>
          <ControlButton icon={sip.isMuted ? MicOff : Mic} label="Mudo" highlighted={sip.isMuted} onClick={() => sip.toggleMute()} theme={theme} />
          <ControlButton icon={sip.isOnHold ? Play : Pause} label="Espera" highlighted={sip.isOnHold} onClick={() => sip.toggleHold()} theme={theme} />
          <ControlButton icon={ArrowRightLeft} label="Transf." highlighted={transferOpen} onClick={() => setTransferOpen((o) => !o)} theme={theme} />
        </div>
      )}

      {transferOpen && connected && !consult && (
        <div style={{ display: "flex", gap: 8 }}>
          <input
            type="text"
            value={transferTarget}
            onChange={(e) => setTransferTarget(e.target.value)}
            placeholder="Número de destino"
            style={{
              flex: 1,
              minWidth: 0,
              height: 38,
              padding: "0 10px",
              borderRadius: 10,
              background: theme.bg.surface,
              border: `1px solid ${theme.border.default}`,
              color: theme.text.primary,
              fontFamily: "var(--font-mono)",
              fontSize: 13,
              outline: "none",
            }}
          />
          <button
            type="button"
            onClick={submitTransfer}
            style={{
              height: 38,
              padding: "0 12px",
              borderRadius: 10,
              border: "none",
              background: theme.brand.blue,
              color: theme.text.onPrimary,
              fontSize: 12,
              fontWeight: 500,
            }}
          >
            {settings.attendedTransfer ? "Consultar" : "Transferir"}
          </button>
        </div>
      )}

      {consult && (
        <div style={{ display: "flex", gap: 8 }}>
          <button
            type="button"
            disabled={consult.state !== "active"}
            onClick={() => sip.completeAttendedTransfer()}
            style={{
              flex: 1,
              height: 40,
              borderRadius: 10,
              fontSize: 12,
              fontWeight: 500,
              border: "none",
              ...(consult.state === "active"
                ? { background: theme.brand.green, color: "#FFFFFF", opacity: 1 }
                : { background: theme.bg.surface, color: theme.text.muted, opacity: 0.7, cursor: "not-allowed" }),
            }}
          >
            Completar transferência
          </button>
          <button
            type="button"
            onClick={() => sip.cancelAttendedTransfer()}
            style={{
              flex: 1,
              height: 40,
              borderRadius: 10,
              fontSize: 12,
              background: theme.bg.surface,
              border: `1px solid ${theme.border.default}`,
              color: theme.text.secondary,
            }}
          >
            Cancelar
          </button>
        </div>
      )}

      {call.state !== "ringing_in" && (
        <button
          type="button"
          onClick={() => sip.hangup()}
          style={{
            ...fullButton,
            height: 44,
            borderRadius: 12,
            background: theme.action.hangup,
            color: theme.text.onPrimary,
            fontSize: 13,
          }}
        >
          <PhoneOff size={16} />
          {consult ? "Cancelar consulta" : "Encerrar chamada"}
        </button>
      )}
    </div>
  );

  const waiting = sip.pendingIncomingCall;
  // A banner that appears during a call comes into sight: the banners close the card's
  // scrolling area, which a short window may have scrolled to the card's top.
  const callScroll = useRef<HTMLDivElement>(null);
  const banners = `${waiting ? "waiting" : ""}|${sip.sipError ?? ""}|${sip.audioNeedsUnlock ? "unlock" : ""}`;
  useEffect(() => {
    const area = callScroll.current;
    if (area && banners !== "||") area.scrollTop = area.scrollHeight;
  }, [banners]);
  const secondCallBanner = waiting && (
    <div
      data-testid="second-call"
      style={{
        background: "rgba(255,152,0,0.12)",
        border: "1px solid rgba(255,152,0,0.3)",
        borderRadius: 12,
        padding: "10px 12px",
        display: "flex",
        flexDirection: "column",
        gap: 8,
      }}
    >
      <div style={{ fontSize: 12, color: "#FFB74D" }}>Segunda chamada: {waiting.remoteName}</div>
      <div style={{ display: "flex", gap: 8 }}>
        <button
          type="button"
          onClick={() => {
            sip.primeAudioOutput();
            sip.acceptWaitingCall();
          }}
          style={{ flex: 1, height: 34, borderRadius: 10, border: "none", background: theme.brand.green, color: theme.text.onPrimary, fontSize: 12 }}
        >
          Atender
        </button>
        <button
          type="button"
          onClick={() => sip.rejectWaitingCall()}
          style={{
            flex: 1,
            height: 34,
            borderRadius: 10,
            background: theme.bg.surface,
            border: `1px solid ${theme.border.default}`,
            color: theme.text.secondary,
            fontSize: 12,
          }}
        >
          Rejeitar
        </button>
      </div>
    </div>
  );

  const errorBanner = (sip.audioNeedsUnlock || sip.sipError) && (
    <div
      role="alert"
      style={{
        background: "rgba(198,40,40,0.12)",
        border: "1px solid rgba(198,40,40,0.3)",
        borderRadius: 12,
        padding: "10px 12px",
        display: "flex",
        flexDirection: "column",
        gap: 8,
        fontSize: 12,
        color: "#EF9A9A",
      }}
    >
      <div>{sip.sipError || BLOCKED_AUDIO_TEXT}</div>
      {sip.audioNeedsUnlock && (
        <button
          type="button"
          onClick={() => void sip.retryAudioOutput()}
          style={{ width: "100%", height: 34, borderRadius: 10, border: "none", background: theme.brand.blue, color: theme.text.onPrimary, fontSize: 12 }}
        >
          Activar áudio
        </button>
      )}
    </div>
  );

  const keyStyle = (height: number, fontSize: number, background: string): CSSProperties => ({
    height,
    borderRadius: 12,
    fontSize,
    fontFamily: "var(--font-mono)",
    background,
    border: `1px solid ${theme.border.default}`,
    color: theme.text.primary,
  });

  if (inCall) {
    return (
      <div className="qv-dialer-call" style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0, background: theme.bg.app, backgroundAttachment: "fixed" }}>
        <div ref={callScroll} className="qv-dialer-call-scroll" style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "16px 14px 8px", display: "flex", flexDirection: "column", gap: 10 }}>
          {callCard}
          {secondCallBanner}
          {errorBanner}
        </div>
        <div data-testid="dtmf-keypad" className="qv-dialer-dtmf" style={{ flexShrink: 0, borderTop: `1px solid ${theme.border.subtle}`, padding: "10px 14px 14px" }}>
          <div style={{ fontSize: 11, textTransform: "uppercase", letterSpacing: ".06em", color: "var(--text-muted)", marginBottom: 8 }}>
            Teclado DTMF
          </div>
          <div className="qv-dtmf-grid" style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 8 }}>
            {KEYS.map((key) => (
              <button key={key} type="button" className="qv-dtmf-key" onClick={() => sip.sendDtmf(key)} style={keyStyle(44, 16, "rgba(255,255,255,0.05)")}>
                {key}
              </button>
            ))}
          </div>
        </div>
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
            onClick={() => setNumber((n) => n.slice(0, -1))}
            style={{ background: "transparent", border: "none", color: theme.text.muted, display: "flex", padding: 4 }}
          >
            <Delete size={16} />
          </button>
        )}
      </div>

      <div>
        <div style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 8 }}>
          {KEYS.map((key) => (
            <button
              key={key}
              type="button"
              onClick={() => {
                sip.primeAudioOutput();
                setNumber((n) => n + key);
              }}
              className="qv-dial-key"
              style={keyStyle(52, 18, theme.bg.surface)}
            >
              {key}
            </button>
          ))}
        </div>
        <button
          type="button"
          className="qv-dial-call"
          disabled={!canDial}
          onClick={() => dial(number)}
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

      {secondCallBanner}
      {errorBanner}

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
