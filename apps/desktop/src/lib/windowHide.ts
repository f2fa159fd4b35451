// Hiding the main window is only safe when the tray icon can bring it back;
// without one (tray host missing, or not created yet) the window is minimised instead.
import { invokeCommand, windowControls } from "./bridge";
import type { CommandName } from "./commands";

// The shell answers whether its tray icon exists.
export const TRAY_QUERY = "tray.is_active" satisfies CommandName;

export type HideOutcome = "hidden" | "minimized";

export async function trayIsActive(): Promise<boolean> {
  try {
    return (await invokeCommand(TRAY_QUERY)) === true;
  } catch {
    return false;
  }
}

export async function hideMainWindow(): Promise<HideOutcome> {
  const outcome: HideOutcome = (await trayIsActive()) ? "hidden" : "minimized";
  try {
    await (outcome === "hidden" ? windowControls.hide() : windowControls.minimize());
  } catch {
    // Window operations that fail leave the window as it was; nothing to report.
  }
  return outcome;
}
