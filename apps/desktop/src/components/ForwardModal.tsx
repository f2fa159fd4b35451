// The dialog that asks for the forwarding target; the application component closes it.
import { PhoneForwarded, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useAppTheme } from "../theme";

export interface ForwardModalProps {
  currentTarget: string;
  onConfirm: (target: string) => void;
  onCancel: () => void;
}

export function ForwardModal({ currentTarget, onConfirm, onCancel }: ForwardModalProps) {
  const { theme } = useAppTheme();
  const [text, setText] = useState(currentTarget);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const target = text.trim();
  const enabled = target !== "";
  const buttonBase = {
    flex: 1,
    height: 38,
    borderRadius: 10,
    fontSize: 13,
    border: `1px solid ${theme.border.default}`,
  } as const;
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="Desvio de chamada"
      style={{
        position: "absolute",
        inset: 0,
        background: "rgba(0,0,0,0.6)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        zIndex: 100,
        padding: 20,
      }}
    >
      <div style={{ background: "#0D1E36", border: `1px solid ${theme.border.default}`, borderRadius: 14, padding: 20, width: "100%" }}>
        <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", marginBottom: 16 }}>
          <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
            <PhoneForwarded size={16} color="#FFB74D" aria-hidden="true" />
            <span style={{ fontSize: 14, fontWeight: 500, color: theme.text.primary }}>Desvio de chamada</span>
          </div>
          <button type="button" aria-label="Fechar" onClick={onCancel} style={{ background: "transparent", border: "none", cursor: "pointer", display: "flex" }}>
            <X size={14} color={theme.text.muted} />
          </button>
        </div>
        <label
          htmlFor="qv-forward-target"
          style={{ display: "block", fontSize: 11, color: theme.text.muted, textTransform: "uppercase", letterSpacing: "0.06em", marginBottom: 6 }}
        >
          Desviar chamadas para
        </label>
        <input
          id="qv-forward-target"
          ref={input}
          value={text}
          placeholder="Ramal ou número externo"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && enabled) onConfirm(target);
          }}
          style={{
            width: "100%",
            height: 40,
            background: "rgba(255,255,255,0.04)",
            border: `1px solid ${theme.border.default}`,
            borderRadius: 10,
            padding: "0 14px",
            fontSize: 14,
            color: theme.text.primary,
            fontFamily: "monospace",
            outline: "none",
            marginBottom: 14,
            boxSizing: "border-box",
          }}
        />
        <div style={{ display: "flex", gap: 8 }}>
          <button type="button" onClick={onCancel} style={{ ...buttonBase, background: "rgba(255,255,255,0.04)", color: theme.text.muted, cursor: "pointer" }}>
            Cancelar
          </button>
          <button
            type="button"
            disabled={!enabled}
            onClick={() => enabled && onConfirm(target)}
            style={
              enabled
                ? { ...buttonBase, fontWeight: 500, background: theme.brand.blue, color: theme.text.primary, cursor: "pointer" }
                : { ...buttonBase, fontWeight: 500, background: "rgba(255,255,255,0.04)", color: theme.text.muted, cursor: "not-allowed" }
            }
          >
            Ativar desvio
          </button>
        </div>
      </div>
    </div>
  );
}

export default ForwardModal;
