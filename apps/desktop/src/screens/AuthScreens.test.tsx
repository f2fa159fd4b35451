import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SAVED_LOGIN_KEY, savedPasswordCredential } from "../session/agentSession";
import { SAVED_ACTIVATION_KEY } from "../session/deviceSession";
import { installMemoryShell, jsonResponse, removeShell, type MemoryShell } from "../../test/fakeShell";
import { AppThemeProvider } from "../theme/AppThemeProvider";
import { ActivationScreen } from "./ActivationScreen";
import { LoginScreen } from "./LoginScreen";
import { WaitingForExtensionScreen } from "./WaitingForExtensionScreen";

const wrap = (node: ReactElement) => render(<AppThemeProvider>{node}</AppThemeProvider>);
const input = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});
beforeEach(() => {
  localStorage.clear();
  // The audio unlock reports the missing AudioContext of the test DOM.
  for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

describe("ActivationScreen", () => {
  it("enables the button for a company of two letters and a whole code", () => {
    wrap(<ActivationScreen onActivated={vi.fn()} onBack={vi.fn()} />);
    fireEvent.change(input("XXX-XXXX"), { target: { value: "abc123" } });
    fireEvent.change(input("nome-da-empresa"), { target: { value: "D" } });
    expect(input("XXX-XXXX").value).toBe("ABC-123");
    expect(button("Ativar Quorvane").disabled).toBe(true);
    fireEvent.change(input("XXX-XXXX"), { target: { value: "abc1234" } });
    expect(button("Ativar Quorvane").disabled).toBe(true);
    fireEvent.change(input("nome-da-empresa"), { target: { value: " Demo " } });
    expect(input("nome-da-empresa").value).toBe("demo");
    expect(button("Ativar Quorvane").disabled).toBe(false);
  });

  it("an unticked box removes an earlier saved activation; a failed hand-over is shown", async () => {
    localStorage.setItem(SAVED_ACTIVATION_KEY, JSON.stringify({ tenant: "demo", activationCode: "DEM-1001", saveEnabled: true }));
    vi.stubGlobal("fetch", vi.fn(async () => jsonResponse(200, { deviceToken: "d", sipProvisionToken: "s" })));
    const onActivated = vi.fn(async () => {
      throw new Error("não foi possível guardá-la neste computador");
    });
    wrap(<ActivationScreen onActivated={onActivated} onBack={vi.fn()} />);
    expect(input("XXX-XXXX").value).toBe("DEM-1001");
    fireEvent.click(screen.getByRole("checkbox"));
    await act(async () => fireEvent.click(button("Ativar Quorvane")));
    expect(onActivated).toHaveBeenCalled();
    expect(localStorage.getItem(SAVED_ACTIVATION_KEY)).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("não foi possível guardá-la neste computador");
  });

  it("shows a notice from the phone until there is an error of its own", () => {
    wrap(<ActivationScreen onActivated={vi.fn()} onBack={vi.fn()} notice="Dispositivo revogado. Reative com o novo código." />);
    expect(screen.getByRole("alert").textContent).toBe("Dispositivo revogado. Reative com o novo código.");
  });
});

describe("LoginScreen", () => {
  let shell: MemoryShell;
  beforeEach(() => {
    shell = installMemoryShell();
  });
  afterEach(removeShell);

  async function fillAndSubmit(onLoginCC: (t: string, a: string, p: string) => Promise<boolean>, tick: boolean) {
    wrap(<LoginScreen onLoginCC={onLoginCC} loading={false} error={null} />);
    fireEvent.change(input("ex: minha-empresa"), { target: { value: "demo" } });
    fireEvent.change(input("ex: 9001"), { target: { value: "9001" } });
    fireEvent.change(input("••••••••"), { target: { value: "demo123" } });
    if (tick) fireEvent.click(screen.getByRole("checkbox"));
    await act(async () => fireEvent.click(button("Entrar")));
  }

  it.each([
    ["ticked, refused", true, false],
    ["ticked, accepted", true, true],
  ])("%s: the form and the password are saved before the PBX answers", async (_label, tick, accepted) => {
    let seenAtLogin: { form: string | null; password: string | undefined } | null = null;
    await fillAndSubmit(async () => {
      seenAtLogin = { form: localStorage.getItem(SAVED_LOGIN_KEY), password: shell.secrets.get(savedPasswordCredential("demo", "9001")) };
      return accepted;
    }, tick);
    expect(seenAtLogin).not.toBeNull();
    expect(JSON.parse(seenAtLogin!.form ?? "null")).toEqual({ mode: "cc", tenant: "demo", identifier: "9001", saveEnabled: true });
    expect(seenAtLogin!.password).toBe("demo123");
    expect(localStorage.getItem(SAVED_LOGIN_KEY)).not.toContain("demo123");
    expect(shell.secrets.get(savedPasswordCredential("demo", "9001"))).toBe("demo123");
  });

  it.each([false, true])("unticked (PBX accepts: %s): an earlier saved login is removed", async (accepted) => {
    localStorage.setItem(SAVED_LOGIN_KEY, JSON.stringify({ mode: "cc", tenant: "demo", identifier: "9001", saveEnabled: true }));
    shell.secrets.set(savedPasswordCredential("demo", "9001"), "velha");
    // The saved form ticks the box; a click unticks it.
    await fillAndSubmit(async () => accepted, true);
    expect(localStorage.getItem(SAVED_LOGIN_KEY)).toBeNull();
    expect(shell.secrets.size).toBe(0);
  });

  it("a second submit while one runs is not sent", async () => {
    let finish!: (v: boolean) => void;
    const onLoginCC = vi.fn(() => new Promise<boolean>((r) => (finish = r)));
    wrap(<LoginScreen onLoginCC={onLoginCC} loading={false} error={null} />);
    fireEvent.change(input("ex: minha-empresa"), { target: { value: "demo" } });
    fireEvent.change(input("ex: 9001"), { target: { value: "9001" } });
    fireEvent.change(input("••••••••"), { target: { value: "x" } });
    await act(async () => {
      fireEvent.click(button("Entrar"));
      fireEvent.keyDown(input("••••••••"), { key: "Enter" });
    });
    expect(onLoginCC).toHaveBeenCalledTimes(1);
    await act(async () => finish(false));
  });
});

describe("WaitingForExtensionScreen", () => {
  it("counts down from 30 and retries at the end, then starts again", () => {
    vi.useFakeTimers();
    const onRetry = vi.fn();
    wrap(<WaitingForExtensionScreen agentName="Davi" error={null} onRetry={onRetry} onLogout={vi.fn()} />);
    expect(screen.getByText("Verificando novamente em 30s...")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText("Verificando novamente em 29s...")).toBeTruthy();
    fireEvent.click(button("Verificar agora"));
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Verificando novamente em 29s...")).toBeTruthy();
    act(() => vi.advanceTimersByTime(29_000));
    expect(onRetry).toHaveBeenCalledTimes(2);
    expect(screen.getByText("Verificando novamente em 30s...")).toBeTruthy();
  });
});
