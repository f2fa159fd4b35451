// Hands the main page's root objects down the tree, and the thin hooks that read them.
import { createContext, useContext, type ReactNode } from "react";
import type { AgentAttendanceState } from "../attendance/agentAttendance";
import { useStore } from "../lib/useStore";
import type { MainPage } from "./mainPage";
import type { MainScreenState } from "../session/mainScreen";
import type { SessionState } from "../session/sessionStore";
import { SoftphoneProvider } from "../softphone/SoftphoneProvider";
import type { CallHistoryState } from "../softphone/history";
import type { BlfPresence } from "../realtime/presence";

const MainPageContext = createContext<MainPage | null>(null);

export function MainPageProvider({ page, children }: { page: MainPage; children?: ReactNode }) {
  return (
    <MainPageContext.Provider value={page}>
      <SoftphoneProvider engine={page.engine}>{children}</SoftphoneProvider>
    </MainPageContext.Provider>
  );
}

export function useMainPage(): MainPage {
  const page = useContext(MainPageContext);
  if (!page) throw new Error("useMainPage fora de MainPageProvider");
  return page;
}

// One slice of the session; the caller re-renders only when that slice changes.
export function useSession<T>(selector: (state: SessionState) => T): T {
  return useStore(useMainPage().session, selector);
}

export function useMainScreen<T>(selector: (state: MainScreenState) => T): T {
  return useStore(useMainPage().screen, selector);
}

export function useAgentAttendance<T>(selector: (state: AgentAttendanceState) => T): T {
  return useStore(useMainPage().attendance, selector);
}

export function useCallHistory<T>(selector: (state: CallHistoryState) => T): T {
  return useStore(useMainPage().history, selector);
}

const wholePresence = (state: BlfPresence) => state;

export function usePresence(): BlfPresence {
  return useStore(useMainPage().presence, wholePresence);
}
