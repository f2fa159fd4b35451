import { Eye, EyeOff } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { clearSavedLogin, loadSavedLogin, readSavedLoginFlag, storeSavedLogin } from "../session/agentSession";
import { errorText } from "../lib/errorText";
import { useAppTheme } from "../theme/AppThemeProvider";
import {
  AuthAlert,
  AuthCompanyField,
  AuthField,
  AuthFormBody,
  AuthHeader,
  AuthInput,
  AuthSaveOption,
  AuthScreenShell,
} from "../components/AuthScreenShell";

export interface LoginScreenProps {
  // Resolves true when the PBX accepted the credentials.
  onLoginCC: (tenant: string, agentCode: string, password: string) => Promise<boolean>;
  loading: boolean;
  error: string | null;
  onShowActivation?: () => void;
  // Unlocks the page's audio output on this click, for the session's first sound.
  unlockAudio?: () => void;
}

export function LoginScreen({ onLoginCC, loading, error, onShowActivation, unlockAudio }: LoginScreenProps) {
  const { theme } = useAppTheme();
  const a = theme.auth;
  const [tenant, setTenant] = useState("");
  const [agentCode, setAgentCode] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [save, setSave] = useState(readSavedLoginFlag);
  const [saveError, setSaveError] = useState<string | null>(null);
  const submitting = useRef(false);

  useEffect(() => {
    let live = true;
    void loadSavedLogin().then((saved) => {
      if (!live || !saved || saved.mode !== "cc") return;
      setTenant(saved.tenant);
      setAgentCode(saved.identifier);
      if (saved.password) setPassword(saved.password);
      setSave(true);
    });
    return () => {
      live = false;
    };
  }, []);

  const complete = tenant !== "" && agentCode !== "" && password !== "";
  const enabled = complete && !loading;

  async function submit() {
    if (!complete || submitting.current) return;
    submitting.current = true;
    unlockAudio?.();
    setSaveError(null);
    try {
      // Written before the PBX answers, so a failed sign-in keeps what was typed for the next try.
      if (save) {
        await storeSavedLogin("cc", tenant, agentCode, password).catch((err: unknown) => {
          setSaveError(`Dados de login não guardados: ${errorText(err)}`);
        });
      } else {
        await clearSavedLogin();
      }
      await onLoginCC(tenant, agentCode, password);
    } finally {
      submitting.current = false;
    }
  }

  const shown = error ?? saveError;
  const buttonStyle: CSSProperties = {
    ...a.primaryButton,
    marginTop: 20,
    opacity: enabled ? 1 : a.primaryButtonDisabledOpacity,
    cursor: enabled ? "pointer" : "not-allowed",
  };

  return (
    <AuthScreenShell>
      <AuthHeader subtitle="Softphone Tramondi" />
      <AuthFormBody>
        <AuthCompanyField value={tenant} onChange={setTenant} placeholder="ex: minha-empresa" />
        <AuthField label="Código do agente">
          <AuthInput
            style={{ fontFamily: "var(--font-mono)" }}
            placeholder="ex: 9001"
            autoComplete="off"
            value={agentCode}
            onChange={(e) => setAgentCode(e.target.value)}
          />
        </AuthField>
        <AuthField label="Senha CC">
          <div style={{ position: "relative" }}>
            <AuthInput
              type={showPassword ? "text" : "password"}
              style={{ paddingRight: 40 }}
              placeholder="••••••••"
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void submit();
              }}
            />
            <button
              type="button"
              tabIndex={-1}
              aria-label={showPassword ? "Esconder senha" : "Mostrar senha"}
              onClick={() => setShowPassword((v) => !v)}
              style={{
                position: "absolute",
                right: 12,
                top: "50%",
                transform: "translateY(-50%)",
                border: "none",
                background: "transparent",
                padding: 0,
                display: "flex",
                cursor: "pointer",
              }}
            >
              {showPassword ? <EyeOff size={14} color={a.iconMuted} /> : <Eye size={14} color={a.iconMuted} />}
            </button>
          </div>
        </AuthField>
        <AuthSaveOption checked={save} onChange={setSave} hint="Empresa, utilizador e senha neste computador" />
        <AuthAlert message={shown} />
      </AuthFormBody>
      <button type="button" style={buttonStyle} disabled={!enabled} onClick={() => void submit()}>
        {loading ? "Conectando..." : "Entrar"}
      </button>
      {onShowActivation && (
        <div style={{ marginTop: 16, display: "flex", flexDirection: "column", alignItems: "center", gap: 6, textAlign: "center" }}>
          <span style={a.secondaryText}>Precisa activar um ramal?</span>
          <button type="button" style={a.linkButton} onClick={onShowActivation}>
            ← Activar com código de ramal
          </button>
        </div>
      )}
    </AuthScreenShell>
  );
}

export default LoginScreen;
