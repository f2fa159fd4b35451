import { Phone, Wifi, WifiOff } from "lucide-react";
import { useMemo, useState, type CSSProperties } from "react";
import type { BlfEntry, BlfStatus } from "../realtime/presence";
import { useAppTheme } from "../theme";

export interface BlfStatusStyle {
  label: string;
  labelColor: string;
  dotColor: string;
  weight: number;
  pulse: boolean;
  callable: boolean;
}

export const blfStatusStyles: Record<BlfStatus, BlfStatusStyle> = {
  ringing: { label: "Chamando...", labelColor: "#42A5F5", dotColor: "#1976D2", weight: 500, pulse: true, callable: true },
  busy: { label: "Em chamada", labelColor: "#EF5350", dotColor: "#F44336", weight: 500, pulse: false, callable: true },
  available: { label: "Livre", labelColor: "#4CAF50", dotColor: "#4CAF50", weight: 500, pulse: false, callable: true },
  dnd: { label: "DND", labelColor: "#FF9800", dotColor: "#FF9800", weight: 500, pulse: false, callable: false },
  offline: { label: "Offline", labelColor: "#37474F", dotColor: "#546E7A", weight: 400, pulse: false, callable: false },
};

export const blfStatusOrder: Record<BlfStatus, number> = { ringing: 0, busy: 1, available: 2, dnd: 3, offline: 4 };

const UNKNOWN_RANK = 5;

function knownStatus(status: unknown): status is BlfStatus {
  // Own keys only: a status such as "constructor" must not reach the prototype.
  return typeof status === "string" && Object.prototype.hasOwnProperty.call(blfStatusOrder, status);
}

// An unknown status looks offline but, unlike offline, can still be called.
export function blfStatusStyle(status: unknown): BlfStatusStyle {
  return knownStatus(status) ? blfStatusStyles[status] : { ...blfStatusStyles.offline, callable: true };
}

export function blfStatusRank(status: unknown): number {
  return knownStatus(status) ? blfStatusOrder[status] : UNKNOWN_RANK;
}

// Entries come from the server; anything that is not text or a number reads as empty text.
export function blfText(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

export function filterAndSortBlf(entries: BlfEntry[], search: string): BlfEntry[] {
  const needle = search.toLowerCase();
  // An entry without an extension can be neither keyed nor called, so it is not shown.
  const matches = entries.filter((e) => {
    const extension = blfText(e.extension);
    return extension !== "" && (extension.includes(search) || blfText(e.name).toLowerCase().includes(needle));
  });
  // Array.prototype.sort is stable, so equal ranks keep the list's order.
  return matches.sort((a, b) => blfStatusRank(a.status) - blfStatusRank(b.status));
}

export function formatBlfSync(lastSync: number): string {
  return new Date(lastSync).toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

const PULSE_KEYFRAMES = "@keyframes blf-pulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.3; } }";

export interface BlfScreenProps {
  entries: BlfEntry[];
  connected: boolean;
  lastSync: number;
  // The channel gave up reconnecting (it still retries now and then): shown apart from a
  // channel that is reconnecting.
  disconnected?: boolean;
  onCall: (extension: string) => void;
}

export function BlfScreen({ entries, connected, lastSync, disconnected = false, onCall }: BlfScreenProps) {
  const { theme } = useAppTheme();
  const [search, setSearch] = useState("");
  const shown = useMemo(() => filterAndSortBlf(entries, search), [entries, search]);

  const markStyle: CSSProperties = {
    width: 32,
    height: 32,
    flexShrink: 0,
    borderRadius: 8,
    background: "rgba(255,255,255,0.04)",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    border: connected
      ? "1px solid rgba(76,175,80,0.3)"
      : disconnected
        ? "1px solid rgba(239,83,80,0.3)"
        : `1px solid ${theme.border.default}`,
    color: connected ? "#4CAF50" : disconnected ? "#EF5350" : theme.text.muted,
  };
  const markTitle = connected ? "Tempo real ativo" : disconnected ? "Desconectado" : "Reconectando...";

  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0, background: theme.bg.app, backgroundAttachment: "fixed" }}>
      <style>{PULSE_KEYFRAMES}</style>
      <div
        style={{
          display: "flex",
          alignItems: "center",
          gap: 8,
          padding: "10px 14px",
          borderBottom: `1px solid ${theme.border.default}`,
        }}
      >
        <input
          type="text"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Buscar ramal ou nome..."
          style={{
            flex: 1,
            minWidth: 0,
            height: 32,
            background: "rgba(255,255,255,0.04)",
            border: `1px solid ${theme.border.default}`,
            borderRadius: 8,
            padding: "0 10px",
            fontSize: 12,
            color: theme.text.primary,
            outline: "none",
          }}
        />
        <div
          data-testid="blf-connection"
          title={markTitle}
          style={markStyle}
        >
          {connected ? <Wifi size={14} /> : <WifiOff size={14} />}
        </div>
      </div>

      <div style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
        {entries.length === 0 ? (
          <div
            style={{
              height: "100%",
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
              fontSize: 13,
              color: theme.text.faint,
            }}
          >
            {connected ? "Nenhum ramal encontrado" : disconnected ? "Desconectado" : "Conectando..."}
          </div>
        ) : (
          shown.map((entry) => {
            const look = blfStatusStyle(entry.status);
            const extension = blfText(entry.extension);
            return (
              <div
                key={extension}
                data-testid="blf-row"
                style={{
                  display: "flex",
                  alignItems: "center",
                  gap: 10,
                  padding: "8px 14px",
                  borderBottom: `1px solid ${theme.border.row}`,
                }}
              >
                <span
                  data-testid="blf-dot"
                  style={{
                    width: 8,
                    height: 8,
                    borderRadius: "50%",
                    flexShrink: 0,
                    background: look.dotColor,
                    animation: look.pulse ? "blf-pulse 1s infinite" : undefined,
                  }}
                />
                <span
                  style={{
                    width: 40,
                    flexShrink: 0,
                    fontSize: 13,
                    color: theme.text.secondary,
                    fontFamily: "var(--font-mono)",
                  }}
                >
                  {extension}
                </span>
                <span
                  style={{
                    flex: 1,
                    minWidth: 0,
                    fontSize: 12,
                    color: "#546E8A",
                    whiteSpace: "nowrap",
                    overflow: "hidden",
                    textOverflow: "ellipsis",
                  }}
                >
                  {blfText(entry.name)}
                </span>
                <span
                  data-testid="blf-status"
                  style={{
                    minWidth: 70,
                    textAlign: "right",
                    fontSize: 11,
                    color: look.labelColor,
                    fontWeight: look.weight,
                  }}
                >
                  {look.label}
                </span>
                <button
                  type="button"
                  disabled={!look.callable}
                  onClick={() => onCall(extension)}
                  style={{
                    width: 28,
                    height: 28,
                    flexShrink: 0,
                    display: "flex",
                    alignItems: "center",
                    justifyContent: "center",
                    background: "rgba(21,101,192,0.15)",
                    border: `1px solid ${theme.border.default}`,
                    borderRadius: 7,
                    color: "#42A5F5",
                    opacity: look.callable ? 1 : 0.25,
                    cursor: look.callable ? "pointer" : "not-allowed",
                  }}
                >
                  <Phone size={13} />
                </button>
              </div>
            );
          })
        )}
      </div>

      {lastSync > 0 && (
        <div
          style={{
            fontSize: 10,
            color: theme.text.faint,
            borderTop: `1px solid ${theme.border.row}`,
            textAlign: "right",
            padding: "6px 14px",
          }}
        >
          Atualizado {formatBlfSync(lastSync)}
        </div>
      )}
    </div>
  );
}

export default BlfScreen;
