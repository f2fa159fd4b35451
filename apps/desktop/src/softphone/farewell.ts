// The page's goodbye before the program ends or restarts (or its window closes): the shell tells
// it and waits a short while, so the phone can leave its SIP registrar instead of leaving a
// contact behind that calls would still be forked to until it expires.
import { emitEvent, listenEvent, subscribeShell } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";

interface FarewellEngine {
  farewell(): Promise<void>;
}

// Returns the release.
export function wireFarewell(engine: FarewellEngine): () => void {
  return subscribeShell(() =>
    listenEvent("app:exiting", () => {
      logCallDebug("sip", "a aplicação vai terminar: a sair do registo SIP");
      void engine
        .farewell()
        .catch(() => undefined)
        .then(() => emitEvent("app:exit-ready", null))
        .catch(() => undefined);
    }),
  );
}
