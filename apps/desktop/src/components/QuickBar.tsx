// Four small buttons under the agent header: do-not-disturb, auto-answer, forwarding, settings.
import { BellOff, PhoneForwarded, PhoneIncoming, Settings, type LucideIcon } from "lucide-react";
import type { CSSProperties } from "react";
import { useAppTheme } from "../theme";
import type { QuickBarProps } from "./AgentHeader";

interface ActiveColours {
  background: string;
  border: string;
  color: string;
}

export const quickBarActiveColours = {
  dnd: { background: "rgba(198,40,40,0.15)", border: "rgba(198,40,40,0.35)", color: "#EF5350" },
  autoAnswer: { background: "rgba(76,175,80,0.12)", border: "rgba(76,175,80,0.3)", color: "#66BB6A" },
  callForward: { background: "rgba(255,152,0,0.12)", border: "rgba(255,152,0,0.3)", color: "#FFB74D" },
} as const satisfies Record<string, ActiveColours>;

export function QuickBar({ dnd, autoAnswer, callForward, onToggleDnd, onToggleAA, onToggleForward, onOpenSettings }: QuickBarProps) {
  const { theme } = useAppTheme();
  const base: CSSProperties = {
    height: 28,
    borderRadius: 7,
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    gap: 4,
    fontSize: 11,
    transition: "all 0.15s",
    cursor: "pointer",
    padding: 0,
  };
  const style = (active: ActiveColours | null): CSSProperties =>
    active
      ? { ...base, background: active.background, border: `1px solid ${active.border}`, color: active.color, fontWeight: 500 }
      : { ...base, background: "rgba(255,255,255,0.04)", border: `1px solid ${theme.border.default}`, color: theme.text.muted, fontWeight: 400 };
  const toggle = (label: string, Icon: LucideIcon, on: boolean, colours: ActiveColours, onClick: () => void) => (
    <button type="button" aria-pressed={on} onClick={onClick} style={{ ...style(on ? colours : null), flex: 1, minWidth: 0 }}>
      <Icon size={12} aria-hidden="true" />
      {label}
    </button>
  );
  return (
    <div className="qv-quick-bar" style={{ display: "flex", gap: 6, marginTop: 10 }}>
      {toggle("DND", BellOff, dnd, quickBarActiveColours.dnd, onToggleDnd)}
      {toggle("Auto-atend.", PhoneIncoming, autoAnswer, quickBarActiveColours.autoAnswer, onToggleAA)}
      {toggle("Desvio", PhoneForwarded, callForward, quickBarActiveColours.callForward, onToggleForward)}
      <button type="button" aria-label="Configurações" onClick={onOpenSettings} style={{ ...style(null), width: 32, flexShrink: 0 }}>
        <Settings size={12} aria-hidden="true" />
      </button>
    </div>
  );
}

export default QuickBar;
