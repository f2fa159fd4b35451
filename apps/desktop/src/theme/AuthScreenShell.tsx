import { useLayoutEffect, type FocusEvent, type ReactNode } from "react";
import type { AppTheme } from "./theme";
import { useAppTheme } from "./AppThemeProvider";
import { ThemeSelector } from "./ThemeSelector";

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
