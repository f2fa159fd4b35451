// The page's goodbye before the program ends or restarts (or its window closes): the shell tells
// it and waits a short while, so the phone can leave its SIP registrar instead of leaving a
// contact behind that calls would still be forked to until it expires.
import { emitEvent, listenEvent } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";

export const EXITING_EVENT = "app:exiting";
export const EXIT_READY_EVENT = "app:exit-ready";

interface FarewellEngine {
  farewell(): Promise<void>;
}

// Returns the release.
export function wireFarewell(engine: FarewellEngine): () => void {
  let live = true;
  let release: (() => void) | null = null;
  listenEvent(EXITING_EVENT, () => {
    logCallDebug("sip", "a aplicação vai terminar: a sair do registo SIP");
    void engine
      .farewell()
      .catch(() => undefined)
      .then(() => emitEvent(EXIT_READY_EVENT, null))
      .catch(() => undefined);
  })
    .then((stop) => {
      if (live) release = stop;
      else stop();
    })
    .catch(() => undefined);
  return () => {
    live = false;
    release?.();
    release = null;
  };
}
