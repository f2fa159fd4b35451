// The parts of the dialer: the call card with its controls, the banners beside it, and the
// styles the keypads and full-width buttons share.
import { ArrowRightLeft, Mic, MicOff, Pause, PhoneIncoming, PhoneOff, Play, type LucideIcon } from "lucide-react";
import type { CSSProperties } from "react";
import { useCallDurationOr } from "../softphone/useSoftphone";
import type { AppTheme } from "../theme";
import type { ActiveCall, ConsultCall, DialerSettings, DialerSoftphone } from "./dialerTypes";

export const BLOCKED_AUDIO_TEXT = "Áudio remoto bloqueado pelo Windows/WebView. Clique em Activar áudio.";

export function callerInitials(call: Pick<ActiveCall, "remoteName" | "remoteNumber">): string {
  const source = call.remoteName || call.remoteNumber || "U";
  return Array.from(source).slice(0, 2).join("").toUpperCase();
}

export const fullButton: CSSProperties = {
  width: "100%",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  gap: 8,
  border: "none",
};

export const keyStyle = (theme: AppTheme, height: number, fontSize: number, background: string): CSSProperties => ({
  height,
  borderRadius: 12,
  fontSize,
  fontFamily: "var(--font-mono)",
  background,
  border: `1px solid ${theme.border.default}`,
  color: theme.text.primary,
});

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

export interface CallCardProps {
  sip: DialerSoftphone;
  call: ActiveCall;
  settings: DialerSettings;
  theme: AppTheme;
  transferOpen: boolean;
  onToggleTransfer: () => void;
  transferTarget: string;
  onTransferTarget: (target: string) => void;
  onSubmitTransfer: () => void;
}

// The call on screen: who, its state or timer, and its buttons.
export function CallCard({ sip, call, settings, theme, transferOpen, onToggleTransfer, transferTarget, onTransferTarget, onSubmitTransfer }: CallCardProps) {
  const connected = call.state === "active" || call.state === "on_hold";
  const consult = sip.consultCall;
  return (
  <div
    data-testid="call-card"
    className="qv-call-card"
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
        className="qv-call-avatar"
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
        <ControlButton icon={ArrowRightLeft} label="Transf." highlighted={transferOpen} onClick={onToggleTransfer} theme={theme} />
      </div>
    )}

    {transferOpen && connected && !consult && (
      <div style={{ display: "flex", gap: 8 }}>
        <input
          type="text"
          value={transferTarget}
          onChange={(e) => onTransferTarget(e.target.value)}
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
          onClick={onSubmitTransfer}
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
}

// A second call offered during this one.
export function SecondCallBanner({ sip, waiting, theme }: { sip: DialerSoftphone; waiting: ActiveCall; theme: AppTheme }) {
  return (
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
}

// The call's error, or the blocked speaker with its unlock button.
export function ErrorBanner({ sip, theme }: { sip: DialerSoftphone; theme: AppTheme }) {
  return (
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
}
