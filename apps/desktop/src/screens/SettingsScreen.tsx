// The "Config" tab: theme, extension and version with the update controls, the enrolled
// device, call and audio options, and the STUN server.
import { RefreshCw } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useQuorvaneUpdater } from "../context/QuorvaneUpdaterProvider";
import type { DeviceSession, PhoneMode } from "../session/deviceSession";
import { DEFAULT_STUN_SERVER } from "../softphone/iceConfig";
import type { SoftphoneSettings } from "../softphone/settings";
import { ThemeSelector, useAppTheme } from "../theme";
import { primaryButtonStyle } from "../components/AuthScreenShell";

// Typing pauses this long before the forwarding target is taken as meant.
export const FORWARD_TARGET_COMMIT_MS = 1_200;

export const DEV_MODE_NOTE = "Modo desenvolvimento — verificação de updates activa (build local).";

export function SettingsSwitch({ on, onChange, label }: { on: boolean; onChange: (on: boolean) => void; label?: string }) {
  const { theme } = useAppTheme();
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={() => onChange(!on)}
      style={{
        position: "relative",
        width: 38,
        height: 20,
        borderRadius: 10,
        border: "none",
        padding: 0,
        flexShrink: 0,
        cursor: "pointer",
        background: on ? theme.brand.blue : theme.border.default,
        transition: "background 0.15s",
      }}
    >
      <span
        style={{
          position: "absolute",
          top: 2,
          left: on ? 20 : 2,
          width: 16,
          height: 16,
          borderRadius: "50%",
          // The theme's own "on" knob: where the brand blue is white, a white knob would vanish.
          background: on ? theme.toggle.thumbOn : theme.text.muted,
          transition: "left 0.15s, background 0.15s",
        }}
      />
    </button>
  );
}

export function SettingsSectionTitle({ title }: { title: string }) {
  const { theme } = useAppTheme();
  return (
    <div style={{ fontSize: 10, color: theme.text.faint, textTransform: "uppercase", letterSpacing: "0.08em", margin: "14px 0 8px", padding: "0 14px" }}>
      {title}
    </div>
  );
}

export function SettingsRow({ label, sub, children }: { label: string; sub?: string; children: ReactNode }) {
  const { theme } = useAppTheme();
  return (
    <div
      style={{
        display: "flex",
        alignItems: "center",
        justifyContent: "space-between",
        gap: 10,
        padding: "10px 14px",
        borderBottom: `1px solid ${theme.border.row}`,
      }}
    >
      <div style={{ minWidth: 0 }}>
        <div style={{ fontSize: 13, color: theme.text.secondary }}>{label}</div>
        {sub && <div style={{ fontSize: 11, color: theme.text.faint, marginTop: 1 }}>{sub}</div>}
      </div>
      {children}
    </div>
  );
}

// `text` defaults to the on-primary colour, which suits a brand-blue fill; Azul-Verde's is dark
// green, unreadable on a green fill, so the green button passes white.
export function compactButtonStyle(
  theme: ReturnType<typeof useAppTheme>["theme"],
  colour: string,
  outlined = false,
  text = theme.text.onPrimary,
): CSSProperties {
  const base: CSSProperties = { padding: "6px 10px", borderRadius: 6, fontSize: 11, fontWeight: 500, cursor: "pointer" };
  return outlined
    ? { ...base, background: "transparent", border: `1px solid ${theme.text.muted}`, color: theme.text.secondary }
    : { ...base, background: colour, border: "none", color: text };
}

// The forwarding target is edited as a draft and reported only when committed (Enter,
// leaving the field, or a pause in typing), so a half-typed number never goes out.
function ForwardTargetField({ value, onCommit }: { value: string; onCommit: (text: string) => void }) {
  const { theme } = useAppTheme();
  const [draft, setDraft] = useState(value);
  const timer = useRef<number | undefined>(undefined);
  const editing = useRef(false);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const committedRef = useRef(value);
  const onCommitRef = useRef(onCommit);
  onCommitRef.current = onCommit;

  useEffect(() => {
    committedRef.current = value;
    if (!editing.current) setDraft(value);
  }, [value]);

  const commit = () => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    editing.current = false;
    const text = draftRef.current;
    if (text.trim() !== committedRef.current) onCommitRef.current(text);
    setDraft(text.trim());
  };
  useEffect(() => () => window.clearTimeout(timer.current), []);

  return (
    <div style={{ padding: "6px 14px 10px" }}>
      <input
        aria-label="Número de destino"
        value={draft}
        placeholder="Número de destino"
        onChange={(e) => {
          editing.current = true;
          setDraft(e.target.value);
          draftRef.current = e.target.value;
          window.clearTimeout(timer.current);
          timer.current = window.setTimeout(commit, FORWARD_TARGET_COMMIT_MS);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
        }}
        onBlur={() => {
          if (editing.current) commit();
        }}
        style={{
          width: "100%",
          height: 36,
          background: theme.bg.surface,
          border: `1px solid ${theme.border.default}`,
          borderRadius: 8,
          padding: "0 12px",
          fontSize: 13,
          color: theme.text.primary,
          fontFamily: "monospace",
          outline: "none",
          boxSizing: "border-box",
        }}
      />
    </div>
  );
}

export interface SettingsScreenProps {
  settings: SoftphoneSettings;
  onUpdate: (key: keyof SoftphoneSettings, value: unknown) => void;
  extensionNumber: string;
  isCcMode?: boolean;
  deviceSession?: DeviceSession | null;
  pbxPhoneMode?: PhoneMode;
  onDeactivateDevice?: () => void;
}

export function SettingsScreen({
  settings,
  onUpdate,
  extensionNumber,
  isCcMode = false,
  deviceSession = null,
  pbxPhoneMode = "pbx",
  onDeactivateDevice,
}: SettingsScreenProps) {
  const { theme } = useAppTheme();
  const updater = useQuorvaneUpdater();
  const { canUseUpdater, isDevMode, installedVersion, phase, updateInfo, progress, statusMessage, checkForUpdate, startDownload, relaunchApp, showBanner } =
    updater;
  const checking = phase === "checking";

  const card: CSSProperties = {
    margin: "0 14px 10px",
    background: theme.bg.surface,
    border: `1px solid ${theme.border.default}`,
    borderRadius: 10,
    padding: "10px 14px",
  };
  const select: CSSProperties = {
    background: theme.bg.surface,
    border: `1px solid ${theme.border.default}`,
    borderRadius: 8,
    padding: "5px 10px",
    fontSize: 12,
    color: theme.text.secondary,
  };
  const line: CSSProperties = { display: "flex", justifyContent: "space-between", gap: 8, fontSize: 13 };
  const statusColour = phase === "error" ? "#EF9A9A" : phase === "uptodate" ? "#81C784" : theme.text.secondary;
  const swtch = (key: "dnd" | "autoAnswer" | "callForward" | "callWaiting" | "attendedTransfer", label: string) => (
    <SettingsSwitch on={settings[key]} label={label} onChange={(on) => onUpdate(key, on)} />
  );

  return (
    <div className="qv-settings" style={{ height: "100%", overflowY: "auto", background: theme.bg.app }}>
      <div style={{ padding: "12px 14px 0" }}>
        <ThemeSelector compact />
      </div>

      <SettingsSectionTitle title="Informações" />
      <div style={card}>
        <div style={{ fontSize: 11, color: theme.text.faint, marginBottom: 3 }}>Ramal registrado</div>
        <div style={{ fontSize: 16, fontFamily: "monospace", color: "var(--brand-blue-light)", fontWeight: 500 }}>{extensionNumber || "—"}</div>
        <div style={{ fontSize: 11, color: "var(--text-muted)", marginTop: 10, paddingTop: 10, borderTop: "1px solid var(--border-subtle)" }}>
          Versão instalada {installedVersion === null ? "—" : `v${installedVersion}`}
        </div>
        <button
          type="button"
          disabled={checking}
          onClick={() => void checkForUpdate()}
          style={{
            ...primaryButtonStyle(theme),
            marginTop: 12,
            display: "inline-flex",
            alignItems: "center",
            gap: 6,
            padding: "8px 12px",
            border: "none",
            borderRadius: 8,
            fontSize: 12,
            fontWeight: 500,
            cursor: checking ? "wait" : "pointer",
            opacity: checking ? 0.7 : 1,
          }}
        >
          <RefreshCw size={14} className={checking ? "animate-spin" : undefined} aria-hidden="true" />
          {checking ? "A verificar…" : "Verificar actualizações"}
        </button>
        {statusMessage && (
          <p className="qv-update-status" style={{ marginTop: 8, marginBottom: 0, fontSize: 11, lineHeight: 1.4, color: statusColour }}>
            {statusMessage}
          </p>
        )}
        {updateInfo && (phase === "prompt" || phase === "downloading" || phase === "ready") && (
          <div style={{ display: "flex", flexWrap: "wrap", gap: 8, marginTop: 10 }}>
            {phase === "prompt" && (
              <>
                <button
                  type="button"
                  style={compactButtonStyle(theme, theme.brand.blue)}
                  onClick={() => {
                    showBanner();
                    void startDownload();
                  }}
                >
                  Actualizar para v{updateInfo.version}
                </button>
                <button type="button" style={compactButtonStyle(theme, theme.brand.blue, true)} onClick={showBanner}>
                  Ver aviso no topo
                </button>
              </>
            )}
            {phase === "downloading" && <span style={{ fontSize: 11, color: theme.text.secondary }}>A descarregar… {progress ?? 0}%</span>}
            {phase === "ready" && (
              <button type="button" style={compactButtonStyle(theme, theme.brand.green, false, "#FFFFFF")} onClick={relaunchApp}>
                Reiniciar agora
              </button>
            )}
          </div>
        )}
        {canUseUpdater && isDevMode && <div style={{ marginTop: 8, fontSize: 10, color: theme.text.muted }}>{DEV_MODE_NOTE}</div>}
      </div>

      {deviceSession && (
        <>
          <SettingsSectionTitle title="Dispositivo" />
          <div style={{ ...card, display: "flex", flexDirection: "column", gap: 8 }}>
            <div style={line}>
              <span style={{ color: theme.text.muted }}>Empresa</span>
              <span style={{ color: theme.text.primary }}>{deviceSession.tenantName}</span>
            </div>
            <div style={line}>
              <span style={{ color: theme.text.muted }}>Ramal</span>
              <span style={{ fontFamily: "monospace", color: "var(--brand-blue-light)" }}>{deviceSession.extensionNumber}</span>
            </div>
            {deviceSession.userName && (
              <div style={line}>
                <span style={{ color: theme.text.muted }}>Usuário</span>
                <span style={{ color: theme.text.primary }}>{deviceSession.userName}</span>
              </div>
            )}
            <div style={line}>
              <span style={{ color: theme.text.muted }}>Modo actual</span>
              {pbxPhoneMode === "cc" ? (
                <span style={{ color: "#81C784", fontWeight: 500 }}>Contact Center</span>
              ) : (
                <span style={{ color: theme.text.primary, fontWeight: 400 }}>Ramal PBX</span>
              )}
            </div>
          </div>
          {onDeactivateDevice && (
            <button
              type="button"
              onClick={onDeactivateDevice}
              style={{
                width: "calc(100% - 28px)",
                margin: "0 14px 10px",
                padding: "10px 14px",
                background: "transparent",
                border: "1px solid rgba(239,83,80,0.35)",
                borderRadius: 10,
                fontSize: 13,
                color: "#EF5350",
                textAlign: "left",
                cursor: "pointer",
              }}
            >
              Desactivar este dispositivo
            </button>
          )}
        </>
      )}

      <SettingsSectionTitle title="Chamadas" />
      <SettingsRow label="Não perturbar (DND)" sub="Rejeita chamadas recebidas">
        {swtch("dnd", "Não perturbar (DND)")}
      </SettingsRow>
      <SettingsRow
        label="Auto-atendimento"
        sub={isCcMode ? "Chamadas directas. Filas CC continuam a auto-atender pelo INVITE da fila." : "Atende automaticamente ao receber"}
      >
        {swtch("autoAnswer", "Auto-atendimento")}
      </SettingsRow>
      <SettingsRow label="Desvio de chamada" sub="Encaminhar para número">
        {swtch("callForward", "Desvio de chamada")}
      </SettingsRow>
      {settings.callForward && <ForwardTargetField value={settings.callForwardTarget} onCommit={(text) => onUpdate("callForwardTarget", text)} />}
      <SettingsRow label="Call waiting" sub="Receber segunda chamada">
        {swtch("callWaiting", "Call waiting")}
      </SettingsRow>
      <SettingsRow label="Transferência atendida" sub="Falar antes de transferir">
        {swtch("attendedTransfer", "Transferência atendida")}
      </SettingsRow>

      <SettingsSectionTitle title="Áudio" />
      <SettingsRow label="Codec preferido" sub="Reinicia registro ao alterar">
        <select aria-label="Codec preferido" value={settings.codec} onChange={(e) => onUpdate("codec", e.target.value)} style={select}>
          <option value="opus">Opus (WebRTC)</option>
          <option value="ulaw">G.711 uLaw</option>
          <option value="alaw">G.711 aLaw</option>
        </select>
      </SettingsRow>
      <SettingsRow label="Tom de chamada">
        <select aria-label="Tom de chamada" value={settings.ringtone} onChange={(e) => onUpdate("ringtone", e.target.value)} style={select}>
          <option value="default">Padrão Quorvane</option>
          <option value="classic">Clássico</option>
          <option value="soft">Suave</option>
        </select>
      </SettingsRow>

      <SettingsSectionTitle title="Rede" />
      <SettingsRow label="Servidor STUN" sub="Para uso fora da rede local">
        <input
          aria-label="Servidor STUN"
          value={settings.stunServer || DEFAULT_STUN_SERVER}
          onChange={(e) => onUpdate("stunServer", e.target.value)}
          style={{
            width: 160,
            height: 30,
            background: theme.bg.surface,
            border: `1px solid ${theme.border.default}`,
            borderRadius: 8,
            padding: "0 8px",
            fontSize: 11,
            color: theme.text.secondary,
            fontFamily: "monospace",
            outline: "none",
            boxSizing: "border-box",
          }}
        />
      </SettingsRow>
      <div style={{ height: 20 }} />
    </div>
  );
}

export default SettingsScreen;
