import type { ReadableStore } from "./useStore";

// The one protocol of the page's plain stores: the current state, and a call to every reader when
// it is replaced. A store extends it and replaces its state through `publish` (or sets `current`
// and calls `notify` when it must act between the two).
export class Store<S> implements ReadableStore<S> {
  private readonly listeners = new Set<() => void>();

  constructor(protected current: S) {}

  getState = (): S => this.current;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  protected notify(): void {
    for (const listener of Array.from(this.listeners)) listener();
  }

  protected publish(next: S): void {
    if (next === this.current) return;
    this.current = next;
    this.notify();
  }
}
