import { afterEach, beforeEach, vi } from "vitest";

// A stand-in for the shell's page bridge in unit tests: `invoke` answers the page's commands,
// and what the shell delivers reaches the page's one event handler through `deliver`. The page
// is marked as inside the shell unless `shellFlag` is false. `removeShell` undoes it.
type Handler = (name: string, payload: unknown) => void;

export function installShell(invoke: (cmd: string, args: any) => Promise<unknown>, { shellFlag = true } = {}) {
  let handler: Handler | null = null;
  if (shellFlag) window.__QUORVANE_SHELL__ = true;
  window.__quorvaneBridge = {
    label: "main",
    invoke,
    onEvent: (h) => {
      handler = h;
      return () => (handler = null);
    },
  };
  return {
    deliver: (name: string, payload: unknown) => handler?.(name, payload),
    // Whether the page has an event handler set.
    handling: () => handler !== null,
  };
}

export function removeShell() {
  delete window.__quorvaneBridge;
  delete window.__QUORVANE_SHELL__;
}

// Every case of the file starts with no sockets left from the last one and fake timers at
// `now`, and ends with the shell removed and real timers back.
export function freshCases(sockets: unknown[], now: string) {
  beforeEach(() => {
    sockets.length = 0;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date(now));
  });
  afterEach(() => {
    removeShell();
    vi.useRealTimers();
  });
}
