import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import ErrorBoundary from "./components/ErrorBoundary";
import { AppThemeProvider } from "./theme/AppThemeProvider";
import App from "./App";
import { QuorvaneUpdaterProvider } from "./context/QuorvaneUpdaterProvider";
import { createMainPage } from "./mainPage";
import { MainPageProvider } from "./MainPageProvider";
import { createUpdaterStore } from "./updater/updaterStore";
import "./styles/index.css";
import "./styles/main.css";

// The page's long-lived objects (engine, session, channels, updater), made once before React
// renders anything: a remount or StrictMode's double effects never make or drop a second one.
const page = createMainPage();
page.start();
const updater = createUpdaterStore();
updater.start();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <AppThemeProvider>
        <QuorvaneUpdaterProvider store={updater}>
          <MainPageProvider page={page}>
            <App />
          </MainPageProvider>
        </QuorvaneUpdaterProvider>
      </AppThemeProvider>
    </ErrorBoundary>
  </StrictMode>,
);
