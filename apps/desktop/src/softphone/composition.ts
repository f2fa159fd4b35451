// Puts a page's softphone together: the engine and the modules that follow its events.
// Called once where the page starts, outside React's render; the page then calls `start`.
import { SoftphoneEngine, type EngineDeps } from "./engine";
import { wireAttendanceEvents } from "./attendanceEvents";
import { wireFarewell } from "./farewell";
import { recordCallHistory } from "./history";
import { notifyIncomingCalls } from "./incomingCallNotifier";

export function createSoftphoneEngine(deps: Partial<EngineDeps> = {}): SoftphoneEngine {
  const engine = new SoftphoneEngine(deps);
  engine.attach(recordCallHistory);
  engine.attach((e) => notifyIncomingCalls(e));
  engine.attach(wireAttendanceEvents);
  engine.attach(wireFarewell);
  return engine;
}
