import { Emitter, type Unsubscribe } from "./emitter";
import type { ReadableStore } from "./useStore";

// The one protocol of the page's plain stores: the current state, and a call to every reader when
// it is replaced. A store extends it and replaces its state through `publish` (or sets `current`
// and calls `notify` when it must act between the two).
export class Store<S> implements ReadableStore<S> {
  private readonly readers = new Emitter<void>({ tag: "app", describe: () => "estado" });

  constructor(protected current: S) {}

  getState = (): S => this.current;

  subscribe = (listener: () => void): Unsubscribe => this.readers.on(listener);

  protected notify(): void {
    this.readers.emit();
  }

  protected publish(next: S): void {
    if (next === this.current) return;
    this.current = next;
    this.notify();
  }
}
