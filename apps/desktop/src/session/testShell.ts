// A stand-in shell for unit tests: the key-value store and the credential store in memory.
import { vi } from "vitest";

export interface FakeShell {
  files: Map<string, Record<string, unknown>>;
  secrets: Map<string, string>;
  invoke: ReturnType<typeof vi.fn>;
  failCredentials: boolean;
}

export function installFakeShell(): FakeShell {
  const shell: FakeShell = { files: new Map(), secrets: new Map(), invoke: vi.fn(), failCredentials: false };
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
  window.__quorvaneBridge = { label: "main", invoke: shell.invoke as any, onEvent: () => () => undefined };
  return shell;
}

export function removeFakeShell(): void {
  delete window.__quorvaneBridge;
}

export function jsonResponse(status: number, body: unknown): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}
