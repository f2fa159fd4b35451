// The main page's render tree. The page's own objects live outside it (mainPage.ts), so when a
// rendering error replaces the UI with the boundary's panel they are ended there too: a phone
// with no controls left must not stay registered, ring, notify, answer or pop the record window.
import { StrictMode } from "react";
import App from "./App";
import ErrorBoundary from "../components/ErrorBoundary";
import { QuorvaneUpdaterProvider } from "../context/QuorvaneUpdaterProvider";
import type { MainPage } from "./mainPage";
import { MainPageProvider } from "./MainPageProvider";
import { AppThemeProvider } from "../theme/AppThemeProvider";
import type { QuorvaneUpdaterStore } from "../updater/updaterStore";

export function MainRoot({ page, updater }: { page: MainPage; updater: QuorvaneUpdaterStore }) {
  const endPage = () => {
    updater.stop();
    page.dispose();
  };
  return (
    <StrictMode>
      <ErrorBoundary onCatch={endPage}>
        <AppThemeProvider>
          <QuorvaneUpdaterProvider store={updater}>
            <MainPageProvider page={page}>
              <App />
            </MainPageProvider>
          </QuorvaneUpdaterProvider>
        </AppThemeProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}
