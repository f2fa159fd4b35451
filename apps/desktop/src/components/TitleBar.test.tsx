import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const mocks = vi.hoisted(() => ({
  minimize: vi.fn(),
  isDecorated: vi.fn(),
  hideMainWindow: vi.fn(),
}));
vi.mock("../lib/bridge", () => ({
  windowControls: { minimize: mocks.minimize, hide: vi.fn(), show: vi.fn() },
  currentWindow: () => ({ isDecorated: mocks.isDecorated }),
}));
vi.mock("../lib/windowHide", () => ({ hideMainWindow: mocks.hideMainWindow }));

import { projectVersion } from "../../../../scripts/project-version.mjs";
import { AppThemeProvider } from "../theme";
import { TitleBar, titleBarStateColor, useNativeDecorations } from "./TitleBar";
import { WindowsBrandBar } from "./WindowsBrandBar";

const version = projectVersion();

function css(color: string): string {
  const probe = document.createElement("div");
  probe.style.color = color;
  return probe.style.color;
}

const DRAG = "data-quorvane-drag-region";

beforeEach(() => {
  vi.clearAllMocks();
  mocks.minimize.mockResolvedValue(undefined);
  mocks.hideMainWindow.mockResolvedValue("hidden");
});
afterEach(cleanup);

function renderBar(props: { registerState: string; extensionNumber?: string }) {
  return render(
    <AppThemeProvider>
      <TitleBar {...props} />
    </AppThemeProvider>,
  );
}

describe("TitleBar", () => {
  it("marks only the bar itself as the drag region; its buttons stay outside it", () => {
    const { container } = renderBar({ registerState: "registered", extensionNumber: "1001" });
    const marked = container.querySelectorAll(`[${DRAG}]`);
    expect(marked).toHaveLength(1);
    expect(marked[0]).toBe(container.firstElementChild);
    expect(screen.getByTestId("titlebar-identity").style.pointerEvents).toBe("none");
    const buttons = screen.getAllByRole("button");
    expect(buttons).toHaveLength(3);
    for (const b of buttons) expect(b.closest(`[${DRAG}]`) === b).toBe(false);
    expect(buttons.every((b) => !b.hasAttribute(DRAG))).toBe(true);
  });

  it("shows product and version text", () => {
    renderBar({ registerState: "registered" });
    expect(screen.getByText(`v${version}`).parentElement!.textContent).toBe(`Quorvane v${version}`);
  });

  it.each([
    ["registered", "#4CAF50"],
    ["registering", "#FF9800"],
    ["failed", "#F44336"],
    ["unregistered", "#37474F"],
    ["strange", "#37474F"],
  ])("state %s paints the dot %s", (state, colour) => {
    expect(titleBarStateColor(state)).toBe(colour);
    renderBar({ registerState: state, extensionNumber: "1001" });
    expect(screen.getByTestId("titlebar-state-dot").style.background).toBe(css(colour));
    expect(screen.getByText("1001")).toBeTruthy();
    expect(screen.getByText("·")).toBeTruthy();
  });

  it.each([[undefined], [""]])("without an extension (%j) shows no dot, separator or number", (ext) => {
    renderBar({ registerState: "registered", extensionNumber: ext });
    expect(screen.queryByTestId("titlebar-state-dot")).toBeNull();
    expect(screen.queryByText("·")).toBeNull();
  });

  it("minus minimises; square and X go through the tray-aware hide", () => {
    renderBar({ registerState: "registered" });
    const [min, square, close] = screen.getAllByRole("button");
    fireEvent.click(min);
    expect(mocks.minimize).toHaveBeenCalledTimes(1);
    expect(mocks.hideMainWindow).not.toHaveBeenCalled();
    fireEvent.click(square);
    fireEvent.click(close);
    expect(mocks.hideMainWindow).toHaveBeenCalledTimes(2);
    expect(mocks.minimize).toHaveBeenCalledTimes(1);
  });

  it("the X turns red on hover and back on leave", () => {
    renderBar({ registerState: "registered" });
    const close = screen.getAllByRole("button")[2];
    fireEvent.mouseEnter(close);
    expect([close.style.background, close.style.color]).toEqual([css("#C62828"), css("#ffcdd2")]);
    fireEvent.mouseLeave(close);
    expect(close.style.background).toBe("transparent");
  });
});

describe("WindowsBrandBar", () => {
  it("has no buttons and no drag region", () => {
    const { container } = render(
      <AppThemeProvider>
        <WindowsBrandBar />
      </AppThemeProvider>,
    );
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    expect(container.querySelector(`[${DRAG}]`)).toBeNull();
    expect(screen.getByText(`v${version}`).parentElement!.textContent).toBe(`Quorvane v${version}`);
  });
});

describe("useNativeDecorations", () => {
  it.each([
    ["answer true", () => Promise.resolve(true), true],
    ["answer false", () => Promise.resolve(false), false],
    ["refused", () => Promise.reject(new Error("no shell")), true],
  ])("%s → %s, asking once", async (_, answer, expected) => {
    mocks.isDecorated.mockImplementation(answer);
    const { result } = renderHook(() => useNativeDecorations());
    expect(result.current).toBe(true);
    await act(async () => {
      await Promise.resolve();
    });
    expect(result.current).toBe(expected);
    expect(mocks.isDecorated).toHaveBeenCalledTimes(1);
  });
});
