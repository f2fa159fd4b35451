import { LogOut } from "lucide-react";
import type { ComponentType } from "react";

// The seven settings props the header hands on to the quick bar unchanged.
export interface QuickBarProps {
  dnd: boolean;
  autoAnswer: boolean;
  callForward: boolean;
  onToggleDnd: () => void;
  onToggleAA: () => void;
  onToggleForward: () => void;
  onOpenSettings: () => void;
}

export interface RegistrationStatusStyle {
  label: string;
  dot: string;
  background: string;
  border: string;
  labelColor: string;
}

export const registrationStatusStyles: Record<"registered" | "registering" | "failed" | "unregistered", RegistrationStatusStyle> = {
  registered: {
    label: "Online",
    dot: "#4CAF50",
    background: "rgba(76,175,80,0.12)",
    border: "rgba(76,175,80,0.25)",
    labelColor: "#81C784",
  },
  registering: {
    label: "Registrando...",
    dot: "#FF9800",
    background: "rgba(255,152,0,0.12)",
    border: "rgba(255,152,0,0.25)",
    labelColor: "#FFB74D",
  },
  failed: {
    label: "Erro SIP",
    dot: "#F44336",
    background: "rgba(244,67,54,0.12)",
    border: "rgba(244,67,54,0.25)",
    labelColor: "#EF9A9A",
  },
  unregistered: {
    label: "Offline",
    dot: "#37474F",
    background: "rgba(55,71,79,0.2)",
    border: "#37474F",
    labelColor: "#546E7A",
  },
};

export function registrationStatusStyle(state: string): RegistrationStatusStyle {
  return Object.prototype.hasOwnProperty.call(registrationStatusStyles, state)
    ? registrationStatusStyles[state as keyof typeof registrationStatusStyles]
    : registrationStatusStyles.unregistered;
}

export function agentInitials(name: string): string {
  const firsts = name.split(" ").map((piece) => Array.from(piece)[0] ?? "");
  return Array.from(firsts.join("")).slice(0, 2).join("").toUpperCase();
}

export interface AgentHeaderProps extends QuickBarProps {
  agentName: string;
  extensionNumber: string;
  registerState: string;
  onLogout: () => void;
  showQuickBar?: boolean;
  // The settings screen's quick bar, supplied by the application component.
  quickBar?: ComponentType<QuickBarProps>;
}

export function AgentHeader({
  agentName,
  extensionNumber,
  registerState,
  onLogout,
  dnd,
  autoAnswer,
  callForward,
  onToggleDnd,
  onToggleAA,
  onToggleForward,
  onOpenSettings,
  showQuickBar = true,
  quickBar: QuickBar,
}: AgentHeaderProps) {
  const status = registrationStatusStyle(registerState);
  return (
    <header className="qv-agent-header">
      <div className="qv-agent-header__row">
        <div className="qv-agent-header__identity">
          <div className="qv-agent-header__avatar" aria-hidden="true">
            {agentInitials(agentName)}
          </div>
          <div className="qv-agent-header__meta">
            <div className="qv-agent-header__name" title={agentName}>
              {agentName}
            </div>
            <div className="qv-agent-header__ext">{extensionNumber ? `Ramal ${extensionNumber}` : "—"}</div>
          </div>
        </div>
        <div className="qv-agent-header__actions">
          <div
            className="qv-agent-header__status"
            title={status.label}
            style={{ background: status.background, borderColor: status.border }}
          >
            <span className="qv-agent-header__status-dot" style={{ background: status.dot }} />
            <span className="qv-agent-header__status-label" style={{ color: status.labelColor }}>
              {status.label}
            </span>
          </div>
          <button type="button" className="qv-agent-header__logout" title="Sair" onClick={onLogout}>
            <LogOut size={13} />
          </button>
        </div>
      </div>
      {showQuickBar && QuickBar && (
        <QuickBar
          dnd={dnd}
          autoAnswer={autoAnswer}
          callForward={callForward}
          onToggleDnd={onToggleDnd}
          onToggleAA={onToggleAA}
          onToggleForward={onToggleForward}
          onOpenSettings={onOpenSettings}
        />
      )}
    </header>
  );
}

export default AgentHeader;
