// Hands a page's one engine down the component tree.
import { createContext, useContext, type ReactNode } from "react";
import type { SoftphoneEngine } from "./engine";

export const SoftphoneContext = createContext<SoftphoneEngine | null>(null);

export function SoftphoneProvider({ engine, children }: { engine: SoftphoneEngine; children?: ReactNode }) {
  return <SoftphoneContext.Provider value={engine}>{children}</SoftphoneContext.Provider>;
}

// The page's engine; null outside a provider.
export function useSoftphoneEngine(): SoftphoneEngine | null {
  return useContext(SoftphoneContext);
}
