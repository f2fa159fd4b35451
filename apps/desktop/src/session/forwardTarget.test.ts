import { beforeEach, describe, expect, it, vi } from "vitest";
import { featureApi, featureHandlers } from "../../test/featureTestKit";
import type { SoftphoneSettings } from "../softphone/settings";
import type { ExtensionFeatureApi } from "./features";

// Forwarding requests answered by hand, in the order the test chooses.
function setup(start: Partial<SoftphoneSettings>) {
  const answers: Array<(ok: boolean) => void> = [];
  const api = featureApi(true, { setCallForward: vi.fn(() => new Promise<boolean>((resolve) => answers.push(resolve))) });
  const answer = async (ok: boolean) => {
    await vi.waitFor(() => expect(answers.length).toBeGreaterThan(0));
    answers.shift()!(ok);
  };
  return { ...featureHandlers(api, start), api, answer, pending: () => answers.length };
}

const sent = (api: ExtensionFeatureApi) => vi.mocked(api.setCallForward).mock.calls;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

describe("forwarding target changes", () => {
  it("the latest target goes out once the request in flight ends, the ones between are skipped", async () => {
    const { h, api, answer, now } = setup({ callForward: true, callForwardTarget: "1002" });
    const first = h.applySettingChange("callForwardTarget", "1003");
    void h.applySettingChange("callForwardTarget", "1004");
    void h.applySettingChange("callForwardTarget", " 1005 ");
    expect(now().callForwardTarget).toBe("1005");
    await answer(true);
    await answer(true);
    await first;
    expect(sent(api)).toEqual([
      [true, "1003"],
      [true, "1005"],
    ]);
    expect(now()).toMatchObject({ callForward: true, callForwardTarget: "1005" });
  });

  it("a target typed during the dialog's confirmation follows it when forwarding was accepted", async () => {
    const { h, api, answer, now } = setup({});
    const confirm = h.confirmCallForward("1002");
    void h.applySettingChange("callForwardTarget", "1009");
    await answer(true);
    await answer(true);
    await confirm;
    expect(sent(api)).toEqual([
      [true, "1002"],
      [true, "1009"],
    ]);
    expect(now().callForwardTarget).toBe("1009");
  });

  it("a queued target is dropped when forwarding was turned off meanwhile", async () => {
    const { h, api, answer, now } = setup({ callForward: true, callForwardTarget: "1002" });
    const off = h.applySettingChange("callForward", false);
    void h.applySettingChange("callForwardTarget", "1009"); // forwarding is already off locally: stored only
    await answer(true);
    await off;
    expect(sent(api)).toEqual([[false]]);
    expect(now().callForward).toBe(false);
  });

  it("a refused target stays on screen; a blank target is stored empty and not sent", async () => {
    const { h, ctx, api, answer, now } = setup({ callForward: true, callForwardTarget: "1002" });
    const change = h.applySettingChange("callForwardTarget", "1003");
    await answer(false);
    await change;
    expect(now().callForwardTarget).toBe("1003");
    expect(ctx.setBanner).not.toHaveBeenCalled();
    await h.applySettingChange("callForwardTarget", "   ");
    expect(now().callForwardTarget).toBe("");
    expect(sent(api)).toHaveLength(1);
  });

  it("a refused request still sends the target that waited behind it", async () => {
    const { h, api, answer, now } = setup({ callForward: true, callForwardTarget: "1002" });
    const first = h.applySettingChange("callForwardTarget", "1003");
    void h.applySettingChange("callForwardTarget", "1004");
    await answer(false);
    expect(now().callForwardTarget).toBe("1004");
    await answer(true);
    await first;
    expect(sent(api).map((c) => c[1])).toEqual(["1003", "1004"]);
    expect(now().callForwardTarget).toBe("1004");
  });
});
