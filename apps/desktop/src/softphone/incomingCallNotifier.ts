// Operating-system notification of an incoming call, through the shell's command.
import { invokeCommand } from "../lib/bridge";
import type { EngineEvent } from "./types";

async function notificationsAllowed(): Promise<boolean> {
  const permission = Notification.permission;
  if (permission !== "default") return permission === "granted";
  return (await invokeCommand("notification.is_permission_granted")) === true;
}

export const incomingCallNotifier = {
  async notifyIncomingCall(name: string, number: string): Promise<void> {
    if (!(await notificationsAllowed())) {
      const answer = await Notification.requestPermission();
      if (answer !== "granted") return;
    }
    await invokeCommand("notify_incoming_call", { callerName: name, callerNumber: number });
  },
};

// Tells the system about every call that rings for the user (not an automatic answer, not a
// call refused at once). Returns the unsubscribe.
export function notifyIncomingCalls(
  engine: { on(listener: (event: EngineEvent) => void): () => void },
  notifier: { notifyIncomingCall(name: string, number: string): Promise<void> } = incomingCallNotifier,
): () => void {
  return engine.on((event) => {
    if (event.type !== "call-added" || !event.alerting || event.call.direction !== "inbound") return;
    void notifier.notifyIncomingCall(event.call.remoteName, event.call.remoteNumber).catch(() => undefined);
  });
}
