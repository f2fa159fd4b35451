import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { incomingCallNotifier } from "./incomingCallNotifier";
import { installShell, removeShell } from "../../test/fakeShell";

let invoke: ReturnType<typeof vi.fn<(command: string, args?: unknown) => Promise<unknown>>>;

function setPermission(permission: NotificationPermission, answer: NotificationPermission) {
  const requestPermission = vi.fn(async () => answer);
  vi.stubGlobal("Notification", { permission, requestPermission });
  return requestPermission;
}

beforeEach(() => {
  invoke = vi.fn(async (command: string, _args?: unknown) => (command === "notification.is_permission_granted" ? shellGranted : null));
  installShell(invoke, { shellFlag: false });
});
afterEach(() => {
  removeShell();
  vi.unstubAllGlobals();
});

let shellGranted = false;
const NOTIFY = ["notify_incoming_call", { callerName: "Ana", callerNumber: "1002" }];

describe("incoming-call notifier", () => {
  it.each<[string, NotificationPermission, boolean, NotificationPermission, boolean, boolean]>([
    // page permission, shell says granted, answer to a request, asks?, notifies?
    ["granted page permission notifies at once", "granted", false, "denied", false, true],
    ["denied page permission asks, then notifies on granted", "denied", true, "granted", true, true],
    ["denied page permission asks, stops on denied", "denied", true, "denied", true, false],
    ["default permission, shell granted", "default", true, "denied", false, true],
    ["default permission, shell not granted, request granted", "default", false, "granted", true, true],
    ["default permission, shell not granted, request denied", "default", false, "denied", true, false],
  ])("%s", async (_name, page, shell, answer, asks, notifies) => {
    shellGranted = shell;
    const request = setPermission(page, answer);
    await incomingCallNotifier.notifyIncomingCall("Ana", "1002");
    expect(request).toHaveBeenCalledTimes(asks ? 1 : 0);
    const notified = invoke.mock.calls.filter(([c]) => c === "notify_incoming_call");
    expect(notified).toEqual(notifies ? [NOTIFY] : []);
    expect(invoke.mock.calls.some(([c]) => c === "notification.is_permission_granted")).toBe(page === "default");
  });

  it("a failing command ends the promise in error", async () => {
    setPermission("granted", "granted");
    invoke.mockRejectedValueOnce(new Error("boom"));
    await expect(incomingCallNotifier.notifyIncomingCall("Ana", "1002")).rejects.toThrow("boom");
  });
});
