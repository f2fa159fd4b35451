// Mounts the presence hook and the BLF screen as the application does, with the token from the query.
import { createRoot } from "react-dom/client";
import { BlfScreen } from "../../../apps/desktop/src/screens/BlfScreen";
import { useBlfPresence } from "../../../apps/desktop/src/softphone/presence";
import { AppThemeProvider } from "../../../apps/desktop/src/theme";

declare global {
  interface Window {
    __calls: string[];
  }
}
window.__calls = [];

function Harness() {
  const token = new URLSearchParams(window.location.search).get("token");
  const presence = useBlfPresence(token);
  return <BlfScreen {...presence} onCall={(extension) => window.__calls.push(extension)} />;
}

createRoot(document.getElementById("root")!).render(
  <AppThemeProvider>
    <Harness />
  </AppThemeProvider>,
);
