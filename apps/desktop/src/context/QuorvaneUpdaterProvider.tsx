// The page's updater as React reads it: the store is built once at the page's composition root
// (main.tsx) and handed down by the provider; the hook is a thin face over it.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useStore } from "../lib/useStore";
import type { QuorvaneUpdaterStore, QuorvaneUpdaterValue, UpdaterState } from "../updater/updaterStore";

export * from "../updater/updaterStore";

const UpdaterContext = createContext<QuorvaneUpdaterStore | null>(null);

export function QuorvaneUpdaterProvider({ store, children }: { store: QuorvaneUpdaterStore; children: ReactNode }) {
  return <UpdaterContext.Provider value={store}>{children}</UpdaterContext.Provider>;
}

const whole = (state: UpdaterState) => state;

export function useQuorvaneUpdater(): QuorvaneUpdaterValue {
  const store = useContext(UpdaterContext);
  if (!store) throw new Error("useQuorvaneUpdater deve ser usado dentro de QuorvaneUpdaterProvider");
  const state = useStore(store, whole);
  return useMemo(
    () => ({
      ...state,
      checkForUpdate: store.checkForUpdate,
      startDownload: store.startDownload,
      relaunchApp: store.relaunchApp,
      dismissBanner: store.dismissBanner,
      showBanner: store.showBanner,
    }),
    [state, store],
  );
}
