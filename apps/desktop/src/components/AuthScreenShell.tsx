import { useLayoutEffect, type CSSProperties, type FocusEvent, type InputHTMLAttributes, type ReactNode } from "react";
import { versionLabel } from "../lib/version";
import { ThemeSelector, useAppTheme, type AppTheme } from "../theme";
import { AppLogo } from "./AppLogo";

export const AUTH_PLACEHOLDER_STYLE_ID = "quorvane-auth-placeholder";

// One style element, rewritten in place, so exactly one placeholder rule exists and it names the current theme.
export function writeAuthPlaceholderRule(themeId: string, placeholderColor: string): void {
  let element = document.getElementById(AUTH_PLACEHOLDER_STYLE_ID);
  if (!element) {
    element = document.createElement("style");
    element.id = AUTH_PLACEHOLDER_STYLE_ID;
    document.head.appendChild(element);
  }
  element.textContent = `[data-app-theme="${themeId}"] .auth-input::placeholder { color: ${placeholderColor}; opacity: 1; }`;
}

export function AuthScreenShell({ children }: { children?: ReactNode }) {
  const { theme } = useAppTheme();
  const placeholderColor = theme.auth.placeholderColor;

  useLayoutEffect(() => {
    writeAuthPlaceholderRule(theme.id, placeholderColor);
  }, [theme.id, placeholderColor]);

  return (
    <div
      data-app-theme={theme.id}
      style={{
        position: "relative",
        display: "flex",
        flexDirection: "column",
        height: "100%",
        padding: "24px 22px",
        background: theme.bg.app,
      }}
    >
      <ThemeSelector />
      {children}
    </div>
  );
}

// Logo, name with version, and what this screen is for; the compact form leaves more room for a longer form.
export function AuthHeader({ subtitle, compact = false }: { subtitle: string; compact?: boolean }) {
  const a = useAppTheme().theme.auth;
  return (
    <div
      style={{
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        marginTop: compact ? 8 : 16,
        marginBottom: compact ? 20 : 24,
      }}
    >
      <AppLogo size={compact ? 56 : 64} />
      <div style={{ display: "flex", alignItems: "baseline", gap: 6, marginTop: 10 }}>
        <span style={a.title}>Quorvane</span>
        <span style={a.version}>{versionLabel()}</span>
      </div>
      <div style={compact ? { ...a.subtitle, fontSize: 12, marginTop: 6 } : a.subtitle}>{subtitle}</div>
    </div>
  );
}

// A caption over its control (the label wraps both, so the caption names the control), with an optional hint below.
export function AuthField({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  const a = useAppTheme().theme.auth;
  return (
    <label>
      <div style={a.label}>{label}</div>
      {children}
      {hint && <div style={{ ...a.secondaryText, marginTop: 6 }}>{hint}</div>}
    </label>
  );
}

// A text input in the screens' look: `style` adds to the theme's input style.
export function AuthInput({ type, style, ...rest }: InputHTMLAttributes<HTMLInputElement> & { style?: CSSProperties }) {
  const { theme } = useAppTheme();
  return <input className="auth-input" type={type} style={{ ...theme.auth.input, ...style }} {...rest} {...authInputFocusHandlers(theme)} />;
}

// The company field both sign-in screens open with: company names are kept lower case, without spaces at the ends.
export function AuthCompanyField({ value, onChange, placeholder }: { value: string; onChange: (company: string) => void; placeholder: string }) {
  return (
    <AuthField label="Empresa">
      <AuthInput
        style={{ fontFamily: "var(--font-mono)" }}
        placeholder={placeholder}
        autoComplete="organization"
        value={value}
        onChange={(e) => onChange(e.target.value.toLowerCase().trim())}
      />
    </AuthField>
  );
}

// The scrolling part of a sign-in form, between the header and what stays at the foot.
export function AuthFormBody({ children }: { children: ReactNode }) {
  return <div style={{ flex: 1, minHeight: 0, overflowY: "auto", display: "flex", flexDirection: "column", gap: 12 }}>{children}</div>;
}

// The "keep my details" box both sign-in screens offer; the hint says what is kept.
export function AuthSaveOption({ checked, onChange, hint }: { checked: boolean; onChange: (checked: boolean) => void; hint: string }) {
  const a = useAppTheme().theme.auth;
  return (
    <label style={a.checkboxCard}>
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} style={{ accentColor: a.accentColor, marginTop: 2 }} />
      <div>
        <div style={a.checkboxTitle}>Salvar dados de login</div>
        <div style={a.checkboxHint}>{hint}</div>
      </div>
    </label>
  );
}

// On a short window the form scrolls: bring a new error into view, where the user is looking.
function revealError(element: HTMLDivElement | null) {
  element?.scrollIntoView?.({ block: "nearest" });
}

export function AuthAlert({ message }: { message: string | null }) {
  const a = useAppTheme().theme.auth;
  if (!message) return null;
  return (
    <div role="alert" ref={revealError} style={a.errorBox}>
      {message}
    </div>
  );
}

type InputLike = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

export function authInputFocusHandlers(theme: AppTheme) {
  return {
    onFocus: (event: FocusEvent<InputLike>) => {
      event.currentTarget.style.borderColor = theme.auth.inputFocusBorder;
    },
    onBlur: (event: FocusEvent<InputLike>) => {
      event.currentTarget.style.borderColor = theme.auth.inputBlurBorder;
    },
  };
}

export function primaryButtonStyle(theme: AppTheme) {
  return { background: theme.brand.blue, color: theme.text.onPrimary };
}

export default AuthScreenShell;
