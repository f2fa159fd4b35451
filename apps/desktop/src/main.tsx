import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import ErrorBoundary from "./components/ErrorBoundary";
import { AppThemeProvider } from "./theme/AppThemeProvider";
import { SoftphoneProvider } from "./softphone/SoftphoneProvider";
import { createSoftphoneEngine } from "./softphone/composition";
import App from "./App";
import { QuorvaneUpdaterProvider } from "./context/quorvane-updater-context";
import { createUpdaterStore } from "./updater/updaterStore";
import "./styles/index.css";
import "./styles/main.css";

// One engine for the page's whole life, made before React renders anything: a remount or
// StrictMode's double effects never make or drop a second one.
const engine = createSoftphoneEngine();
engine.start();
// The updater too: one store, one first check, whatever React does with the tree.
const updater = createUpdaterStore();
updater.start();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <AppThemeProvider>
        <QuorvaneUpdaterProvider store={updater}>
          <SoftphoneProvider engine={engine}>
            <App />
          </SoftphoneProvider>
        </QuorvaneUpdaterProvider>
      </AppThemeProvider>
    </ErrorBoundary>
  </StrictMode>,
);
