import { beforeEach, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({
  invokeCommand: vi.fn(),
  windowControls: { hide: vi.fn(), minimize: vi.fn(), show: vi.fn() },
}));
vi.mock("./bridge", () => bridge);

import { hideMainWindow, TRAY_QUERY } from "./windowHide";

beforeEach(() => {
  vi.clearAllMocks();
  bridge.windowControls.hide.mockResolvedValue(undefined);
  bridge.windowControls.minimize.mockResolvedValue(undefined);
});

it.each([
  ["tray present", () => Promise.resolve(true), "hidden"],
  ["no tray", () => Promise.resolve(false), "minimized"],
  ["query refused (older shell, outside the app)", () => Promise.reject(new Error("x")), "minimized"],
  ["odd answer", () => Promise.resolve("yes"), "minimized"],
] as const)("%s → %s", async (_, answer, expected) => {
  bridge.invokeCommand.mockImplementation(answer);
  expect(await hideMainWindow()).toBe(expected);
  expect(bridge.invokeCommand).toHaveBeenCalledWith(TRAY_QUERY);
  expect(bridge.windowControls.hide).toHaveBeenCalledTimes(expected === "hidden" ? 1 : 0);
  expect(bridge.windowControls.minimize).toHaveBeenCalledTimes(expected === "minimized" ? 1 : 0);
});

it("a failing window operation does not reject", async () => {
  bridge.invokeCommand.mockResolvedValue(false);
  bridge.windowControls.minimize.mockRejectedValue(new Error("denied"));
  await expect(hideMainWindow()).resolves.toBe("minimized");
});
