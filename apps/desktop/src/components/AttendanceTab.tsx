// The main window's "Atendimento" tab: the agent's status, what the current contact
// asks of the agent, and the two actions (become available, pause with a reason).
import { ChevronDown, Coffee, PhoneCall, UserCheck } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import type { AttendanceTabProps } from "../attendance/agentAttendance";
import type { AgentStatus } from "../attendance/agentStatus";
import { fetchPauseReasons, PAUSE_FAILED_TEXT, requestPause, type PauseReason } from "../attendance/pauseReasons";
import type { AppliedScreenPop } from "../attendance/screenPopStore";
import { errorText } from "../lib/errorText";
import { useAppTheme } from "../theme";

export type { AttendanceTabProps } from "../attendance/agentAttendance";

export const SET_AVAILABLE_FAILED_TEXT = "Falha ao ficar disponível.";

export const attendanceStatusStyle: Record<AgentStatus, { label: string; color: string; bg: string; border: string }> = {
  paused: { label: "Em pausa", color: "#FFB74D", bg: "rgba(255,183,77,0.12)", border: "rgba(255,183,77,0.35)" },
  available: { label: "Disponível", color: "#66BB6A", bg: "rgba(102,187,106,0.12)", border: "rgba(102,187,106,0.35)" },
  ringing: { label: "Chamada entrando", color: "#42A5F5", bg: "rgba(66,165,245,0.12)", border: "rgba(66,165,245,0.35)" },
  busy: { label: "Em atendimento", color: "#AB47BC", bg: "rgba(171,71,188,0.12)", border: "rgba(171,71,188,0.35)" },
  wrapup: { label: "Wrap-up", color: "#FF9800", bg: "rgba(255,152,0,0.12)", border: "rgba(255,152,0,0.35)" },
};

export function screenPopClientName(screenPop: AppliedScreenPop | null): string {
  const data = screenPop?.clientData;
  const named = data?.fields?.find((f) => f && (f.key === "nome" || f.key === "name"));
  if (named) return named.value == null ? "" : String(named.value);
  if (data?.identifier) return String(data.identifier);
  if (data?.id) return String(data.id);
  return "Cliente";
}

// Seconds left of the automatic start, taken from the sign-in moment when known.
export function countdownStart(timeoutSeconds: number, loginAt: string | null, now = Date.now()): number {
  if (!loginAt) return timeoutSeconds;
  const at = Date.parse(loginAt);
  if (Number.isNaN(at)) return timeoutSeconds;
  return Math.max(0, timeoutSeconds - Math.floor((now - at) / 1000));
}

export function countdownText(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const rest = String(seconds % 60).padStart(2, "0");
  return minutes > 0 ? `${minutes}m ${rest}s` : `${rest}s`;
}

export function AutoStartCountdown({ timeoutSeconds, loginAt }: { timeoutSeconds: number; loginAt: string | null }) {
  const [left, setLeft] = useState(() => countdownStart(timeoutSeconds, loginAt));
  const running = left > 0;
  useEffect(() => {
    if (!running) return;
    const timer = window.setInterval(() => setLeft((s) => (s <= 1 ? 0 : s - 1)), 1000);
    return () => window.clearInterval(timer);
  }, [running]);
  if (left <= 0) return null;
  return (
    <p className="qv-attendance__hint">
      Auto-início em{" "}
      <span style={{ fontFamily: "monospace", fontWeight: 600, color: "#FFB74D" }}>{countdownText(left)}</span>
    </p>
  );
}

const messageOf = (err: unknown): string => errorText(err, "");

export function AttendanceTab({
  status,
  screenPop,
  tenantSlug,
  accessToken,
  autoAvailableTimeoutSeconds,
  loginAt,
  onSetAvailable,
  onPause,
  onOpenFicha,
  showAgentControls = true,
  notice = null,
}: AttendanceTabProps) {
  const { theme } = useAppTheme();
  const [menuOpen, setMenuOpen] = useState(false);
  const [settingAvailable, setSettingAvailable] = useState(false);
  const [reasons, setReasons] = useState<PauseReason[]>([]);
  const [pausing, setPausing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const paused = status === "paused";
  const available = status === "available";
  const inCall = status === "busy" || status === "ringing";
  const wrapUp = status === "wrapup";
  const mayPause = available;

  useEffect(() => {
    let current = true;
    fetchPauseReasons(accessToken, tenantSlug).then(
      (list) => {
        if (current && list) setReasons(list);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [accessToken, tenantSlug]);

  const becomeAvailable = async () => {
    setSettingAvailable(true);
    setError(null);
    try {
      await onSetAvailable();
    } catch (err) {
      setError(messageOf(err) || SET_AVAILABLE_FAILED_TEXT);
    } finally {
      setSettingAvailable(false);
    }
  };

  const pause = async (reason: PauseReason) => {
    // The handler of the session that asked: it ignores an answer that comes after a sign-out,
    // and still takes one that comes after the tab was left.
    const reportPause = onPause;
    setMenuOpen(false);
    setPausing(true);
    setError(null);
    try {
      await requestPause(accessToken, tenantSlug, reason.id);
      reportPause();
    } catch (err) {
      setError(messageOf(err) || PAUSE_FAILED_TEXT);
    } finally {
      setPausing(false);
    }
  };

  const style = attendanceStatusStyle[status];
  const openFicha = (
    <button type="button" className="qv-attendance__btn qv-attendance__btn--primary" onClick={onOpenFicha}>
      Abrir ficha do cliente
    </button>
  );

  let body: ReactNode = null;
  if (paused) {
    body = (
      <>
        <p className="qv-attendance__hint">Clique em «Ficar disponível» para começar a receber chamadas</p>
        {autoAvailableTimeoutSeconds !== null && autoAvailableTimeoutSeconds > 0 && (
          <AutoStartCountdown timeoutSeconds={autoAvailableTimeoutSeconds} loginAt={loginAt} />
        )}
      </>
    );
  } else if (available && !screenPop) {
    body = (
      <>
        <PhoneCall size={32} color={theme.text.faint} aria-hidden="true" />
        <p className="qv-attendance__hint">Aguardando chamada…</p>
      </>
    );
  } else if (inCall && screenPop) {
    body = (
      <div style={{ width: "100%", maxWidth: 320 }}>
        <div className="qv-attendance__card">
          <p className="qv-attendance__card-label">Em atendimento</p>
          <p className="qv-attendance__card-name">{screenPopClientName(screenPop)}</p>
        </div>
        <div style={{ marginTop: 10 }}>{openFicha}</div>
      </div>
    );
  } else if (wrapUp) {
    body = (
      <div className="qv-attendance__wrapup">
        <p className="qv-attendance__wrapup-text">Encerre o atendimento pela janela da ficha</p>
        {openFicha}
      </div>
    );
  }

  const availableEnabled = paused && !settingAvailable;
  const pauseEnabled = mayPause && !pausing;

  return (
    <div className="qv-attendance qv-tab-panel">
      <div className="qv-attendance__badge-wrap">
        <span
          className="qv-attendance__badge"
          style={{ color: style.color, background: style.bg, border: `1px solid ${style.border}` }}
        >
          ● {style.label}
        </span>
      </div>
      <div className="qv-attendance__body">{body}</div>
      {(error ?? notice) && (
        <p className="qv-attendance__error" role="alert">
          {error ?? notice}
        </p>
      )}
      {showAgentControls && (
        <div className="qv-attendance__footer">
          <button
            type="button"
            className={`qv-attendance__footer-btn qv-attendance__footer-btn--available ${availableEnabled ? "is-enabled" : "is-disabled"}`}
            disabled={!availableEnabled}
            onClick={() => void becomeAvailable()}
          >
            <UserCheck size={16} aria-hidden="true" />
            {settingAvailable ? "Aguarde…" : "Ficar disponível"}
          </button>
          <div style={{ position: "relative" }}>
            {menuOpen && mayPause && (
              <>
                <button type="button" className="qv-attendance__pause-backdrop" aria-label="Fechar menu" onClick={() => setMenuOpen(false)} />
                <div className="qv-attendance__pause-menu" role="menu">
                  {reasons.length === 0 ? (
                    <div style={{ fontSize: 12, color: "#78909C", padding: "10px 12px" }}>Nenhum motivo cadastrado</div>
                  ) : (
                    reasons.map((reason) => (
                      <button
                        key={String(reason.id)}
                        type="button"
                        role="menuitem"
                        className="qv-attendance__pause-item"
                        onClick={() => void pause(reason)}
                      >
                        <span>{reason.name}</span>
                        {reason.isPaid && <span className="qv-badge-paid">Remunerada</span>}
                      </button>
                    ))
                  )}
                </div>
              </>
            )}
            <button
              type="button"
              className={`qv-attendance__footer-btn qv-attendance__footer-btn--pause ${pauseEnabled ? "is-enabled" : "is-disabled"}`}
              disabled={!pauseEnabled}
              aria-haspopup="menu"
              aria-expanded={menuOpen && mayPause}
              onClick={() => setMenuOpen((open) => !open)}
            >
              <Coffee size={16} aria-hidden="true" />
              Fazer pausa
              <ChevronDown size={13} aria-hidden="true" />
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

export default AttendanceTab;
