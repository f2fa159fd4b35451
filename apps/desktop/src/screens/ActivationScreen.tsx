import { ArrowRight, Loader2 } from "lucide-react";
import { useEffect, useState, type CSSProperties } from "react";
import {
  clearSavedActivation,
  deviceApi,
  formatActivationCode,
  hasSavedActivation,
  loadSavedActivation,
  storeSavedActivation,
  type ActivationResult,
} from "../session/deviceSession";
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

export interface ActivationScreenProps {
  // May fail (the device record could not be kept): the screen then shows why. The answer goes
  // to the handler given when the request was sent, which drops it once the screen was left.
  onActivated: (result: ActivationResult) => void | Promise<void>;
  onBack: () => void;
  // A notice from the phone itself, such as a revoked device, shown until the next attempt.
  notice?: string | null;
  // Unlocks the page's audio output on this click, for the session's first sound.
  unlockAudio?: () => void;
}

export function ActivationScreen({ onActivated, onBack, notice = null, unlockAudio }: ActivationScreenProps) {
  const { theme } = useAppTheme();
  const a = theme.auth;
  const [tenant, setTenant] = useState("");
  const [code, setCode] = useState("");
  const [save, setSave] = useState(hasSavedActivation);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const saved = loadSavedActivation();
    if (saved) {
      setTenant(saved.tenant);
      setCode(saved.activationCode);
      setSave(true);
    }
  }, []);

  const enabled = tenant.trim().length >= 2 && code.length === 8 && !busy;

  async function activate() {
    const company = tenant.trim().toLowerCase();
    if (!tenant.trim() || code.length < 8 || busy) return;
    const accept = onActivated;
    unlockAudio?.();
    setBusy(true);
    setError(null);
    try {
      const result = await deviceApi.activate(code, company);
      if (save) storeSavedActivation(company, code);
      else clearSavedActivation();
      await accept(result);
    } catch (err) {
      setError(errorText(err, "Erro ao ativar dispositivo"));
    } finally {
      setBusy(false);
    }
  }

  const shown = error ?? notice;
  const buttonStyle: CSSProperties = {
    ...a.primaryButton,
    marginTop: 8,
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    gap: 8,
    opacity: enabled ? 1 : a.primaryButtonDisabledOpacity,
    cursor: enabled ? "pointer" : "not-allowed",
  };

  return (
    <AuthScreenShell>
      <AuthHeader subtitle="Ativação do ramal" compact />
      <AuthFormBody>
        <AuthCompanyField value={tenant} onChange={setTenant} placeholder="nome-da-empresa" />
        <AuthField label="Código de ativação" hint="Código fornecido pelo administrador do sistema">
          <AuthInput
            style={{ fontFamily: "var(--font-mono)", letterSpacing: "0.25em", textAlign: "center", textTransform: "uppercase" }}
            placeholder="XXX-XXXX"
            maxLength={8}
            value={code}
            onChange={(e) => setCode(formatActivationCode(e.target.value))}
          />
        </AuthField>
        <AuthSaveOption checked={save} onChange={setSave} hint="Empresa e código de ativação neste computador" />
        <AuthAlert message={shown} />
        <button type="button" style={buttonStyle} disabled={!enabled} onClick={() => void activate()}>
          {busy ? <Loader2 size={16} className="animate-spin" /> : <ArrowRight size={16} />}
          {busy ? "Ativando..." : "Ativar Quorvane"}
        </button>
      </AuthFormBody>
      <div style={{ marginTop: 16, display: "flex", flexDirection: "column", alignItems: "center", gap: 6, textAlign: "center" }}>
        <button type="button" style={a.linkButton} onClick={onBack}>
          Login Contact Center
        </button>
        <span style={a.secondaryText}>Já tem código de agente? Entre no modo Contact Center.</span>
      </div>
    </AuthScreenShell>
  );
}

export default ActivationScreen;
