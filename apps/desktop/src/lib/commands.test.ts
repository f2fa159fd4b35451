import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { CommandName, RefusedCommand } from "./commands";

// Every typed name, once; the compiler holds this list and the Commands interface together
// (a missing or an extra name fails the type check).
const TYPED = {
  app_version: true,
  updater_manifest_url: true,
  show_window: true,
  hide_window: true,
  minimize_window: true,
  call_debug_log_path: true,
  append_call_debug: true,
  open_call_debug_log: true,
  notify_incoming_call: true,
  show_attendance_window: true,
  close_attendance_window: true,
  focus_attendance_window: true,
  reposition_attendance_window: true,
  "app.name": true,
  "app.version": true,
  "app.identifier": true,
  "app.shell_version": true,
  "event.listen": true,
  "event.unlisten": true,
  "event.emit": true,
  "event.emit_to": true,
  "tray.is_active": true,
  "window.is_visible": true,
  "window.is_focused": true,
  "window.is_minimized": true,
  "window.is_maximized": true,
  "window.is_decorated": true,
  "window.is_resizable": true,
  "window.title": true,
  "window.inner_size": true,
  "window.outer_size": true,
  "window.outer_position": true,
  "window.scale_factor": true,
  "window.toggle_maximize": true,
  "window.minimize": true,
  "window.close": true,
  "window.hide": true,
  "window.show": true,
  "window.set_focus": true,
  "window.start_dragging": true,
  "window.set_title": true,
  "deep_link.get_current": true,
  "notification.is_permission_granted": true,
  "notification.request_permission": true,
  "notification.notify": true,
  "process.exit": true,
  "process.restart": true,
  "open.open": true,
  "store.load": true,
  "store.get": true,
  "store.set": true,
  "store.has": true,
  "store.delete": true,
  "store.clear": true,
  "store.reset": true,
  "store.keys": true,
  "store.values": true,
  "store.entries": true,
  "store.length": true,
  "store.save": true,
  "store.reload": true,
  "updater.check": true,
  "updater.download": true,
  "updater.install": true,
  "updater.download_and_install": true,
  "window_state.filename": true,
  "window_state.save": true,
  "window_state.restore": true,
  "http.fetch": true,
  "http.fetch_cancel": true,
  "credentials.get": true,
  "credentials.set": true,
  "credentials.delete": true,
} satisfies Record<CommandName, true>;

const REFUSED = { "window.set_title": true } satisfies Record<RefusedCommand, true>;

type Json = Record<string, any>;

// Command names each window is granted, read the way the shell reads the table: a reference
// "service:name" is a set (expanded in its service) or a permission; one without a service is
// the application's own; a permission's names are "service.command", or bare for the application.
function grantedByWindow(table: Json): Map<string, Set<string>> {
  const allowed = new Map<string, Set<string>>();
  const denied = new Map<string, Set<string>>();
  const expand = (ref: string, context: string, out: Array<[string, Json]>, depth: number) => {
    if (depth > 16) throw new Error(`sets nested too deep at ${ref}`);
    const colon = ref.indexOf(":");
    const service = colon >= 0 ? ref.slice(0, colon) : context;
    const name = colon >= 0 ? ref.slice(colon + 1) : ref;
    if (!service) {
      const perm = table.application.permissions[name];
      if (!perm) throw new Error(`unknown permission ${ref}`);
      out.push(["", perm]);
      return;
    }
    const svc = table.services[service];
    if (!svc) throw new Error(`unknown service in ${ref}`);
    const set = svc.sets?.[name];
    if (set) {
      for (const member of set as string[]) expand(member, service, out, depth + 1);
      return;
    }
    const perm = svc.permissions[name];
    if (!perm) throw new Error(`unknown permission ${service}:${name}`);
    out.push([service, perm]);
  };
  const add = (into: Map<string, Set<string>>, window: string, key: string) => {
    if (!into.has(window)) into.set(window, new Set());
    into.get(window)!.add(key);
  };
  for (const cap of table.capabilities as Json[]) {
    for (const ref of cap.permissions as Array<string | Json>) {
      const perms: Array<[string, Json]> = [];
      expand(typeof ref === "string" ? ref : ref.identifier, "", perms, 0);
      for (const [service, perm] of perms) {
        const key = (command: string) => (service ? `${service}.${command}` : command);
        for (const window of cap.windows as string[]) {
          for (const command of perm.allow as string[]) add(allowed, window, key(command));
          for (const command of perm.deny as string[]) add(denied, window, key(command));
        }
      }
    }
  }
  for (const [window, names] of denied) for (const name of names) allowed.get(window)?.delete(name);
  return allowed;
}

const table = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../../../config/capabilities.json"), "utf8")) as Json;
const granted = grantedByWindow(table);
const grantedAnywhere = new Set([...granted.values()].flatMap((names) => [...names]));
const typed = Object.keys(TYPED);

describe("typed command names and the capability table", () => {
  it("reads both windows' grants", () => {
    expect([...granted.keys()].sort()).toEqual(["attendance", "main"]);
    expect(granted.get("main")).toContain("app_version");
    expect(granted.get("attendance")).toContain("close_attendance_window");
  });

  it("grants names as written: the shell matches a command name exactly, never by pattern", () => {
    expect([...grantedAnywhere].filter((name) => /[*?[\]]/.test(name))).toEqual([]);
  });

  it("every typed name is granted to some window, except the ones refused on purpose", () => {
    expect(typed.filter((name) => !grantedAnywhere.has(name) && !(name in REFUSED))).toEqual([]);
  });

  it("the names refused on purpose are granted to no window", () => {
    expect(Object.keys(REFUSED).filter((name) => grantedAnywhere.has(name))).toEqual([]);
  });

  it("every granted name is typed", () => {
    expect([...grantedAnywhere].filter((name) => !(name in TYPED)).sort()).toEqual([]);
  });
});
