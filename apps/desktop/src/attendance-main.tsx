import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppThemeProvider } from "./theme/AppThemeProvider";
import { AttendanceWindowPage } from "./pages/AttendanceWindowPage";
import { RecordStore } from "./pages/AttendanceWindowPage/recordStore";
import { LiveAccessToken } from "./attendance/liveToken";
import "./styles/index.css";
import "./styles/attendance.css";

// The record page's state, with the token the main window relays to it, made once before React
// renders anything.
const store = new RecordStore(new LiveAccessToken());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppThemeProvider>
      <AttendanceWindowPage store={store} />
    </AppThemeProvider>
  </StrictMode>,
);
