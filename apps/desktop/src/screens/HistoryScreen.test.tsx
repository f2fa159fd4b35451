import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CallHistoryStore, HISTORY_KEY, HISTORY_UPDATED_EVENT } from "../softphone/history";
import { AppThemeProvider } from "../theme/AppThemeProvider";
import { formatCallDuration, formatCallTime, HistoryScreen } from "./HistoryScreen";

afterEach(cleanup);
beforeEach(() => localStorage.clear());

describe("formatCallDuration", () => {
  it.each([
    [0, "—"],
    [59, "00:59"],
    [65, "01:05"],
    [6000, "100:00"],
  ])("%s s → %s", (s, text) => expect(formatCallDuration(s)).toBe(text));
});

describe("formatCallTime", () => {
  const now = new Date(2026, 11, 17, 10, 30);
  it.each([
    [new Date(2026, 11, 17, 0, 1), "Hoje 00:01"],
    [new Date(2026, 11, 16, 23, 59), "Ontem 23:59"],
    [new Date(2026, 11, 15, 14, 5), "15/12 14:05"],
    [new Date(2026, 2, 3, 9, 0), "03/03 09:00"],
  ])("%s", (at, text) => expect(formatCallTime(at.getTime(), now)).toBe(text));
  it("yesterday across a month's start", () => {
    expect(formatCallTime(new Date(2026, 10, 30, 8, 0).getTime(), new Date(2026, 11, 1, 8, 0))).toBe("Ontem 08:00");
  });
});

function seed(entries: object[]) {
  localStorage.setItem(HISTORY_KEY, JSON.stringify(entries));
}

function show() {
  const onCall = vi.fn();
  const onClearMissed = vi.fn();
  render(
    <AppThemeProvider>
      <HistoryScreen history={new CallHistoryStore()} onCall={onCall} onClearMissed={onClearMissed} />
    </AppThemeProvider>,
  );
  return { onCall, onClearMissed };
}

describe("HistoryScreen", () => {
  const t = Date.now();
  it("a damaged stored history shows what can be shown and leaves the rest out", () => {
    seed([
      { id: "a", number: "1003", name: { first: "Ana" }, direction: "missed", duration: 0, timestamp: t },
      { id: "b", number: { n: "1004" }, direction: "inbound", duration: 5, timestamp: t },
      { id: "c", number: 1002, direction: "outbound", duration: 65, timestamp: t },
    ]);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { onCall } = show();
    expect(screen.getAllByTestId("history-name").map((e) => e.textContent)).toEqual(["1003", "1002"]);
    fireEvent.click(screen.getAllByTitle("Ligar")[1]);
    expect(onCall).toHaveBeenCalledWith("1002");
    vi.restoreAllMocks();
  });
  it("lists the entries, filters the missed ones and calls the number, never the name", () => {
    seed([
      { id: "a", number: "1003", name: "Chamador", direction: "missed", duration: 0, timestamp: t },
      { id: "b", number: "1002", direction: "outbound", duration: 65, timestamp: t },
    ]);
    const { onCall, onClearMissed } = show();
    expect(onClearMissed).toHaveBeenCalledTimes(1);
    expect(screen.getAllByTestId("history-row")).toHaveLength(2);
    expect(screen.getByText("Chamador")).toBeTruthy();
    expect(screen.getByText("01:05")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    fireEvent.click(screen.getByText("Perdidas"));
    expect(screen.getAllByTestId("history-row")).toHaveLength(1);
    fireEvent.click(screen.getByTitle("Ligar"));
    expect(onCall).toHaveBeenCalledWith("1003");
  });

  it("the missed filter with no missed calls says so and keeps the clear button", () => {
    seed([{ id: "b", number: "1002", direction: "inbound", duration: 3, timestamp: t }]);
    show();
    fireEvent.click(screen.getByText("Perdidas"));
    expect(screen.getByText("Nenhum registro")).toBeTruthy();
    expect(screen.getByText("Limpar")).toBeTruthy();
    fireEvent.click(screen.getByText("Limpar"));
    expect(localStorage.getItem(HISTORY_KEY)).toBeNull();
    expect(screen.queryByText("Limpar")).toBeNull();
  });

  it("a call ending while the tab is open shows at once; an unknown direction still shows", () => {
    show();
    expect(screen.getByText("Nenhum registro")).toBeTruthy();
    act(() => {
      seed([{ id: "c", number: "1004", direction: "transferred", duration: 1, timestamp: t }]);
      window.dispatchEvent(new CustomEvent(HISTORY_UPDATED_EVENT));
    });
    expect(screen.getAllByTestId("history-row")).toHaveLength(1);
  });

  it("elements of the stored history that are not records are skipped, the rest shown", () => {
    seed([null, { id: "a", number: "1003", direction: "missed", duration: 0, timestamp: t }, 5, "texto", [1, 2]] as object[]);
    const { onClearMissed } = show();
    expect(screen.getAllByTestId("history-row")).toHaveLength(1);
    expect(screen.getByText("1003")).toBeTruthy();
    expect(onClearMissed).toHaveBeenCalledTimes(1);
  });
});
