import { beforeEach, describe, expect, it, vi } from "vitest";
import { featureApi, featureHandlers } from "../../test/featureTestKit";
import type { SoftphoneSettings } from "../softphone/settings";
import { FEATURE_TEXTS, normalizeExtensionFeatures } from "./features";

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup(answer: boolean | null, start: Partial<SoftphoneSettings> = {}) {
  const api = featureApi(answer === true);
  return { ...featureHandlers(answer === null ? null : api, start), api };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

describe("changes accepted by the PBX", () => {
  it("do-not-disturb and auto-answer flip, clear the banner and count", async () => {
    const { h, ctx, api, now } = setup(true);
    await h.toggleDnd();
    await h.toggleAutoAnswer();
    expect(now()).toMatchObject({ dnd: true, autoAnswer: true });
    expect(api.setDnd).toHaveBeenCalledWith(true);
    expect(ctx.engine.setAutoAnswerEnabled).toHaveBeenLastCalledWith(true);
    expect(ctx.setBanner).toHaveBeenCalledWith(null);
    expect(h.requestCount).toBe(2);
  });

  it("confirming forwarding twice quickly sends one request", async () => {
    const { h, api, ctx, now } = setup(true);
    await Promise.all([h.confirmCallForward("1002"), h.confirmCallForward("1003")]);
    expect(api.setCallForward).toHaveBeenCalledTimes(1);
    expect(now()).toMatchObject({ callForward: true, callForwardTarget: "1002" });
    expect(ctx.closeForwardDialog).toHaveBeenCalledTimes(1);
  });

  it("the ring tone plays once and sends nothing", async () => {
    const { h, api, ctx, now } = setup(true);
    await h.applySettingChange("ringtone", "soft");
    expect(now().ringtone).toBe("soft");
    expect(ctx.previewRingtone).toHaveBeenCalledWith("soft");
    expect(Object.values(api).every((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length === 0)).toBe(true);
  });
});

describe("changes refused by the PBX are reverted and explained", () => {
  it.each([
    ["toggleDnd", {}, { dnd: false }, FEATURE_TEXTS.dndBanner],
    ["toggleAutoAnswer", {}, { autoAnswer: false }, FEATURE_TEXTS.autoAnswerBanner],
    ["toggleCallForward", { callForward: true, callForwardTarget: "1002" }, { callForward: true, callForwardTarget: "1002" }, FEATURE_TEXTS.forwardOffBanner],
  ] as const)("%s", async (name, start, after, banner) => {
    const { h, ctx, now } = setup(false, start);
    await (h[name] as () => Promise<void>)();
    expect(now()).toMatchObject(after);
    expect(ctx.setBanner).toHaveBeenLastCalledWith(banner);
  });

  it("forwarding refused on confirmation is off again", async () => {
    const { h, ctx, now } = setup(false);
    await h.confirmCallForward("1002");
    expect(now()).toMatchObject({ callForward: false, callForwardTarget: "" });
    expect(ctx.setBanner).toHaveBeenLastCalledWith(FEATURE_TEXTS.forwardOnBanner);
  });

  // The settings screen's two forwarding refusals are only printed: no banner.
  it("a refused switch-off from the settings turns forwarding on again with the target empty", async () => {
    const { h, ctx, now } = setup(false, { callForward: true, callForwardTarget: "1002" });
    await h.applySettingChange("callForward", false);
    expect(now()).toMatchObject({ callForward: true, callForwardTarget: "" });
    expect(ctx.setBanner).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenLastCalledWith("Desvio: falha ao desactivar no servidor");
  });

  it("a refused target change keeps the typed target", async () => {
    const { h, ctx, now } = setup(false, { callForward: true, callForwardTarget: "1002" });
    await h.applySettingChange("callForwardTarget", " 1004 ");
    expect(now().callForwardTarget).toBe("1004");
    expect(ctx.setBanner).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenLastCalledWith("Desvio: falha ao actualizar destino no servidor");
  });

  it("call waiting reverts in the engine too, without a banner or the counter", async () => {
    const { h, ctx, now } = setup(false);
    await h.applySettingChange("callWaiting", false);
    expect(now().callWaiting).toBe(true);
    expect(ctx.engine.setCallWaitingEnabled).toHaveBeenLastCalledWith(true);
    expect(ctx.setBanner).not.toHaveBeenCalled();
    expect(h.requestCount).toBe(0);
  });
});

describe("without a feature token", () => {
  it("every change stays local", async () => {
    const { h, ctx, now } = setup(null);
    await h.toggleDnd();
    await h.toggleCallForward();
    expect(ctx.openForwardDialog).toHaveBeenCalled();
    await h.confirmCallForward("1002");
    await h.toggleCallForward();
    expect(now()).toMatchObject({ dnd: true, callForward: false, callForwardTarget: "" });
    expect(ctx.setBanner).not.toHaveBeenCalled();
  });
});

describe("loading from the PBX", () => {
  it("an answer that arrives after a user change is dropped", async () => {
    const answer = deferred<null | { dnd: boolean; autoAnswer: boolean; callForward: boolean; callForwardTarget: string }>();
    const { h, now } = featureHandlers(featureApi(true, { getFeatures: () => answer.promise }));
    const apply = vi.fn();
    const load = h.load("tok", () => "tok", apply);
    await h.toggleAutoAnswer();
    answer.resolve({ dnd: true, autoAnswer: false, callForward: false, callForwardTarget: "" });
    await load;
    expect(apply).not.toHaveBeenCalled();
    expect(now().autoAnswer).toBe(true);
  });

  it("applies a fresh answer for the current token only", async () => {
    const features = { dnd: true, autoAnswer: true, callForward: true, callForwardTarget: "9" };
    const { h } = featureHandlers(featureApi(true, { getFeatures: async () => features }));
    const apply = vi.fn();
    await h.load("a", () => "b", apply);
    expect(apply).not.toHaveBeenCalled();
    await h.load("a", () => "a", apply);
    expect(apply).toHaveBeenCalledWith(features);
  });
});

// The PBX's answer is checked field by field at the edge: a wrong type keeps the local value.
describe("the PBX's feature answer", () => {
  it.each([
    ["a whole answer", { dnd: true, autoAnswer: false, callForward: true, callForwardTarget: "1003", extra: 1 },
      { dnd: true, autoAnswer: false, callForward: true, callForwardTarget: "1003" }],
    ["a null forwarding target", { dnd: false, autoAnswer: true, callForward: false, callForwardTarget: null },
      { dnd: false, autoAnswer: true, callForward: false }],
    ["texts where switches belong", { dnd: "true", autoAnswer: 1, callForward: null, callForwardTarget: 1004 }, { callForwardTarget: "1004" }],
    ["a target that is a record", { callForwardTarget: { n: 1 } }, {}],
    ["no record", [true], null],
    ["null", null, null],
  ])("%s", (_label, raw, want) => {
    expect(normalizeExtensionFeatures(raw)).toEqual(want);
  });
});
