// The two colour themes, value for value.
import { buildTheme, type AppTheme, type ThemeAuth, type ThemeDefinition, type ThemeId, type StyleRecord } from "./theme";

interface AuthColours {
  title: string;
  version: string;
  subtitle: string;
  label: string;
  input: { background: string; border: string; color: string };
  inputFocusBorder: string;
  inputBlurBorder: string;
  checkboxCard: { background: string; border: string };
  checkboxTitle: string;
  checkboxHint: string;
  errorBox: { background: string; border: string; color: string };
  primaryButton: { background: string; fontWeight: number; color: string };
  primaryButtonDisabledOpacity: number;
  linkButton: string;
  secondaryText: string;
  iconMuted: string;
  accentColor: string;
  placeholderColor: string;
}

// Shapes both themes share; only the colours differ.
function authGroup(c: AuthColours): ThemeAuth {
  return {
    title: { fontSize: "16px", fontWeight: 500, color: c.title },
    version: { fontSize: "11px", fontFamily: "var(--font-mono)", fontWeight: 400, color: c.version },
    subtitle: { fontSize: "11px", marginTop: "2px", color: c.subtitle },
    label: { fontSize: "11px", textTransform: "uppercase", letterSpacing: ".06em", marginBottom: "6px", color: c.label },
    input: {
      width: "100%",
      height: "40px",
      borderRadius: "10px",
      padding: "0 14px",
      fontSize: "13px",
      outline: "none",
      boxSizing: "border-box",
      ...c.input,
    },
    inputFocusBorder: c.inputFocusBorder,
    inputBlurBorder: c.inputBlurBorder,
    checkboxCard: {
      display: "flex",
      alignItems: "flex-start",
      gap: "10px",
      cursor: "pointer",
      padding: "10px 12px",
      borderRadius: "10px",
      ...c.checkboxCard,
    },
    checkboxTitle: { fontSize: "12px", fontWeight: 500, color: c.checkboxTitle },
    checkboxHint: { fontSize: "11px", marginTop: "2px", color: c.checkboxHint },
    errorBox: { borderRadius: "10px", padding: "10px 14px", fontSize: "12px", ...c.errorBox },
    primaryButton: {
      width: "100%",
      height: "46px",
      border: "none",
      borderRadius: "12px",
      fontSize: "14px",
      transition: "opacity .15s",
      ...c.primaryButton,
    },
    primaryButtonDisabledOpacity: c.primaryButtonDisabledOpacity,
    linkButton: {
      border: "none",
      background: "transparent",
      fontSize: "12px",
      cursor: "pointer",
      textDecoration: "underline",
      color: c.linkButton,
    },
    secondaryText: { fontSize: "11px", color: c.secondaryText },
    iconMuted: c.iconMuted,
    accentColor: c.accentColor,
    placeholderColor: c.placeholderColor,
  };
}

function sectionTitle(color: string): StyleRecord {
  return {
    fontSize: "10px",
    textTransform: "uppercase",
    letterSpacing: ".08em",
    margin: "14px 0 8px",
    padding: "0 14px",
    color,
  };
}

export const defaultThemeDefinition: ThemeDefinition = {
  bg: {
    app: "#0A1628",
    titlebar: "#071020",
    surface: "rgba(255,255,255,0.04)",
    hover: "rgba(255,255,255,0.07)",
    active: "rgba(21,101,192,0.15)",
    overlay: "rgba(0,0,0,0.55)",
  },
  border: { default: "#1E3A5F", subtle: "#1A2E4A", focus: "#1565C0", row: "rgba(255,255,255,0.06)" },
  text: {
    primary: "#E3F2FD",
    secondary: "#90CAF9",
    muted: "#94A3B8",
    faint: "#8FA4B8",
    label: "#A8BFD4",
    onPrimary: "#FFFFFF",
  },
  brand: { blue: "#1565C0", blueMid: "#1976D2", blueLight: "#42A5F5", green: "#4CAF50", greenLight: "#66BB6A" },
  status: { online: "#4CAF50", busy: "#F44336", dnd: "#FF9800", offline: "#37474F", ringing: "#42A5F5" },
  action: { call: "#1565C0", hangup: "#C62828", mute: "#E53935", hold: "#F57F17" },
  toggle: { trackOn: "#1565C0", trackOff: "#1E3A5F", thumbOn: "#E3F2FD", thumbOff: "#94A3B8" },
  auth: authGroup({
    title: "#E3F2FD",
    version: "#94A3B8",
    subtitle: "#94A3B8",
    label: "#A8BFD4",
    input: { background: "rgba(255,255,255,0.04)", border: "0.5px solid #1E3A5F", color: "#E3F2FD" },
    inputFocusBorder: "#1565C0",
    inputBlurBorder: "#1E3A5F",
    checkboxCard: { background: "rgba(255,255,255,0.04)", border: "1px solid #1E3A5F" },
    checkboxTitle: "#90CAF9",
    checkboxHint: "#94A3B8",
    errorBox: { background: "rgba(198,40,40,0.12)", border: "1px solid rgba(198,40,40,0.3)", color: "#EF9A9A" },
    primaryButton: { background: "#1565C0", fontWeight: 500, color: "#fff" },
    primaryButtonDisabledOpacity: 0.4,
    linkButton: "#90CAF9",
    secondaryText: "#94A3B8",
    iconMuted: "#6B8299",
    accentColor: "#1565C0",
    placeholderColor: "#8FA4B8",
  }),
  sectionTitle: sectionTitle("#94A3B8"),
  selectorVars: {
    "--theme-selector-icon": "#6B8299",
    "--theme-selector-track-bg": "rgba(255,255,255,0.05)",
    "--theme-selector-track-border": "#1E3A5F",
    "--theme-selector-option-active-bg": "#1565C0",
    "--theme-selector-option-active-fg": "#FFFFFF",
    "--theme-selector-option-inactive-fg": "#8FA4B8",
  },
};

export const azulVerdeThemeDefinition: ThemeDefinition = {
  bg: {
    app: "linear-gradient(160deg, #1e3f8f 0%, #1a6b7a 55%, #0f8f5f 100%)",
    titlebar: "rgba(0,0,0,0.25)",
    surface: "rgba(0,0,0,0.18)",
    hover: "rgba(0,0,0,0.28)",
    active: "rgba(255,255,255,0.12)",
    overlay: "rgba(0,0,0,0.45)",
  },
  border: {
    default: "rgba(255,255,255,0.28)",
    subtle: "rgba(255,255,255,0.18)",
    focus: "rgba(255,255,255,0.55)",
    row: "rgba(255,255,255,0.12)",
  },
  text: {
    primary: "#FFFFFF",
    secondary: "rgba(255,255,255,0.9)",
    muted: "rgba(255,255,255,0.75)",
    faint: "rgba(255,255,255,0.65)",
    label: "rgba(255,255,255,0.85)",
    onPrimary: "#175C4F",
  },
  brand: {
    blue: "#FFFFFF",
    blueMid: "rgba(255,255,255,0.9)",
    blueLight: "rgba(255,255,255,0.85)",
    green: "#0f8f5f",
    greenLight: "#4CAF88",
  },
  status: { online: "#4CAF88", busy: "#FF6B6B", dnd: "#FFB74D", offline: "rgba(255,255,255,0.35)", ringing: "#FFFFFF" },
  action: { call: "#FFFFFF", hangup: "#FF6B6B", mute: "#FF8A80", hold: "#FFB74D" },
  toggle: { trackOn: "#FFFFFF", trackOff: "rgba(0,0,0,0.3)", thumbOn: "#175C4F", thumbOff: "rgba(255,255,255,0.65)" },
  auth: authGroup({
    title: "#FFFFFF",
    version: "rgba(255,255,255,0.65)",
    subtitle: "rgba(255,255,255,0.75)",
    label: "rgba(255,255,255,0.85)",
    input: { background: "rgba(0,0,0,0.2)", border: "0.5px solid rgba(255,255,255,0.28)", color: "#FFFFFF" },
    inputFocusBorder: "rgba(255,255,255,0.55)",
    inputBlurBorder: "rgba(255,255,255,0.28)",
    checkboxCard: { background: "rgba(0,0,0,0.18)", border: "1px solid rgba(255,255,255,0.22)" },
    checkboxTitle: "#FFFFFF",
    checkboxHint: "rgba(255,255,255,0.7)",
    errorBox: { background: "rgba(0,0,0,0.25)", border: "1px solid rgba(255,180,180,0.45)", color: "#FFCDD2" },
    primaryButton: { background: "#FFFFFF", fontWeight: 600, color: "#175C4F" },
    primaryButtonDisabledOpacity: 0.45,
    linkButton: "rgba(255,255,255,0.9)",
    secondaryText: "rgba(255,255,255,0.75)",
    iconMuted: "rgba(255,255,255,0.65)",
    accentColor: "#FFFFFF",
    placeholderColor: "rgba(255,255,255,0.55)",
  }),
  sectionTitle: sectionTitle("rgba(255,255,255,0.75)"),
  selectorVars: {
    "--theme-selector-icon": "rgba(255,255,255,0.75)",
    "--theme-selector-track-bg": "rgba(0,0,0,0.22)",
    "--theme-selector-track-border": "rgba(255,255,255,0.18)",
    "--theme-selector-option-active-bg": "rgba(255,255,255,0.92)",
    "--theme-selector-option-active-fg": "#175C4F",
    "--theme-selector-option-inactive-fg": "rgba(255,255,255,0.8)",
  },
};

export const themesById: Readonly<Record<ThemeId, AppTheme>> = {
  default: buildTheme("default", defaultThemeDefinition),
  "azul-verde": buildTheme("azul-verde", azulVerdeThemeDefinition),
};

export function getTheme(id: ThemeId): AppTheme {
  return themesById[id];
}
