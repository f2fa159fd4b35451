import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ForwardModal } from "../components/ForwardModal";
import { QuickBar } from "../components/QuickBar";
import { createUpdaterStore, QuorvaneUpdaterProvider, type QuorvaneUpdaterStore, type UpdaterBridge } from "../context/QuorvaneUpdaterProvider";
import type { DeviceSession } from "../session/deviceSession";
import { defaultSettings, type SoftphoneSettings } from "../softphone/settings";
import { AppThemeProvider } from "../theme";
import { DEV_MODE_NOTE, FORWARD_TARGET_COMMIT_MS, SettingsScreen, SettingsSwitch, type SettingsScreenProps } from "./SettingsScreen";

const bridge: UpdaterBridge = {
  inShell: () => true,
  appVersion: async () => "1.0.95",
  manifestUrl: async () => "https://updates.example/quorvane/ombrisel.json",
  check: async () => null,
  restart: async () => undefined,
  fetchText: async () => ({ status: 200, text: '{"version":"1.0.95"}' }),
};

// The updater store as the composition root builds it, started once.
const stores: QuorvaneUpdaterStore[] = [];
function updaterStore(): QuorvaneUpdaterStore {
  const store = createUpdaterStore(bridge);
  stores.push(store);
  store.start();
  return store;
}

const device: DeviceSession = {
  deviceToken: "t",
  extensionId: 1,
  extensionNumber: "2001",
  extensionName: "Recepção",
  tenantId: 1,
  tenantSlug: "acme",
  tenantName: "Acme Lda",
  userId: 1,
  userName: "",
  pinEnabled: false,
  pinHash: null,
  biometricEnabled: false,
  activatedAt: "",
  lastLoginAt: "",
} as DeviceSession;

// The screen with its record kept as the application component keeps it.
function renderScreen(props: Partial<SettingsScreenProps> = {}, start: Partial<SoftphoneSettings> = {}) {
  const onUpdate = vi.fn();
  function Host() {
    const [settings, setSettings] = useState<SoftphoneSettings>({ ...defaultSettings, ...start });
    return (
      <SettingsScreen
        extensionNumber="1001"
        {...props}
        settings={settings}
        onUpdate={(key, value) => {
          onUpdate(key, value);
          setSettings((s) => ({ ...s, [key]: key === "callForwardTarget" ? String(value).trim() : value }));
        }}
      />
    );
  }
  render(
    <AppThemeProvider>
      <QuorvaneUpdaterProvider store={updaterStore()}>
        <Host />
      </QuorvaneUpdaterProvider>
    </AppThemeProvider>,
  );
  return onUpdate;
}

afterEach(() => {
  for (const store of stores.splice(0)) store.stop();
  cleanup();
  vi.useRealTimers();
  vi.unstubAllEnvs();
});

describe("SettingsScreen", () => {
  it("shows every section and reports each switch and choice", async () => {
    const onUpdate = renderScreen({ extensionNumber: "" });
    screen.getByText("—");
    await screen.findByText("Versão instalada v1.0.95");
    for (const title of ["Informações", "Chamadas", "Áudio", "Rede"]) screen.getByText(title);
    expect(screen.queryByText("Dispositivo")).toBeNull();
    screen.getByText("Atende automaticamente ao receber");
    for (const [label, key, value] of [
      ["Não perturbar (DND)", "dnd", true],
      ["Auto-atendimento", "autoAnswer", true],
      ["Call waiting", "callWaiting", false],
      ["Transferência atendida", "attendedTransfer", false],
    ] as const) {
      fireEvent.click(screen.getByRole("switch", { name: label }));
      expect(onUpdate).toHaveBeenLastCalledWith(key, value);
    }
    fireEvent.change(screen.getByLabelText("Codec preferido"), { target: { value: "alaw" } });
    expect(onUpdate).toHaveBeenLastCalledWith("codec", "alaw");
    fireEvent.change(screen.getByLabelText("Tom de chamada"), { target: { value: "soft" } });
    expect(onUpdate).toHaveBeenLastCalledWith("ringtone", "soft");
    expect((screen.getByLabelText("Servidor STUN") as HTMLInputElement).value).toMatch(/^stun:/);
  });

  it("shows the device card and its deactivation only for an enrolled device", () => {
    const onDeactivate = vi.fn();
    renderScreen({ deviceSession: device, pbxPhoneMode: "cc", isCcMode: true, onDeactivateDevice: onDeactivate });
    screen.getByText("Dispositivo");
    screen.getByText("Acme Lda");
    screen.getByText("Contact Center");
    expect(screen.queryByText("Usuário")).toBeNull();
    screen.getByText("Chamadas directas. Filas CC continuam a auto-atender pelo INVITE da fila.");
    fireEvent.click(screen.getByRole("button", { name: "Desactivar este dispositivo" }));
    expect(onDeactivate).toHaveBeenCalledTimes(1);
  });

  it("reports the forwarding target only when committed, never a prefix", () => {
    vi.useFakeTimers();
    const onUpdate = renderScreen({}, { callForward: true, callForwardTarget: "1002" });
    const field = screen.getByLabelText("Número de destino") as HTMLInputElement;
    for (const text of ["2", "21", "210"]) fireEvent.change(field, { target: { value: text } });
    act(() => void vi.advanceTimersByTime(FORWARD_TARGET_COMMIT_MS - 100));
    expect(onUpdate).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onUpdate.mock.calls).toEqual([["callForwardTarget", "210"]]);

    fireEvent.change(field, { target: { value: "3" } });
    fireEvent.change(field, { target: { value: " 31 " } });
    act(() => void vi.advanceTimersByTime(FORWARD_TARGET_COMMIT_MS));
    expect(onUpdate).toHaveBeenLastCalledWith("callForwardTarget", " 31 ");
    expect(field.value).toBe("31");

    fireEvent.change(field, { target: { value: "4" } });
    fireEvent.blur(field);
    expect(onUpdate).toHaveBeenLastCalledWith("callForwardTarget", "4");
    act(() => void vi.advanceTimersByTime(FORWARD_TARGET_COMMIT_MS * 2));
    expect(onUpdate).toHaveBeenCalledTimes(3);
  });

  it("switching forwarding on only reports it; the target field follows the record", () => {
    const onUpdate = vi.fn();
    const props = { settings: { ...defaultSettings }, onUpdate, extensionNumber: "1" };
    render(
      <AppThemeProvider>
        <QuorvaneUpdaterProvider store={updaterStore()}>
          <SettingsScreen {...props} />
        </QuorvaneUpdaterProvider>
      </AppThemeProvider>,
    );
    fireEvent.click(screen.getByRole("switch", { name: "Desvio de chamada" }));
    expect(onUpdate).toHaveBeenLastCalledWith("callForward", true);
    expect(screen.queryByLabelText("Número de destino")).toBeNull();
  });

  it.each([true, false])("development build %s: the update-check note shows inside the shell", (dev) => {
    vi.stubEnv("DEV", dev);
    vi.stubEnv("PROD", !dev);
    renderScreen();
    expect(screen.getByText(DEV_MODE_NOTE)).toBeTruthy();
  });

  it("outside the shell the note is absent", () => {
    render(
      <AppThemeProvider>
        <QuorvaneUpdaterProvider store={createUpdaterStore({ ...bridge, inShell: () => false })}>
          <SettingsScreen settings={{ ...defaultSettings }} onUpdate={vi.fn()} extensionNumber="1001" />
        </QuorvaneUpdaterProvider>
      </AppThemeProvider>,
    );
    expect(screen.getByText("Ramal registrado")).toBeTruthy();
    expect(screen.queryByText(DEV_MODE_NOTE)).toBeNull();
  });
});

describe("SettingsSwitch", () => {
  it.each(["default", "azul-verde"])("shows its knob apart from the track when on, in the %s theme", (id) => {
    localStorage.setItem("quorvane.selectedTheme", id);
    render(
      <AppThemeProvider>
        <SettingsSwitch on label="x" onChange={() => {}} />
      </AppThemeProvider>,
    );
    const track = screen.getByRole("switch");
    const knob = track.firstElementChild as HTMLElement;
    expect(track.style.background).not.toBe("");
    expect(knob.style.background).not.toBe(track.style.background);
    localStorage.removeItem("quorvane.selectedTheme");
  });
});

describe("QuickBar", () => {
  it("shows the three switches' states and reports each button", () => {
    const calls: string[] = [];
    render(
      <AppThemeProvider>
        <QuickBar
          dnd
          autoAnswer={false}
          callForward
          onToggleDnd={() => calls.push("dnd")}
          onToggleAA={() => calls.push("aa")}
          onToggleForward={() => calls.push("fwd")}
          onOpenSettings={() => calls.push("settings")}
        />
      </AppThemeProvider>,
    );
    expect(screen.getByRole("button", { name: "DND" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Auto-atend." }).getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByRole("button", { name: "Desvio" }).style.color).toBe("rgb(255, 183, 77)");
    for (const name of ["DND", "Auto-atend.", "Desvio", "Configurações"]) fireEvent.click(screen.getByRole("button", { name }));
    expect(calls).toEqual(["dnd", "aa", "fwd", "settings"]);
  });
});

describe("ForwardModal", () => {
  function renderModal(current = "") {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(
      <AppThemeProvider>
        <ForwardModal currentTarget={current} onConfirm={onConfirm} onCancel={onCancel} />
      </AppThemeProvider>,
    );
    return { onConfirm, onCancel, field: screen.getByPlaceholderText("Ramal ou número externo") as HTMLInputElement };
  }

  it("keeps a blank target from confirming and confirms a trimmed one", () => {
    const { onConfirm, field } = renderModal();
    expect(document.activeElement).toBe(field);
    const confirm = screen.getByRole("button", { name: "Ativar desvio" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(confirm.disabled).toBe(true);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: " 1002 " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.click(confirm);
    expect(onConfirm.mock.calls).toEqual([["1002"], ["1002"]]);
  });

  it("starts from the current target and cancels by either button", () => {
    const { onCancel, field } = renderModal("1009");
    expect(field.value).toBe("1009");
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    fireEvent.click(screen.getByRole("button", { name: "Fechar" }));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
