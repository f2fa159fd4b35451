// Operating-system notification of an incoming call, through the shell's command.
import { invokeCommand } from "../lib/bridge";

async function notificationsAllowed(): Promise<boolean> {
  const permission = Notification.permission;
  if (permission !== "default") return permission === "granted";
  return (await invokeCommand<boolean>("notification.is_permission_granted")) === true;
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
