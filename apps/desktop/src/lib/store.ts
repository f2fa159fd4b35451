import type { ReadableStore } from "./useStore";

// The one protocol of the page's plain stores: the current state, and a call to every reader when
// it is replaced. A store extends it and replaces its state through `publish` only.
export class Store<S> implements ReadableStore<S> {
  private readonly listeners = new Set<() => void>();

  constructor(private current: S) {}

  getState = (): S => this.current;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  protected publish(next: S): void {
    if (next === this.current) return;
    this.current = next;
    for (const listener of Array.from(this.listeners)) listener();
  }
}
