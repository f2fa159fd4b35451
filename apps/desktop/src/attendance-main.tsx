import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppThemeProvider } from "./theme/AppThemeProvider";
import { AttendanceWindowPage } from "./pages/AttendanceWindowPage";
import "./styles/index.css";
import "./styles/attendance.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppThemeProvider>
      <AttendanceWindowPage />
    </AppThemeProvider>
  </StrictMode>,
);
