import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppThemeProvider, useAppTheme } from "./AppThemeProvider";
import { themeCssVariables } from "./theme";
import { azulVerdeThemeDefinition, defaultThemeDefinition, getTheme } from "./themes";
import { ThemeSelector } from "./ThemeSelector";

const KEY = "quorvane.selectedTheme";

function rootVars(): Record<string, string> {
  const style = document.documentElement.style;
  const out: Record<string, string> = {};
  for (let i = 0; i < style.length; i++) {
    const name = style.item(i);
    if (name.startsWith("--")) out[name] = style.getPropertyValue(name);
  }
  return out;
}

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("style");
  vi.restoreAllMocks();
});

describe("theme variables", () => {
  it("derives the 45 properties in their fixed order", () => {
    const names = Object.keys(getTheme("default").cssVars);
    expect(names).toHaveLength(45);
    expect([names[0], names[6], names[7], names[38], names[39], names[44]]).toEqual([
      "--bg-app",
      "--menu-overlay-bg",
      "--bg-input",
      "--auth-icon-muted",
      "--theme-selector-icon",
      "--theme-selector-option-inactive-fg",
    ]);
  });

  it.each([
    ["no overrides", undefined, "rgba(255,255,255,0.05)", defaultThemeDefinition.auth.iconMuted],
    ["a null entry", { "--theme-selector-track-bg": null }, "rgba(255,255,255,0.05)", defaultThemeDefinition.auth.iconMuted],
    ["one override", { "--theme-selector-icon": "#123456" }, "rgba(255,255,255,0.05)", "#123456"],
  ])("selector properties with %s fall back per entry", (_name, overrides, trackBg, icon) => {
    const { selectorVars: _ignored, ...groups } = defaultThemeDefinition;
    const vars = themeCssVariables(groups, overrides);
    expect(vars["--theme-selector-track-bg"]).toBe(trackBg);
    expect(vars["--theme-selector-icon"]).toBe(icon);
    expect(vars["--theme-selector-option-active-fg"]).toBe("#FFFFFF");
  });

  it("maps the record's members onto the properties", () => {
    const vars = getTheme("azul-verde").cssVars;
    expect(vars).toMatchObject({
      "--bg-app": azulVerdeThemeDefinition.bg.app,
      "--menu-overlay-bg": "rgba(0,0,0,0.25)",
      "--bg-input": "rgba(0,0,0,0.2)",
      "--text-on-primary": "#175C4F",
      "--theme-selector-option-active-bg": "rgba(255,255,255,0.92)",
    });
  });
});

describe("AppThemeProvider", () => {
  it("starts in the saved theme and puts its 45 properties on the root", () => {
    localStorage.setItem(KEY, "azul-verde");
    const { result } = renderHook(() => useAppTheme(), { wrapper: AppThemeProvider });
    expect(result.current.themeId).toBe("azul-verde");
    expect(rootVars()).toEqual(getTheme("azul-verde").cssVars);
  });

  it.each([
    ["nothing saved", null],
    ["different case", "Azul-Verde"],
    ["unknown text", "dark"],
  ])("falls back to default with %s, writing nothing", (_name, stored) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const { result } = renderHook(() => useAppTheme(), { wrapper: AppThemeProvider });
    expect(result.current.theme).toBe(getTheme("default"));
    expect(rootVars()["--text-muted"]).toBe("#94A3B8");
    expect(localStorage.getItem(KEY)).toBe(stored);
  });

  it("falls back to default when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const { result } = renderHook(() => useAppTheme(), { wrapper: AppThemeProvider });
    expect(result.current.themeId).toBe("default");
  });

  it("switching from the selector saves and restyles at once", () => {
    render(
      <AppThemeProvider>
        <ThemeSelector compact />
      </AppThemeProvider>,
    );
    const [padrao, azulVerde] = screen.getAllByRole("button");
    expect(padrao.textContent).toBe("Padrão");
    expect(padrao.getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(azulVerde);
    expect(localStorage.getItem(KEY)).toBe("azul-verde");
    expect(azulVerde.getAttribute("aria-pressed")).toBe("true");
    expect(padrao.getAttribute("aria-pressed")).toBe("false");
    expect(rootVars()).toEqual(getTheme("azul-verde").cssVars);
  });

  it("keeps the theme when the choice cannot be saved", () => {
    const { result } = renderHook(() => useAppTheme(), { wrapper: AppThemeProvider });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(() => act(() => result.current.setThemeId("azul-verde"))).toThrow("QuotaExceededError");
    expect(result.current.themeId).toBe("default");
  });

  it("refuses use outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const quiet = (e: ErrorEvent) => e.preventDefault();
    window.addEventListener("error", quiet);
    expect(() => renderHook(() => useAppTheme())).toThrow("useAppTheme must be used within AppThemeProvider");
    window.removeEventListener("error", quiet);
  });
});
