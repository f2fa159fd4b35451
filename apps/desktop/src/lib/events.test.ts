import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { EventName, ShellEvents } from "./events";

// Every typed name with its sender, once; the compiler holds this list and the ShellEvents
// table together (a missing or an extra name, or another sender, fails the type check).
const TYPED = {
  "window://moved": "shell",
  "deep-link://new-url": "shell",
  "ws-local:message": "shell",
  "updater:download": "shell",
  "app:exiting": "shell",
  "app:exit-ready": "page",
  "attendance:session_init": "shell",
  "attendance:session_updated": "shell",
  "attendance:closing": "shell",
  "attendance:request_session": "page",
  "attendance:call_ended": "page",
  "attendance:hangup_requested": "page",
  "attendance:request_token": "page",
  "attendance:access_token": "page",
  "attendance:call_state": "page",
  "attendance:request_call_state": "page",
  "attendance:paused": "page",
  "attendance:finalized": "page",
} as const satisfies { [K in EventName]: ShellEvents[K]["from"] };

const typed = new Map<string, string>(Object.entries(TYPED));

const root = resolve(import.meta.dirname, "../../../../src");
function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(h|cpp)$/.test(entry.name) ? [path] : [];
  });
}
const files = sources(root).map((path) => ({ path: relative(root, path), text: readFileSync(path, "utf8") }));

// The native event names: constants named k…Event in the headers, as arrays or pointers,
// free or members of a class.
const constants = new Map<string, string>();
for (const { path, text } of files.filter((f) => f.path.endsWith(".h"))) {
  for (const m of text.matchAll(/constexpr\s+(?:const\s+)?char\s*(?:\*\s*)?(k\w*Event)\s*(?:\[\])?\s*=\s*"([^"]*)"/g)) {
    if (constants.has(m[1])) throw new Error(`${m[1]} defined twice (${path})`);
    constants.set(m[1], m[2]);
  }
}

// What the shell does with each name, read from its calls: emit_event / emit_ordered_event
// (it sends) and listen_native (it listens). A first argument that is neither a literal nor a
// k… name is a name handed through (the pages' own event.emit) or a declaration.
const sent = new Set<string>();
const heard = new Set<string>();
const literals: string[] = [];
const unknownNames: string[] = [];
for (const { path, text } of files) {
  for (const m of text.matchAll(/\b(emit_event|emit_ordered_event|listen_native)\(\s*([^,()]+?)\s*,/g)) {
    const arg = m[2];
    if (arg.startsWith('"')) {
      literals.push(`${path}: ${m[1]}(${arg}`);
      continue;
    }
    const name = /^(?:\w+::)*(k\w+)$/.exec(arg)?.[1];
    if (!name) continue;
    const value = constants.get(name);
    if (value === undefined) {
      unknownNames.push(`${path}: ${name}`);
      continue;
    }
    (m[1] === "listen_native" ? heard : sent).add(value);
  }
}

describe("typed event names and the shell's own", () => {
  it("reads the shell's names and calls", () => {
    expect(constants.get("kExitingEvent")).toBe("app:exiting");
    expect(sent).toContain("attendance:session_init");
    expect(heard).toContain("app:exit-ready");
  });

  it("the shell names every event by a header constant, never by a literal at the call", () => {
    expect(literals).toEqual([]);
    expect(unknownNames).toEqual([]);
  });

  it("every native constant is typed", () => {
    expect([...constants.values()].filter((name) => !typed.has(name)).sort()).toEqual([]);
  });

  it("the shell sends exactly the names typed as the shell's", () => {
    const fromShell = [...typed].filter(([, from]) => from === "shell").map(([name]) => name);
    expect([...sent].sort()).toEqual(fromShell.sort());
  });

  it("the shell listens only to names pages send", () => {
    expect([...heard].filter((name) => typed.get(name) !== "page")).toEqual([]);
  });

  it("every native constant is sent or heard by the shell", () => {
    expect([...constants.values()].filter((name) => !sent.has(name) && !heard.has(name))).toEqual([]);
  });
});
