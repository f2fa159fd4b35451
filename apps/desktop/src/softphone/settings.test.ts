import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultSettings, loadSettings, saveSettings } from "./settings";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("softphone settings", () => {
  it("defaults to call waiting and attended transfer on, the rest off", () => {
    expect(loadSettings()).toEqual({
      dnd: false,
      autoAnswer: false,
      callForward: false,
      callForwardTarget: "",
      callWaiting: true,
      attendedTransfer: true,
      codec: "opus",
      ringtone: "default",
      stunServer: expect.stringMatching(/^stun:.+:19302$/),
    });
  });

  it.each([
    ["empty text", "", defaultSettings],
    ["invalid JSON", "{dnd:", defaultSettings],
    ["one key", '{"dnd":true}', { ...defaultSettings, dnd: true }],
    ["unknown ringtone kept", '{"ringtone":"bells"}', { ...defaultSettings, ringtone: "bells" }],
    ["wrong type replaces default", '{"callWaiting":"no"}', { ...defaultSettings, callWaiting: "no" }],
  ])("loads %s", (_name, stored, expected) => {
    localStorage.setItem("quorvane_settings", stored);
    expect(loadSettings()).toEqual(expected);
  });

  it("returns a copy the caller may change", () => {
    loadSettings().dnd = true;
    expect(defaultSettings.dnd).toBe(false);
  });

  it("keeps unknown keys through load and save", () => {
    localStorage.setItem("quorvane_settings", '{"extra":42,"autoAnswer":true}');
    saveSettings({ ...loadSettings(), dnd: true });
    expect(JSON.parse(localStorage.getItem("quorvane_settings")!)).toEqual({ ...defaultSettings, extra: 42, autoAnswer: true, dnd: true });
  });

  it("falls back to defaults when storage fails and saves silently", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(loadSettings()).toEqual(defaultSettings);
    expect(() => saveSettings(defaultSettings)).not.toThrow();
  });
});
