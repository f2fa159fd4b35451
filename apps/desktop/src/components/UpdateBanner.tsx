// The strip under the title bar that offers an update, follows its download and asks for the restart.
import { Download, RefreshCw, X } from "lucide-react";
import { useQuorvaneUpdater } from "../context/QuorvaneUpdaterProvider";
import { useAppTheme } from "../theme";

export function UpdateBanner() {
  const { phase, updateInfo, progress, bannerDismissed, downloadError, restartError, startDownload, relaunchApp, dismissBanner } =
    useQuorvaneUpdater();
  const { theme } = useAppTheme();
  if (!updateInfo || bannerDismissed) return null;
  if (phase !== "prompt" && phase !== "downloading" && phase !== "ready") return null;
  const ready = phase === "ready";
  const version = updateInfo.version;
  const title =
    phase === "ready"
      ? `v${version} pronta para instalar`
      : phase === "downloading"
        ? `A descarregar v${version}… ${progress ?? 0}%`
        : `Nova versão disponível: v${version}`;
  const firstNoteLine = updateInfo.body.split(/\r?\n/)[0];
  const iconColor = ready ? "#4CAF50" : "#42A5F5";
  return (
    <div
      role="status"
      aria-label="Actualização"
      style={{
        display: "flex",
        alignItems: "center",
        gap: 10,
        padding: "8px 14px",
        flexShrink: 0,
        background: ready ? "rgba(76,175,80,0.12)" : "rgba(21,101,192,0.12)",
        borderBottom: `1px solid ${ready ? "#4CAF50" : theme.brand.blue}`,
      }}
    >
      {phase === "downloading" ? (
        <RefreshCw size={14} color={iconColor} className="animate-spin" aria-hidden="true" />
      ) : (
        <Download size={14} color={iconColor} aria-hidden="true" />
      )}
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 12, fontWeight: 500, color: theme.text.primary, lineHeight: 1.3 }}>{title}</div>
        {phase === "prompt" && downloadError !== null && (
          // The refusal where the user clicked, not only on the settings screen.
          <div role="alert" style={{ fontSize: 11, color: "#EF9A9A", lineHeight: 1.3, overflowWrap: "anywhere" }}>
            Falha ao descarregar: {downloadError}
          </div>
        )}
        {ready && restartError !== null && (
          <div role="alert" style={{ fontSize: 11, color: "#EF9A9A", lineHeight: 1.3, overflowWrap: "anywhere" }}>
            Falha ao reiniciar: {restartError}
          </div>
        )}
        {phase === "prompt" && <div style={{ fontSize: 11, color: theme.text.secondary }}>Deseja actualizar o Quorvane agora?</div>}
        {phase === "prompt" && updateInfo.body !== "" && (
          <div style={{ fontSize: 10, color: theme.text.muted, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
            {firstNoteLine}
          </div>
        )}
      </div>
      {phase === "downloading" && progress !== null && (
        <div role="progressbar" aria-valuenow={progress} style={{ width: 60, height: 3, borderRadius: 999, background: "rgba(255,255,255,0.1)", overflow: "hidden" }}>
          <div style={{ width: `${progress}%`, height: "100%", background: "#42A5F5", transition: "width 0.3s ease" }} />
        </div>
      )}
      {phase === "prompt" && (
        <>
          <button
            type="button"
            onClick={() => void startDownload()}
            style={{
              background: theme.brand.blue,
              color: theme.text.onPrimary,
              fontSize: 11,
              fontWeight: 500,
              padding: "4px 10px",
              borderRadius: 6,
              border: "none",
              cursor: "pointer",
            }}
          >
            Actualizar agora
          </button>
          <button
            type="button"
            onClick={dismissBanner}
            style={{
              background: "transparent",
              border: `1px solid ${theme.text.muted}`,
              color: theme.text.secondary,
              fontSize: 11,
              padding: "4px 8px",
              borderRadius: 6,
              cursor: "pointer",
            }}
          >
            Agora não
          </button>
          <button
            type="button"
            aria-label="Fechar aviso"
            onClick={dismissBanner}
            style={{ background: "transparent", border: "none", padding: 2, cursor: "pointer", display: "flex" }}
          >
            <X size={13} color={theme.text.muted} />
          </button>
        </>
      )}
      {ready && (
        <button
          type="button"
          onClick={relaunchApp}
          style={{
            background: "#4CAF50",
            color: theme.text.onPrimary,
            fontSize: 11,
            fontWeight: 500,
            padding: "4px 10px",
            borderRadius: 6,
            border: "none",
            cursor: "pointer",
          }}
        >
          Reiniciar
        </button>
      )}
    </div>
  );
}

export default UpdateBanner;
