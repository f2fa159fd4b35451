import { Phone, PhoneIncoming, PhoneMissed, PhoneOutgoing, Trash2, type LucideIcon } from "lucide-react";
import { useEffect, useState, type CSSProperties } from "react";
import { useStore } from "../lib/useStore";
import type { CallHistoryEntry, CallHistoryState, CallHistoryStore } from "../softphone/history";
import { useAppTheme } from "../theme/AppThemeProvider";

export interface HistoryDirectionStyle {
  icon: LucideIcon;
  label: string;
  color: string;
  tile: string;
}

export const historyDirectionStyles: Record<CallHistoryEntry["direction"], HistoryDirectionStyle> = {
  inbound: { icon: PhoneIncoming, label: "Entrada", color: "#4CAF50", tile: "rgba(76,175,80,0.12)" },
  outbound: { icon: PhoneOutgoing, label: "Saída", color: "#42A5F5", tile: "rgba(21,101,192,0.15)" },
  missed: { icon: PhoneMissed, label: "Perdida", color: "#F44336", tile: "rgba(198,40,40,0.12)" },
};

// An entry written by another build with a direction this one does not know.
const unknownDirectionStyle: HistoryDirectionStyle = { icon: Phone, label: "", color: "#78909C", tile: "rgba(120,144,156,0.12)" };

const two = (n: number) => String(n).padStart(2, "0");

export function formatCallDuration(seconds: number): string {
  if (!seconds) return "—";
  return `${two(Math.floor(seconds / 60))}:${two(Math.floor(seconds % 60))}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function formatCallTime(timestamp: number, now: Date = new Date()): string {
  const at = new Date(timestamp);
  const time = at.toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit" });
  if (sameDay(at, now)) return `Hoje ${time}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(at, yesterday)) return `Ontem ${time}`;
  return `${at.toLocaleDateString("pt-BR", { day: "2-digit", month: "2-digit" })} ${time}`;
}

export interface HistoryScreenProps {
  history: CallHistoryStore;
  onCall: (number: string) => void;
  onClearMissed: () => void;
  // Handed down by the application; the local history needs no token.
  token?: string | null;
}

type Filter = "all" | "missed";

const selectEntries = (s: CallHistoryState) => s.entries;

export function HistoryScreen({ history, onCall, onClearMissed }: HistoryScreenProps) {
  const { theme } = useAppTheme();
  const entries = useStore(history, selectEntries);
  const [filter, setFilter] = useState<Filter>("all");

  useEffect(() => {
    history.reload();
    onClearMissed();
    return history.listenForOtherWriters();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per opening of the tab, whatever the parent passes later
  }, []);

  const shown = filter === "missed" ? entries.filter((e) => e.direction === "missed") : entries;

  const filterButton = (id: Filter, label: string) => {
    const active = filter === id;
    const style: CSSProperties = {
      padding: "5px 12px",
      border: `1px solid ${theme.border.default}`,
      borderRadius: 20,
      fontSize: 12,
      background: active ? theme.brand.blue : "transparent",
      color: active ? theme.text.onPrimary : theme.text.muted,
    };
    return (
      <button type="button" style={style} aria-pressed={active} onClick={() => setFilter(id)}>
        {label}
      </button>
    );
  };

  return (
    <div data-testid="history-screen" style={{ display: "flex", flexDirection: "column", height: "100%", background: theme.bg.app, overflow: "hidden" }}>
      <div style={{ display: "flex", alignItems: "center", padding: "10px 14px", gap: 6, borderBottom: `1px solid ${theme.border.default}` }}>
        {filterButton("all", "Todas")}
        {filterButton("missed", "Perdidas")}
        <div style={{ flex: 1 }} />
        {entries.length > 0 && (
          <button
            type="button"
            onClick={history.clear}
            style={{ border: "none", background: "transparent", color: theme.text.faint, fontSize: 11, display: "flex", alignItems: "center", gap: 4 }}
          >
            <Trash2 size={12} />
            Limpar
          </button>
        )}
      </div>
      <div style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "4px 0" }}>
        {shown.length === 0 ? (
          <div style={{ textAlign: "center", fontSize: 13, color: theme.text.faint, marginTop: 24 }}>Nenhum registro</div>
        ) : (
          shown.map((entry) => {
            const dir = historyDirectionStyles[entry.direction] ?? unknownDirectionStyle;
            const Icon = dir.icon;
            return (
              <div
                key={entry.id}
                data-testid="history-row"
                style={{ display: "flex", alignItems: "center", padding: "9px 14px", gap: 10, borderBottom: `1px solid ${theme.border.row}` }}
              >
                <div
                  style={{
                    width: 32,
                    height: 32,
                    flexShrink: 0,
                    borderRadius: 9,
                    background: dir.tile,
                    display: "flex",
                    alignItems: "center",
                    justifyContent: "center",
                  }}
                >
                  <Icon size={14} color={dir.color} />
                </div>
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div
                    data-testid="history-name"
                    style={{ fontSize: 13, color: "#CFE2F3", fontFamily: "var(--font-mono)", lineHeight: 1.3, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
                  >
                    {entry.name || entry.number}
                  </div>
                  <div data-testid="history-when" style={{ fontSize: 11, color: theme.text.faint }}>
                    {`${formatCallTime(entry.timestamp)} · ${dir.label}`}
                  </div>
                </div>
                <div data-testid="history-duration" style={{ fontSize: 12, color: theme.text.faint, fontFamily: "var(--font-mono)", marginRight: 6 }}>
                  {formatCallDuration(entry.duration)}
                </div>
                <button
                  type="button"
                  title="Ligar"
                  onClick={() => onCall(entry.number)}
                  style={{
                    width: 28,
                    height: 28,
                    flexShrink: 0,
                    background: "rgba(21,101,192,0.15)",
                    border: `1px solid ${theme.border.default}`,
                    borderRadius: 7,
                    color: "#42A5F5",
                    display: "flex",
                    alignItems: "center",
                    justifyContent: "center",
                    padding: 0,
                  }}
                >
                  <Phone size={13} />
                </button>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}

export default HistoryScreen;
