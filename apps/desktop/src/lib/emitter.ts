// The page's one event mechanism: every store and the shell's events deliver through it, and every
// subscription is ended the same way. A listener that throws is logged and contained: the others
// still hear the event and the code that emitted it goes on.
import { errorText } from "./errorText";

// Where listeners' failures are told unless an emitter names its own place: the diagnostic log
// installs itself here when it loads (it builds on this module, so this one cannot import it).
export type FailureSink = (tag: string, message: string) => void;
let failureSink: FailureSink = (tag, message) => console.warn(`[Quorvane:${tag}]`, message);
export function setFailureSink(sink: FailureSink): void {
  failureSink = sink;
}

// What a subscription hands back: calling it ends the subscription; later calls do nothing.
export type Unsubscribe = () => void;

export interface EmitterOptions<E> {
  // The diagnostic log's tag and what the failure line says the listener heard.
  tag?: string;
  describe?: (event: E) => string;
  // Where a listener's failure is told; the diagnostic log by default. The log's own readers
  // cannot be reported to the log they read.
  report?: (message: string) => void;
  // An event emitted from inside a listener waits until every listener heard the current one,
  // so every listener hears the events in the order they were emitted.
  queued?: boolean;
}

interface Entry<E> {
  listener: (event: E) => void;
  active: boolean;
}

export class Emitter<E = void> {
  private readonly entries = new Set<Entry<E>>();
  private readonly pending: E[] = [];
  private delivering = false;

  constructor(private readonly options: EmitterOptions<E> = {}) {}

  get size(): number {
    return this.entries.size;
  }

  // A listener added during a delivery hears the next event, not the current one; one ended
  // during a delivery hears nothing more, not even the current event.
  on = (listener: (event: E) => void): Unsubscribe => {
    const entry: Entry<E> = { listener, active: true };
    this.entries.add(entry);
    return () => {
      entry.active = false;
      this.entries.delete(entry);
    };
  };

  emit(event: E): void {
    if (!this.options.queued) {
      this.deliver(event);
      return;
    }
    this.pending.push(event);
    if (this.delivering) return;
    this.delivering = true;
    try {
      while (this.pending.length) this.deliver(this.pending.shift() as E);
    } finally {
      this.delivering = false;
    }
  }

  private deliver(event: E): void {
    for (const entry of Array.from(this.entries)) {
      if (!entry.active) continue;
      try {
        entry.listener(event);
      } catch (err) {
        this.failed(event, err);
      }
    }
  }

  private failed(event: E, err: unknown): void {
    try {
      const about = this.options.describe ? ` de ${this.options.describe(event)}` : "";
      const message = `ouvinte${about} falhou: ${errorText(err)}`;
      if (this.options.report) this.options.report(message);
      else failureSink(this.options.tag ?? "app", message);
    } catch {
      // Reporting never breaks the delivery.
    }
  }
}

// The subscriptions one owner holds, ended together, each on its own: one that fails is logged
// and the rest still end.
export class Subscriptions {
  private held: Unsubscribe[] = [];

  constructor(private readonly tag = "app") {}

  get size(): number {
    return this.held.length;
  }

  add(...subscriptions: Unsubscribe[]): void {
    this.held.push(...subscriptions);
  }

  release(): void {
    for (const unsubscribe of this.held.splice(0)) {
      try {
        unsubscribe();
      } catch (err) {
        failureSink(this.tag, `encerrar uma inscrição falhou: ${errorText(err)}`);
      }
    }
  }
}
