// In-memory diagnostic log of the main page, echoed to the console and to
// "call-debug.log" through the shell so support can read it afterwards.
import { invokeCommand, isDesktopShell } from "./bridge";
import { Emitter, setFailureSink, type Unsubscribe } from "./emitter";
import { loggableText } from "./outsideText";

export type CallDebugLevel = "info" | "warn" | "error" | (string & {});

export interface CallDebugEntry {
  id: number;
  ts: string;
  level: CallDebugLevel;
  tag: string;
  message: string;
}

const MAX_ENTRIES = 400;

let entries: CallDebugEntry[] = [];
let counter = 0;
// A broken panel must not stop the logging caller, and its failure goes to the console, not to
// the log it reads.
const readers = new Emitter<void>({ report: (message) => console.warn("[Quorvane:debug]", message) });

function notify() {
  readers.emit();
}

export function mirrorToNativeLog(line: string): void {
  if (!isDesktopShell()) return;
  try {
    void invokeCommand("append_call_debug", { line }).catch(() => undefined);
  } catch {
    // The file copy is best effort; memory and console keep the entry.
  }
}

export function formatCallDebugLine(entry: CallDebugEntry): string {
  return `${entry.ts} [${String(entry.level).toUpperCase()}] [${entry.tag}] ${entry.message}`;
}

// Every entry carries outside text (tenants, PBX and transport messages, addresses): its
// control characters are escaped, so one entry is one line of the file, and no address keeps
// its query, where one-time tokens travel.
export function logCallDebug(tag: string, message: string, level: CallDebugLevel = "info"): void {
  const ts = new Date().toISOString().slice(11, 23);
  counter += 1;
  const entry: CallDebugEntry = {
    id: counter,
    ts,
    level: loggableText(String(level)),
    tag: loggableText(String(tag)),
    message: loggableText(String(message)),
  };
  entries = [entry, ...entries].slice(0, MAX_ENTRIES);

  const label = `[Quorvane:${entry.tag}]`;
  try {
    if (level === "error") console.error(label, entry.message);
    else if (level === "warn") console.warn(label, entry.message);
    else console.log(label, entry.message);
  } catch {
    // Console may be unavailable in odd hosts; logging never throws.
  }

  mirrorToNativeLog(formatCallDebugLine(entry));
  notify();
}

// Listeners' failures anywhere on the page are told here.
setFailureSink((tag, message) => logCallDebug(tag, message, "warn"));

export function subscribeCallDebug(fn: () => void): Unsubscribe {
  return readers.on(fn);
}

export function getCallDebugEntries(): CallDebugEntry[] {
  return entries;
}

export function clearCallDebug(): void {
  entries = [];
  notify();
  logCallDebug("debug", "Log limpo");
}
