// Theme record, its CSS custom properties and the saved choice.
import type { CSSProperties } from "react";

export type ThemeId = "default" | "azul-verde";

export type StyleRecord = CSSProperties;

export interface ThemeAuth {
  title: StyleRecord;
  version: StyleRecord;
  subtitle: StyleRecord;
  label: StyleRecord;
  input: StyleRecord & { background: string };
  inputFocusBorder: string;
  inputBlurBorder: string;
  checkboxCard: StyleRecord;
  checkboxTitle: StyleRecord;
  checkboxHint: StyleRecord;
  errorBox: StyleRecord;
  primaryButton: StyleRecord;
  primaryButtonDisabledOpacity: number;
  linkButton: StyleRecord;
  secondaryText: StyleRecord;
  iconMuted: string;
  accentColor: string;
  placeholderColor: string;
}

export type ThemeSelectorVar =
  | "--theme-selector-icon"
  | "--theme-selector-track-bg"
  | "--theme-selector-track-border"
  | "--theme-selector-option-active-bg"
  | "--theme-selector-option-active-fg"
  | "--theme-selector-option-inactive-fg";

export type ThemeSelectorVars = Partial<Record<ThemeSelectorVar, string | null>>;

export interface ThemeColors {
  bg: { app: string; titlebar: string; surface: string; hover: string; active: string; overlay: string };
  border: { default: string; subtle: string; focus: string; row: string };
  text: { primary: string; secondary: string; muted: string; faint: string; label: string; onPrimary: string };
  brand: { blue: string; blueMid: string; blueLight: string; green: string; greenLight: string };
  status: { online: string; busy: string; dnd: string; offline: string; ringing: string };
  action: { call: string; hangup: string; mute: string; hold: string };
  toggle: { trackOn: string; trackOff: string; thumbOn: string; thumbOff: string };
  auth: ThemeAuth;
  sectionTitle: StyleRecord;
}

export interface ThemeDefinition extends ThemeColors {
  selectorVars?: ThemeSelectorVars;
}

export interface AppTheme extends ThemeColors {
  id: ThemeId;
  cssVars: Record<string, string>;
}

export const themeOptions: ReadonlyArray<{ id: ThemeId; label: string }> = [
  { id: "default", label: "Padrão" },
  { id: "azul-verde", label: "Azul-Verde" },
];

export function themeCssVariables(def: ThemeColors, selectorVars?: ThemeSelectorVars | null): Record<string, string> {
  const pick = (name: ThemeSelectorVar, fallback: string) => selectorVars?.[name] ?? fallback;
  return {
    "--bg-app": def.bg.app,
    "--bg-titlebar": def.bg.titlebar,
    "--bg-surface": def.bg.surface,
    "--bg-hover": def.bg.hover,
    "--bg-active": def.bg.active,
    "--bg-overlay": def.bg.overlay,
    "--menu-overlay-bg": def.bg.titlebar,
    "--bg-input": def.auth.input.background,
    "--border": def.border.default,
    "--border-subtle": def.border.subtle,
    "--border-focus": def.border.focus,
    "--border-row": def.border.row,
    "--text-primary": def.text.primary,
    "--text-secondary": def.text.secondary,
    "--text-muted": def.text.muted,
    "--text-faint": def.text.faint,
    "--text-label": def.text.label,
    "--text-on-primary": def.text.onPrimary,
    "--brand-blue": def.brand.blue,
    "--brand-blue-mid": def.brand.blueMid,
    "--brand-blue-light": def.brand.blueLight,
    "--brand-green": def.brand.green,
    "--brand-green-light": def.brand.greenLight,
    "--status-online": def.status.online,
    "--status-busy": def.status.busy,
    "--status-dnd": def.status.dnd,
    "--status-offline": def.status.offline,
    "--status-ringing": def.status.ringing,
    "--action-call": def.action.call,
    "--action-hangup": def.action.hangup,
    "--action-mute": def.action.mute,
    "--action-hold": def.action.hold,
    "--toggle-track-on": def.toggle.trackOn,
    "--toggle-track-off": def.toggle.trackOff,
    "--toggle-thumb-on": def.toggle.thumbOn,
    "--toggle-thumb-off": def.toggle.thumbOff,
    "--auth-accent": def.auth.accentColor,
    "--auth-placeholder": def.auth.placeholderColor,
    "--auth-icon-muted": def.auth.iconMuted,
    "--theme-selector-icon": pick("--theme-selector-icon", def.auth.iconMuted),
    "--theme-selector-track-bg": pick("--theme-selector-track-bg", "rgba(255,255,255,0.05)"),
    "--theme-selector-track-border": pick("--theme-selector-track-border", def.border.default),
    "--theme-selector-option-active-bg": pick("--theme-selector-option-active-bg", def.brand.blue),
    "--theme-selector-option-active-fg": pick("--theme-selector-option-active-fg", "#FFFFFF"),
    "--theme-selector-option-inactive-fg": pick("--theme-selector-option-inactive-fg", def.text.faint),
  };
}

export function buildTheme(id: ThemeId, definition: ThemeDefinition): AppTheme {
  const { selectorVars, ...groups } = definition;
  return { id, ...groups, cssVars: themeCssVariables(groups, selectorVars) };
}

const STORAGE_KEY = "quorvane.selectedTheme";

export function isThemeId(value: unknown): value is ThemeId {
  return value === "default" || value === "azul-verde";
}

export function loadSelectedThemeId(): ThemeId {
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    return isThemeId(stored) ? stored : "default";
  } catch {
    return "default";
  }
}

// Errors propagate on purpose: the provider only switches after a successful save.
export function saveSelectedThemeId(id: ThemeId): void {
  localStorage.setItem(STORAGE_KEY, id);
}

export function applyThemeVariables(theme: AppTheme): void {
  const style = document.documentElement.style;
  for (const [name, value] of Object.entries(theme.cssVars)) style.setProperty(name, value);
}
