import { afterEach, beforeEach, vi } from "vitest";

// The one stand-in for the shell's page bridge in unit tests. `installShell` answers the page's
// commands with `invoke`; what the shell delivers reaches the page's one event handler through
// `deliver`. The page is marked as inside the shell unless `shellFlag` is false. `removeShell`
// undoes it. `installMemoryShell` is a shell whose key-value and credential stores live in memory.
type Handler = (name: string, payload: unknown) => void;
type Invoke = (cmd: string, args: any) => Promise<unknown>;

export interface ShellOptions {
  shellFlag?: boolean;
  label?: string;
}

export interface BridgeStandIn {
  label: string;
  invoke: Invoke;
  onEvent(handler: Handler): () => void;
}

// Puts a bridge of the test's own making in place (one kept across cases, say).
export function installBridge(bridge: BridgeStandIn, { shellFlag = true }: Pick<ShellOptions, "shellFlag"> = {}): void {
  if (shellFlag) window.__QUORVANE_SHELL__ = true;
  window.__quorvaneBridge = bridge;
}

export function installShell(invoke: Invoke, { shellFlag = true, label = "main" }: ShellOptions = {}) {
  let handler: Handler | null = null;
  installBridge(
    {
      label,
      invoke,
      onEvent: (h) => {
        handler = h;
        return () => (handler = null);
      },
    },
    { shellFlag },
  );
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

export interface MemoryShell {
  files: Map<string, Record<string, unknown>>;
  secrets: Map<string, string>;
  invoke: ReturnType<typeof vi.fn>;
  failCredentials: boolean;
}

export function installMemoryShell(): MemoryShell {
  const shell: MemoryShell = { files: new Map(), secrets: new Map(), invoke: vi.fn(), failCredentials: false };
  shell.invoke.mockImplementation(async (command: string, args: Record<string, any>) => {
    if (command.startsWith("credentials.")) {
      if (shell.failCredentials) throw "cofre de credenciais: indisponível";
      if (command === "credentials.get") return shell.secrets.get(args.key) ?? null;
      if (command === "credentials.set") return void shell.secrets.set(args.key, args.value);
      if (command === "credentials.delete") return void shell.secrets.delete(args.key);
    }
    if (command.startsWith("store.")) {
      const file = shell.files.get(args.path) ?? {};
      shell.files.set(args.path, file);
      if (command === "store.get") return args.key in file ? { exists: true, value: file[args.key] } : { exists: false, value: null };
      if (command === "store.set") return void (file[args.key] = JSON.parse(JSON.stringify(args.value)));
      if (command === "store.delete") return delete file[args.key];
    }
    if (command === "append_call_debug") return null;
    throw new Error(`unexpected command ${command}`);
  });
  installShell(shell.invoke as Invoke, { shellFlag: false });
  return shell;
}

export function jsonResponse(status: number, body: unknown): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}
