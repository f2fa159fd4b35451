// Puts a page's softphone together: the engine and the modules that follow its events.
// Called once where the page starts, outside React's render; the page then calls `start`.
import { SoftphoneEngine, type EngineDeps } from "./engine";
import { RecordWindowLink, wireRecordWindowLink } from "./recordWindowLink";
import { wireFarewell } from "./farewell";
import { CallHistoryStore } from "./history";
import { notifyIncomingCalls } from "./incomingCallNotifier";
import type { PageRings } from "./ringtone";

// The links the page shares between the engine and its other modules, built at the page's root.
export interface EngineLinks {
  recordLink?: RecordWindowLink;
  history?: CallHistoryStore;
  rings?: PageRings;
}

export function createSoftphoneEngine(deps: Partial<EngineDeps> = {}, links: EngineLinks = {}): SoftphoneEngine {
  const engine = new SoftphoneEngine(deps, links.rings);
  const recordLink = links.recordLink ?? new RecordWindowLink();
  engine.attach((links.history ?? new CallHistoryStore()).follow);
  engine.attach((e) => notifyIncomingCalls(e));
  engine.attach((e) => wireRecordWindowLink(e, recordLink));
  engine.attach(wireFarewell);
  return engine;
}
