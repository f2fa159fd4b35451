import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AppThemeProvider, getTheme, useAppTheme } from "../theme";
import {
  AUTH_PLACEHOLDER_STYLE_ID,
  AuthAlert,
  AuthField,
  AuthInput,
  AuthScreenShell,
  authInputFocusHandlers,
  primaryButtonStyle,
} from "./AuthScreenShell";

function css(color: string): string {
  const probe = document.createElement("div");
  probe.style.color = color;
  return probe.style.color;
}

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.getElementById(AUTH_PLACEHOLDER_STYLE_ID)?.remove();
});

const rules = () => document.head.querySelectorAll(`#${AUTH_PLACEHOLDER_STYLE_ID}`);
const ruleFor = (id: "default" | "azul-verde") =>
  `[data-app-theme="${id}"] .auth-input::placeholder { color: ${getTheme(id).auth.placeholderColor}; opacity: 1; }`;

function Field() {
  const { theme } = useAppTheme();
  return <input className="auth-input" placeholder="Código" {...authInputFocusHandlers(theme)} />;
}

describe("AuthScreenShell", () => {
  it("frames the content with the theme marker, the selector first, and one placeholder rule", () => {
    const { container } = render(
      <AppThemeProvider>
        <AuthScreenShell>
          <p>conteúdo</p>
        </AuthScreenShell>
      </AppThemeProvider>,
    );
    const frame = container.firstElementChild as HTMLElement;
    expect(frame.getAttribute("data-app-theme")).toBe("default");
    expect(frame.firstElementChild!.getAttribute("aria-label")).toBe("Tema visual");
    expect(frame.lastElementChild!.textContent).toBe("conteúdo");
    expect([frame.style.position, frame.style.display, frame.style.flexDirection, frame.style.padding]).toEqual([
      "relative",
      "flex",
      "column",
      "24px 22px",
    ]);
    expect(rules()).toHaveLength(1);
    expect(rules()[0].textContent).toBe(ruleFor("default"));
  });

  it("rewrites the same rule when the theme changes and across screens", () => {
    const { unmount } = render(
      <AppThemeProvider>
        <AuthScreenShell />
      </AppThemeProvider>,
    );
    fireEvent.click(screen.getByText("Azul-Verde"));
    expect(rules()).toHaveLength(1);
    expect(rules()[0].textContent).toBe(ruleFor("azul-verde"));
    unmount();
    render(
      <AppThemeProvider>
        <AuthScreenShell />
      </AppThemeProvider>,
    );
    expect(rules()).toHaveLength(1);
    expect(document.querySelector("[data-app-theme]")!.getAttribute("data-app-theme")).toBe("azul-verde");
  });

  it("paints the focus border and restores the blur border", () => {
    render(
      <AppThemeProvider>
        <AuthScreenShell>
          <Field />
        </AuthScreenShell>
      </AppThemeProvider>,
    );
    const input = screen.getByPlaceholderText("Código");
    const { auth } = getTheme("default");
    fireEvent.focus(input);
    expect(input.style.borderColor).toBe(css(auth.inputFocusBorder));
    fireEvent.blur(input);
    expect(input.style.borderColor).toBe(css(auth.inputBlurBorder));
  });

  it("a field labels its input, which keeps the theme's look and focus border; the hint follows", () => {
    render(
      <AppThemeProvider>
        <AuthField label="Empresa" hint="Como o administrador a escreveu">
          <AuthInput style={{ fontFamily: "monospace" }} placeholder="empresa" />
        </AuthField>
        <AuthAlert message={null} />
      </AppThemeProvider>,
    );
    const input = screen.getByLabelText(/^Empresa/) as HTMLInputElement;
    const { auth } = getTheme("default");
    expect(input.className).toBe("auth-input");
    expect(input.style.fontFamily).toBe("monospace");
    expect(input.style.borderRadius).toBe(auth.input.borderRadius);
    fireEvent.focus(input);
    expect(input.style.borderColor).toBe(css(auth.inputFocusBorder));
    expect(input.closest("label")!.lastElementChild!.textContent).toBe("Como o administrador a escreveu");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each(["default", "azul-verde"] as const)("primaryButtonStyle of %s", (id) => {
    const theme = getTheme(id);
    expect(primaryButtonStyle(theme)).toEqual({ background: theme.brand.blue, color: theme.text.onPrimary });
  });
});
