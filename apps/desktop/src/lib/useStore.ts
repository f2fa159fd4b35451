import { useSyncExternalStore } from "react";
import type { Unsubscribe } from "./emitter";

/** A plain store that React can read: its current state and change notifications. */
export interface ReadableStore<S> {
  getState(): S;
  subscribe(listener: () => void): Unsubscribe;
}

/** Reads one slice of a plain store; the component re-renders only when that slice changes.
 *  The selector must return a stored value (not a new object) for unchanged state. */
export function useStore<S, T>(store: ReadableStore<S>, selector: (state: S) => T): T {
  const read = () => selector(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}
