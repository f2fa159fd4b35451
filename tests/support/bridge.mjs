// A stand-in for the shell's `window.__quorvaneBridge`: it records the commands the page
// invokes (except those in `skip`), answers the notification-permission query with true and
// everything else with null, and lets the test deliver native events. Keep one per page: the
// page-side bridge hooks the event feed only once, so `reset` clears the record in place.
export function createFakeBridge({ label = "main", skip = [] } = {}) {
  const invoked = [];
  let handler = () => undefined;
  const bridge = {
    label,
    invoke: async (command, args) => {
      if (!skip.includes(command)) invoked.push([command, args]);
      return command === "notification.is_permission_granted" ? true : null;
    },
    onEvent: (h) => {
      handler = h;
      return () => undefined;
    },
  };
  return {
    bridge,
    invoked,
    deliver: (name, payload = null) => handler(name, payload),
    reset: () => void (invoked.length = 0),
  };
}
