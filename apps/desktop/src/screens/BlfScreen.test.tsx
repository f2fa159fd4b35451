import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BlfEntry } from "../realtime/presence";
import { AppThemeProvider } from "../theme";
import { BlfScreen } from "./BlfScreen";

// jsdom reports colours as rgb(); compare through the same parser.
function css(color: string): string {
  const probe = document.createElement("div");
  probe.style.color = color;
  return probe.style.color;
}

const e = (extension: string, status: string, name = `Nome ${extension}`): BlfEntry => ({ extension, name, status });

function renderBlf(entries: BlfEntry[], { connected = true, lastSync = 0, disconnected = false, onCall = vi.fn() } = {}) {
  render(
    <AppThemeProvider>
      <BlfScreen entries={entries} connected={connected} lastSync={lastSync} disconnected={disconnected} onCall={onCall} />
    </AppThemeProvider>,
  );
  return { onCall };
}

const shownExtensions = () =>
  screen.queryAllByTestId("blf-row").map((row) => row.querySelector("span:nth-of-type(2)")!.textContent);

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("BlfScreen ordering and search", () => {
  it("ranks ringing, busy, available, dnd, offline and unknown last", () => {
    renderBlf([e("1", "offline"), e("2", "weird"), e("3", "available"), e("4", "ringing"), e("5", "dnd"), e("6", "busy")]);
    expect(shownExtensions()).toEqual(["4", "6", "3", "5", "1", "2"]);
  });

  it("keeps the list's order among equal ranks", () => {
    renderBlf([e("30", "available"), e("10", "busy"), e("20", "available"), e("11", "available")]);
    expect(shownExtensions()).toEqual(["10", "30", "20", "11"]);
  });

  it.each([
    ["", ["100", "200", "310"]],
    ["10", ["100", "310"]],
    ["ANA", ["100"]],
    ["sOuZa", ["200"]],
    ["zzz", []],
  ])("search %j shows %j", (text, expected) => {
    renderBlf([e("100", "available", "Ana Lima"), e("200", "available", "Bruno Souza"), e("310", "available", "Caio")]);
    fireEvent.change(screen.getByPlaceholderText("Buscar ramal ou nome..."), { target: { value: text } });
    expect(shownExtensions()).toEqual(expected);
    expect(screen.queryByText("Nenhum ramal encontrado")).toBeNull();
  });

  it("matches the extension case-sensitively and the name in any case", () => {
    renderBlf([e("A1", "available", "x"), e("b2", "available", "y")]);
    fireEvent.change(screen.getByPlaceholderText("Buscar ramal ou nome..."), { target: { value: "a1" } });
    expect(shownExtensions()).toEqual([]);
  });
});

describe("BlfScreen status rows", () => {
  it.each([
    ["ringing", "Chamando...", "#42A5F5", "#1976D2", "500", true, true],
    ["busy", "Em chamada", "#EF5350", "#F44336", "500", true, false],
    ["available", "Livre", "#4CAF50", "#4CAF50", "500", true, false],
    ["dnd", "DND", "#FF9800", "#FF9800", "500", false, false],
    ["offline", "Offline", "#37474F", "#546E7A", "400", false, false],
    ["presente", "Offline", "#37474F", "#546E7A", "400", true, false],
    ["constructor", "Offline", "#37474F", "#546E7A", "400", true, false],
  ])("%s shows %s", (status, label, labelColor, dotColor, weight, callable, pulses) => {
    const { onCall } = renderBlf([e("1001", status)]);
    const row = screen.getByTestId("blf-row");
    const pill = within(row).getByTestId("blf-status");
    expect(pill.textContent).toBe(label);
    expect(pill.style.color).toBe(css(labelColor));
    expect(pill.style.fontWeight).toBe(weight);
    const dot = within(row).getByTestId("blf-dot");
    expect(dot.style.background).toBe(css(dotColor));
    expect(dot.style.animation.includes("blf-pulse")).toBe(pulses);
    const button = within(row).getByRole("button") as HTMLButtonElement;
    expect(button.disabled).toBe(!callable);
    expect(button.style.opacity).toBe(callable ? "1" : "0.25");
    expect(button.style.cursor).toBe(callable ? "pointer" : "not-allowed");
    fireEvent.click(button);
    expect(onCall.mock.calls).toEqual(callable ? [["1001"]] : []);
  });
});

describe("BlfScreen empty states, connection mark and footer", () => {
  it.each([
    [true, false, "Nenhum ramal encontrado", "Tempo real ativo"],
    [false, false, "Conectando...", "Reconectando..."],
    [false, true, "Desconectado", "Desconectado"],
  ])("connected=%s, given up=%s, with no entries shows %s", (connected, disconnected, text, tooltip) => {
    renderBlf([], { connected, disconnected });
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByTestId("blf-connection").getAttribute("title")).toBe(tooltip);
  });

  it("hides the footer while lastSync is 0", () => {
    renderBlf([e("1", "available")], { lastSync: 0 });
    expect(screen.queryByText(/^Atualizado/)).toBeNull();
  });

  it("shows 'Atualizado' with hours, minutes and seconds", () => {
    const at = new Date(2025, 0, 2, 9, 5, 7).getTime();
    renderBlf([e("1", "available")], { lastSync: at });
    expect(screen.getByText(/^Atualizado /).textContent).toBe("Atualizado 09:05:07");
  });
});

describe("BlfScreen with malformed entries", () => {
  it("renders entries whose name or extension are not text", () => {
    const odd = [
      { extension: 1002, name: null, status: "busy" },
      { extension: "1003", status: "available" },
      { extension: "1004", name: { x: 1 }, status: "dnd" },
      { extension: null, name: "sem ramal", status: "available" },
    ] as unknown as BlfEntry[];
    renderBlf(odd);
    fireEvent.change(screen.getByPlaceholderText("Buscar ramal ou nome..."), { target: { value: "100" } });
    expect(shownExtensions()).toEqual(["1002", "1003", "1004"]);
    fireEvent.change(screen.getByPlaceholderText("Buscar ramal ou nome..."), { target: { value: "" } });
    expect(shownExtensions()).toEqual(["1002", "1003", "1004"]);
  });
});
