// Builds the presence store and shows the BLF screen as the application does, with the token from the query.
import { createRoot } from "react-dom/client";
import { BlfScreen } from "../../../apps/desktop/src/screens/BlfScreen";
import { useStore } from "../../../apps/desktop/src/lib/useStore";
import { BlfPresenceStore, type BlfPresence } from "../../../apps/desktop/src/realtime/presence";
import { AppThemeProvider } from "../../../apps/desktop/src/theme";

declare global {
  interface Window {
    __calls: string[];
  }
}
window.__calls = [];

const store = new BlfPresenceStore();
store.follow(new URLSearchParams(window.location.search).get("token"));
const whole = (state: BlfPresence) => state;

function Harness() {
  const presence = useStore(store, whole);
  return <BlfScreen {...presence} onCall={(extension) => window.__calls.push(extension)} />;
}

createRoot(document.getElementById("root")!).render(
  <AppThemeProvider>
    <Harness />
  </AppThemeProvider>,
);
