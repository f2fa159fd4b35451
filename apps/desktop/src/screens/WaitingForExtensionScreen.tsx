import { Phone } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useAppTheme } from "../theme/AppThemeProvider";

export interface WaitingForExtensionScreenProps {
  agentName: string;
  loading?: boolean;
  error: string | null;
  onRetry: () => void;
  onLogout: () => void;
}

export const EXTENSION_RETRY_SECONDS = 30;

export function WaitingForExtensionScreen({ agentName, loading = false, error, onRetry, onLogout }: WaitingForExtensionScreenProps) {
  const { theme } = useAppTheme();
  const [count, setCount] = useState(EXTENSION_RETRY_SECONDS);
  const left = useRef(EXTENSION_RETRY_SECONDS);
  const retry = useRef(onRetry);
  retry.current = onRetry;

  useEffect(() => {
    const timer = window.setInterval(() => {
      if (left.current <= 1) {
        left.current = EXTENSION_RETRY_SECONDS;
        retry.current();
      } else {
        left.current -= 1;
      }
      setCount(left.current);
    }, 1000);
    return () => window.clearInterval(timer);
  }, []);

  const button: CSSProperties = {
    minWidth: 180,
    height: 38,
    borderRadius: 10,
    fontSize: 13,
    cursor: loading ? "not-allowed" : "pointer",
  };

  return (
    <div
      style={{
        height: "100%",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 16,
        padding: 24,
        textAlign: "center",
        background: theme.bg.app,
        color: theme.text.primary,
      }}
    >
      <div
        style={{
          width: 56,
          height: 56,
          borderRadius: "50%",
          border: `2px solid ${theme.brand.blue}`,
          background: "rgba(21,101,192,0.15)",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          animation: "pulse 2s infinite",
        }}
      >
        <Phone size={22} color="#42A5F5" />
      </div>
      <div>
        <div style={{ fontSize: 14, fontWeight: 500 }}>Aguardando ramal disponível</div>
        <div style={{ fontSize: 12, color: theme.text.muted, marginTop: 6, maxWidth: 320 }}>
          {`Olá, ${agentName}. Nenhum ramal livre no momento — o sistema atribuirá automaticamente o menor ramal disponível assim que um for liberado.`}
        </div>
      </div>
      <div style={{ fontSize: 12, color: theme.text.muted }}>{`Verificando novamente em ${count}s...`}</div>
      <button
        type="button"
        disabled={loading}
        onClick={() => onRetry()}
        style={{ ...button, border: "none", background: theme.brand.blue, color: theme.text.onPrimary, opacity: loading ? 0.6 : 1 }}
      >
        {loading ? "Verificando…" : "Verificar agora"}
      </button>
      <button
        type="button"
        disabled={loading}
        onClick={onLogout}
        style={{ ...button, border: `1px solid ${theme.border.default}`, background: "transparent", color: theme.text.muted }}
      >
        Sair
      </button>
      {error && <div style={{ color: "#ef5350", fontSize: 12, textAlign: "center", maxWidth: 320 }}>{error}</div>}
    </div>
  );
}

export default WaitingForExtensionScreen;
