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

// What the shell does with each name, read from its calls: emit_event / emit_ordered_event /
// emit_event_off_loop (it sends) and listen_native (it listens). Every call's first argument is
// read whole (parentheses balanced, over lines); one that is neither a literal, a k… name, a
// declaration's parameter nor a name handed through at a known place is a call the test cannot
// read, and fails it.
const CALL = /\b(emit_event|emit_ordered_event|emit_event_off_loop|listen_native)\s*\(/g;
// Where the shell hands a page's own name through ("event.emit"), checked by its name rule there.
const HANDED_THROUGH = new Set(["lib/shell/app.cpp: event", "lib/shell/core_commands.cpp: name"]);

interface ReadCalls {
  sent: Set<string>;
  heard: Set<string>;
  literals: string[];
  unknownNames: string[];
  unread: string[];
}

// The first argument of the call whose "(" ends at `open`, up to its top-level comma or ")".
function firstArgument(text: string, open: number): string | null {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'") {
      // Skips a quoted text (escapes included).
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === "\\") i++;
      continue;
    }
    if (c === "(" || c === "{" || c === "[") depth++;
    else if (c === ")" || c === "}" || c === "]") {
      if (depth === 0) return text.slice(open, i).trim();
      depth--;
    } else if (c === "," && depth === 0) return text.slice(open, i).trim();
  }
  return null;
}

function readCalls(sources: Array<{ path: string; text: string }>, names: Map<string, string>): ReadCalls {
  const read: ReadCalls = { sent: new Set(), heard: new Set(), literals: [], unknownNames: [], unread: [] };
  for (const { path, text } of sources) {
    for (const m of text.matchAll(CALL)) {
      const arg = firstArgument(text, (m.index ?? 0) + m[0].length);
      const where = `${path}: ${m[1]}(${arg ?? text.slice((m.index ?? 0) + m[0].length, (m.index ?? 0) + m[0].length + 40)}`;
      if (arg === null) {
        read.unread.push(where);
        continue;
      }
      if (/^"(?:[^"\\]|\\.)*"$/.test(arg)) {
        read.literals.push(where);
        continue;
      }
      // The functions' own declarations and definitions.
      if (/^const\s+std::string\s*&\s*\w+$/.test(arg)) continue;
      if (HANDED_THROUGH.has(`${path}: ${arg}`)) continue;
      const name = /^(?:\w+::)*(k\w+)$/.exec(arg)?.[1];
      if (!name) {
        read.unread.push(where);
        continue;
      }
      const value = names.get(name);
      if (value === undefined) {
        read.unknownNames.push(`${path}: ${name}`);
        continue;
      }
      (m[1] === "listen_native" ? read.heard : read.sent).add(value);
    }
  }
  return read;
}

const { sent, heard, literals, unknownNames, unread } = readCalls(files, constants);

describe("the reader of the shell's calls", () => {
  const names = new Map([["kOneEvent", "one:event"]]);
  it.each<[string, string, Partial<Record<keyof ReadCalls, string[]>>]>([
    ["a constant", "app.emit_event(kOneEvent, payload);", { sent: ["one:event"] }],
    ["a constant of a class, over lines", "app.emit_ordered_event(\n    Window::kOneEvent,\n    encode(x, y));", { sent: ["one:event"] }],
    ["a listener", "listen_native(kOneEvent, [](const json& p) { use(p, 1); });", { heard: ["one:event"] }],
    ["a literal", 'emit_event("one:event", payload);', { literals: ['x.cpp: emit_event("one:event"'] }],
    ["an unknown constant", "emit_event(kOtherEvent, payload);", { unknownNames: ["x.cpp: kOtherEvent"] }],
    ["a plain variable", "emit_event(name, payload);", { unread: ["x.cpp: emit_event(name"] }],
    ["an argument with parentheses", "emit_event(std::string(kOneEvent), payload);", { unread: ["x.cpp: emit_event(std::string(kOneEvent)"] }],
    ["a call of a call", "emit_event_off_loop(pick(a, b), payload);", { unread: ["x.cpp: emit_event_off_loop(pick(a, b)"] }],
    ["a call cut short", "emit_event(kOneEvent", { unread: ["x.cpp: emit_event(kOneEvent"] }],
    ["a declaration", "bool emit_event(const std::string& event, const json& payload);", {}],
  ])("%s", (_label, text, expected) => {
    const read = readCalls([{ path: "x.cpp", text }], names);
    expect({
      sent: [...read.sent],
      heard: [...read.heard],
      literals: read.literals,
      unknownNames: read.unknownNames,
      unread: read.unread,
    }).toEqual({ sent: [], heard: [], literals: [], unknownNames: [], unread: [], ...expected });
  });
});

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

  it("every call of the shell's is read", () => {
    expect(unread).toEqual([]);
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
