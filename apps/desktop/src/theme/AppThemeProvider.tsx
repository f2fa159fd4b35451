import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { applyThemeVariables, loadSelectedThemeId, saveSelectedThemeId, type AppTheme, type ThemeId } from "./theme";
import { getTheme } from "./themes";

export interface AppThemeContextValue {
  themeId: ThemeId;
  theme: AppTheme;
  setThemeId: (id: ThemeId) => void;
}

const AppThemeContext = createContext<AppThemeContextValue | null>(null);

export function AppThemeProvider({ children }: { children?: ReactNode }) {
  const [themeId, setCurrent] = useState<ThemeId>(() => loadSelectedThemeId());
  const theme = useMemo(() => getTheme(themeId), [themeId]);

  const setThemeId = useCallback((id: ThemeId) => {
    saveSelectedThemeId(id);
    setCurrent(id);
  }, []);

  // Before paint, so a saved theme never flashes the sheet's defaults.
  useLayoutEffect(() => {
    applyThemeVariables(theme);
  }, [theme]);

  const value = useMemo(() => ({ themeId, theme, setThemeId }), [themeId, theme, setThemeId]);
  return <AppThemeContext.Provider value={value}>{children}</AppThemeContext.Provider>;
}

export function useAppTheme(): AppThemeContextValue {
  const value = useContext(AppThemeContext);
  if (!value) throw new Error("useAppTheme must be used within AppThemeProvider");
  return value;
}
