// Page side of the shell bridge. The shell injects `window.__quorvaneBridge` and
// `window.__QUORVANE_SHELL__` into every page it hosts, before the page's own
// scripts run. Outside the shell both are missing and every call rejects.
import type { CommandArgs, CommandArgsParam, CommandName, CommandResult } from "./commands";
import { Emitter, type Unsubscribe } from "./emitter";
import type { EventName, EventPayload, EventPayloadParam, PageEventName } from "./events";

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

interface NativeBridge {
  invoke(command: string, args: unknown): Promise<unknown>;
  onEvent(handler: (name: string, payload: unknown) => void): () => void;
  label: string;
}

declare global {
  interface Window {
    __quorvaneBridge?: NativeBridge;
    __QUORVANE_SHELL__?: boolean;
  }
}

function nativeBridge(): NativeBridge | undefined {
  return typeof window !== "undefined" ? window.__quorvaneBridge : undefined;
}

export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && !!window.__quorvaneBridge;
}

export const insideShellFlag: boolean = typeof window !== "undefined" && window.__QUORVANE_SHELL__ === true;

export function invokeCommand<K extends CommandName>(command: K, ...rest: CommandArgsParam<K>): Promise<CommandResult<K>> {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(new Error(`Comando "${command}" indisponível fora do aplicativo.`));
  return invokeOn(bridge, command, (rest[0] ?? {}) as CommandArgs<K>);
}

function invokeOn<K extends CommandName>(bridge: NativeBridge, command: K, args: CommandArgs<K>): Promise<CommandResult<K>> {
  return bridge.invoke(command, args) as Promise<CommandResult<K>>;
}

// The native side counts subscriptions per name: each handler holds one, taken
// when it is added and given back when it is removed, so the two always match.
const listeners = new Map<string, Emitter<ShellEvent<unknown>>>();
let detachNative: Unsubscribe | null = null;

function ensureNativeHook(bridge: NativeBridge) {
  if (detachNative) return;
  detachNative = bridge.onEvent((name, payload) => {
    listeners.get(name)?.emit({ event: name, payload: payload ?? null });
  });
}

export async function listenEvent<K extends EventName>(
  name: K,
  handler: (event: ShellEvent<EventPayload<K>>) => void,
): Promise<Unsubscribe> {
  const bridge = nativeBridge();
  if (!bridge) throw new Error(`Eventos indisponíveis fora do aplicativo (${name}).`);
  await invokeOn(bridge, "event.listen", { event: name });
  ensureNativeHook(bridge);
  let emitter = listeners.get(name);
  if (!emitter) listeners.set(name, (emitter = new Emitter({ tag: "bridge", describe: (e) => e.event })));
  const own = emitter;
  const off = own.on((e) => handler(e as ShellEvent<EventPayload<K>>));
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    off();
    if (own.size === 0 && listeners.get(name) === own) listeners.delete(name);
    void invokeOn(bridge, "event.unlisten", { event: name }).catch(() => undefined);
  };
}

export async function emitEvent<K extends PageEventName>(name: K, ...rest: EventPayloadParam<K>): Promise<void> {
  const payload = rest[0];
  await invokeCommand("event.emit", { event: name, payload: payload === undefined ? null : payload });
}

// Holds a subscription that is still on its way: the release is returned at once, and one that
// comes after the release was called ends the subscription as soon as it arrives. A subscription
// that fails (outside the shell) holds nothing.
export function subscribeShell(start: () => Promise<Unsubscribe>): Unsubscribe {
  let stop: Unsubscribe | null = null;
  let dropped = false;
  start().then(
    (s) => {
      if (dropped) s();
      else stop = s;
    },
    () => undefined,
  );
  return () => {
    if (dropped) return;
    dropped = true;
    stop?.();
    stop = null;
  };
}

export interface WindowHandle {
  label: string;
  minimize(): Promise<void>;
  setTitle(title: string): Promise<void>;
  isDecorated(): Promise<boolean>;
  onMoved(handler: (position: { x: number; y: number }) => void): Promise<() => void>;
}

export function currentWindow(): WindowHandle {
  const label = nativeBridge()?.label ?? "";
  return {
    label,
    minimize: () => invokeCommand("window.minimize"),
    setTitle: (title: string) => invokeCommand("window.set_title", { title }),
    isDecorated: () => invokeCommand("window.is_decorated"),
    onMoved: (handler) => listenEvent("window://moved", (e) => handler(e.payload)),
  };
}

export const windowControls = {
  minimize: () => currentWindow().minimize(),
  hide: () => invokeCommand("hide_window"),
  show: () => invokeCommand("show_window"),
};
