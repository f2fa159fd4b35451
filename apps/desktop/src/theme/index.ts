export {
  applyThemeVariables,
  buildTheme,
  isThemeId,
  loadSelectedThemeId,
  saveSelectedThemeId,
  themeCssVariables,
  themeOptions,
} from "./theme";
export type { AppTheme, StyleRecord, ThemeAuth, ThemeColors, ThemeDefinition, ThemeId, ThemeSelectorVar, ThemeSelectorVars } from "./theme";
export { azulVerdeThemeDefinition, defaultThemeDefinition, getTheme, themesById } from "./themes";
export { AppThemeProvider, useAppTheme } from "./AppThemeProvider";
export type { AppThemeContextValue } from "./AppThemeProvider";
export { ThemeSelector } from "./ThemeSelector";
