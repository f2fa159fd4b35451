// A shell for the session's tests: the key-value store and the keyring in memory, and a PBX
// behind "http.fetch" whose answers the test releases one by one, in the order it chooses.
// Paths given to `answerAlways` are answered at once.
import { vi } from "vitest";
import { installShell } from "./fakeShell";

export interface PbxAnswer {
  status: number;
  body?: unknown;
  // Sent as it is, not as JSON.
  text?: string;
}

export interface PendingRequest {
  key: string;
  method: string;
  path: string;
  query: URLSearchParams;
  url: string;
  headers: Record<string, string>;
  body: any;
  settle(answer: PbxAnswer | "no-answer"): void;
}

const b64 = (text: string) => btoa(unescape(encodeURIComponent(text)));

export function sessionShell() {
  const files = new Map<string, Record<string, unknown>>();
  const secrets = new Map<string, string>();
  const commands: Array<[string, any]> = [];
  const pending: PendingRequest[] = [];
  const requests: PendingRequest[] = [];
  const always = new Map<string, PbxAnswer | ((r: PendingRequest) => PbxAnswer)>();
  // Commands that fail as the shell fails them (a bare text), and commands held until released.
  const failing = new Map<string, string>();
  const held: Array<{ command: string; run: () => void }> = [];
  const holding = new Set<string>();

  async function local(command: string, args: any): Promise<unknown> {
    const fail = failing.get(command);
    if (fail !== undefined) throw fail;
    if (command.startsWith("credentials.")) {
      if (command === "credentials.get") return secrets.get(args.key) ?? null;
      if (command === "credentials.set") return void secrets.set(args.key, args.value);
      if (command === "credentials.delete") return void secrets.delete(args.key);
    }
    if (command.startsWith("store.")) {
      const file = files.get(args.path) ?? {};
      files.set(args.path, file);
      if (command === "store.get") return args.key in file ? { exists: true, value: file[args.key] } : { exists: false, value: null };
      if (command === "store.set") return void (file[args.key] = JSON.parse(JSON.stringify(args.value)));
      if (command === "store.delete") return delete file[args.key];
    }
    return null;
  }

  function http(args: any): Promise<unknown> {
    const url = new URL(args.url);
    const path = url.pathname.replace(/^\/api/, "");
    const headers = Object.fromEntries((args.headers as [string, string][]).map(([k, v]) => [k.toLowerCase(), v]));
    return new Promise((resolve, reject) => {
      const request: PendingRequest = {
        key: `${args.method} ${path}`,
        method: args.method,
        path,
        query: url.searchParams,
        url: args.url,
        headers,
        body: args.body ? JSON.parse(args.body) : null,
        settle(answer) {
          if (answer === "no-answer") {
            // The native client's words, address and all.
            reject(`error sending request for url (${args.url})`);
            return;
          }
          const text = answer.text ?? (answer.body === undefined ? "" : JSON.stringify(answer.body));
          resolve({ status: answer.status, statusText: "", url: args.url, headers: [["content-type", "application/json"]], bodyBase64: b64(text) });
        },
      };
      requests.push(request);
      const auto = always.get(request.key);
      if (auto) request.settle(typeof auto === "function" ? auto(request) : auto);
      else pending.push(request);
    });
  }

  const invoke = vi.fn(async (command: string, args: any) => {
    commands.push([command, args]);
    if (command === "http.fetch") return http(args);
    if (holding.has(command)) {
      return new Promise((resolve, reject) => held.push({ command, run: () => local(command, args).then(resolve, reject) }));
    }
    return local(command, args);
  });
  const { deliver } = installShell(invoke);

  const find = (key: string, match?: (r: PendingRequest) => boolean) =>
    pending.findIndex((r) => r.key === key && (!match || match(r)));

  return {
    files,
    secrets,
    commands,
    requests,
    deliver,
    answerAlways(key: string, answer: PbxAnswer | ((r: PendingRequest) => PbxAnswer)) {
      always.set(key, answer);
    },
    // As `answerAlways`, unless the test chose an answer for `key` already.
    answerByDefault(key: string, answer: PbxAnswer | ((r: PendingRequest) => PbxAnswer)) {
      if (!always.has(key)) always.set(key, answer);
    },
    fail(command: string, text: string | null) {
      if (text === null) failing.delete(command);
      else failing.set(command, text);
    },
    hold(command: string) {
      holding.add(command);
    },
    // Lets the oldest held call of `command` run, and stops holding it.
    releaseHeld(command: string) {
      holding.delete(command);
      const index = held.findIndex((h) => h.command === command);
      if (index < 0) throw new Error(`nothing held for ${command}`);
      held.splice(index, 1)[0].run();
    },
    isPending: (key: string, match?: (r: PendingRequest) => boolean) => find(key, match) >= 0,
    // Answers the oldest pending request for `key` (that `match` accepts).
    release(key: string, answer: PbxAnswer | "no-answer", match?: (r: PendingRequest) => boolean) {
      const index = find(key, match);
      if (index < 0) throw new Error(`no pending ${key}; pending: ${pending.map((r) => r.key).join(", ") || "none"}`);
      pending.splice(index, 1)[0].settle(answer);
    },
    sent: (key: string) => requests.filter((r) => r.key === key),
    command: (name: string) => commands.filter(([c]) => c === name).map(([, a]) => a),
  };
}

export type SessionShell = ReturnType<typeof sessionShell>;

// Lets pending promises and zero-delay timers run without moving the clock further.
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) {
    await vi.advanceTimersByTimeAsync(0);
    await new Promise((r) => setImmediate(r));
  }
}

export function jwt(payload: unknown): string {
  const b64url = btoa(JSON.stringify(payload)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  return `h.${b64url}.s`;
}
