// Every native command a page may name, with its arguments and its answer. A name that is
// not here does not compile; config/capabilities.json grants each of them to some window
// (checked by commands.test.ts).
import type { AttendanceSessionPayload } from "./attendanceRecord";

// A command that takes no arguments.
type NoArgs = Record<string, never>;

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

// The shell's HTTP answer: the body travels as base64.
export interface NativeHttpAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  bodyBase64: string;
}

export interface HttpFetchArgs {
  url: string;
  method: string;
  headers: [string, string][];
  body: string | null;
  bodyBase64?: string;
  // Milliseconds; null leaves the shell's own limit.
  connectTimeout: number | null;
  // The page's name for the request, by which "http.fetch_cancel" ends it.
  requestId?: string;
  // Milliseconds, 1 to 600000: the bound on the whole request, past which the shell ends it.
  timeout?: number;
}

export interface UpdateOffer {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

export interface StoreGetAnswer {
  exists: boolean;
  value: unknown;
}

interface StoreArgs {
  path: string;
}
interface StoreKeyArgs extends StoreArgs {
  key: string;
}

interface Size {
  width: number;
  height: number;
}

export interface Commands {
  // The application's own commands.
  app_version: Command<NoArgs, string>;
  updater_manifest_url: Command<NoArgs, string>;
  show_window: Command<NoArgs, void>;
  hide_window: Command<NoArgs, void>;
  minimize_window: Command<NoArgs, void>;
  call_debug_log_path: Command<NoArgs, string>;
  append_call_debug: Command<{ line: string }, void>;
  open_call_debug_log: Command<NoArgs, void>;
  notify_incoming_call: Command<{ callerName: string; callerNumber: string }, void>;
  // The client-record window: shown (or updated) with a record, closed, focused, docked again.
  show_attendance_window: Command<{ session: AttendanceSessionPayload }, void>;
  close_attendance_window: Command<NoArgs, void>;
  focus_attendance_window: Command<NoArgs, void>;
  reposition_attendance_window: Command<NoArgs, void>;

  "app.name": Command<NoArgs, string>;
  "app.version": Command<NoArgs, string>;
  "app.identifier": Command<NoArgs, string>;
  "app.shell_version": Command<NoArgs, string>;

  "event.listen": Command<{ event: string }, void>;
  "event.unlisten": Command<{ event: string }, void>;
  "event.emit": Command<{ event: string; payload: unknown }, void>;
  "event.emit_to": Command<{ event: string; target: string; payload: unknown }, void>;

  "tray.is_active": Command<NoArgs, boolean>;

  "window.is_visible": Command<NoArgs, boolean>;
  "window.is_focused": Command<NoArgs, boolean>;
  "window.is_minimized": Command<NoArgs, boolean>;
  "window.is_maximized": Command<NoArgs, boolean>;
  "window.is_decorated": Command<NoArgs, boolean>;
  "window.is_resizable": Command<NoArgs, boolean>;
  "window.title": Command<NoArgs, string>;
  "window.inner_size": Command<NoArgs, Size>;
  "window.outer_size": Command<NoArgs, Size>;
  "window.outer_position": Command<NoArgs, { x: number; y: number }>;
  "window.scale_factor": Command<NoArgs, number>;
  "window.toggle_maximize": Command<NoArgs, void>;
  "window.minimize": Command<NoArgs, void>;
  "window.close": Command<NoArgs, void>;
  "window.hide": Command<NoArgs, void>;
  "window.show": Command<NoArgs, void>;
  "window.set_focus": Command<NoArgs, void>;
  "window.start_dragging": Command<NoArgs, void>;
  // Refused to every window on purpose (see RefusedCommand).
  "window.set_title": Command<{ title: string }, void>;

  "deep_link.get_current": Command<NoArgs, string[] | null>;

  "notification.is_permission_granted": Command<NoArgs, boolean>;
  "notification.request_permission": Command<NoArgs, string>;
  "notification.notify": Command<{ title: string; body?: string }, void>;

  "process.exit": Command<{ code?: number }, void>;
  "process.restart": Command<NoArgs, void>;

  "open.open": Command<{ path: string }, void>;

  "store.load": Command<StoreArgs, void>;
  "store.get": Command<StoreKeyArgs, StoreGetAnswer>;
  "store.set": Command<StoreKeyArgs & { value: unknown }, void>;
  "store.has": Command<StoreKeyArgs, boolean>;
  "store.delete": Command<StoreKeyArgs, boolean>;
  "store.clear": Command<StoreArgs, void>;
  "store.reset": Command<StoreArgs, void>;
  "store.keys": Command<StoreArgs, string[]>;
  "store.values": Command<StoreArgs, unknown[]>;
  "store.entries": Command<StoreArgs, [string, unknown][]>;
  "store.length": Command<StoreArgs, number>;
  "store.save": Command<StoreArgs, void>;
  "store.reload": Command<StoreArgs, void>;

  "updater.check": Command<{ timeout?: number }, UpdateOffer | null>;
  "updater.download": Command<{ rid: number }, void>;
  "updater.install": Command<{ rid: number }, void>;
  "updater.download_and_install": Command<{ rid: number }, void>;

  "window_state.filename": Command<NoArgs, string>;
  "window_state.save": Command<NoArgs, void>;
  "window_state.restore": Command<{ label: string }, void>;

  "http.fetch": Command<HttpFetchArgs, NativeHttpAnswer>;
  // Ends the calling window's request of that name, wherever it is; nothing is sent after it.
  "http.fetch_cancel": Command<{ requestId: string }, null>;

  "credentials.get": Command<{ key: string }, string | null>;
  "credentials.set": Command<{ key: string; value: string }, void>;
  "credentials.delete": Command<{ key: string }, void>;
}

// Asked for although no window is granted it: the main page sets its own title, the shell
// refuses, the page ignores the refusal and the title set at start-up stays.
export type RefusedCommand = "window.set_title";

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

// The arguments may be left out where every one of them is optional.
export type CommandArgsParam<K extends CommandName> = NoArgs extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];
