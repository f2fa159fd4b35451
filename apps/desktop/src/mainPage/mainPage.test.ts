// The page's end: every step runs, whichever of them fails.
import { afterEach, describe, expect, it, vi } from "vitest";
import { freshCases } from "../../test/fakeShell";
import { flush, sessionShell } from "../../test/sessionTestKit";
import { getCallDebugEntries } from "../lib/callDebug";
import type { BlfPresenceStore } from "../realtime/presence";
import { createMainPage, type MainPage } from "./mainPage";

const { sockets, io } = await vi.hoisted(async () => (await import("../../test/socketIoFake")).socketIoFake());
vi.mock("socket.io-client", () => ({ io }));

freshCases(sockets, "2026-12-17T12:00:00.000Z");

const pages: MainPage[] = [];
afterEach(() => {
  for (const page of pages.splice(0)) page.dispose();
  vi.restoreAllMocks();
});

async function startPage() {
  const shell = sessionShell();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const page = createMainPage({ autoLogin: false });
  page.start();
  await flush();
  pages.push(page);
  return { shell, page };
}

type Step = "session" | "engine" | "presence" | "attendance";
// Each step's end, as the page calls it.
const endsOf = (page: MainPage): Array<[Step, object, string]> => [
  ["session", page.session, "dispose"],
  ["engine", page.engine, "dispose"],
  ["presence", page.presence as BlfPresenceStore, "close"],
  ["attendance", page.attendance, "stop"],
];

describe("the page's end", () => {
  it.each<Step>(["session", "engine", "presence", "attendance"])("a failing %s step is logged and every other step still runs", async (failing) => {
    const { shell, page } = await startPage();
    const spies = endsOf(page).map(([step, target, end]) => {
      const spy = vi.spyOn(target as Record<string, () => void>, end);
      if (step === failing)
        spy.mockImplementation(() => {
          throw new Error(`${step} recusou`);
        });
      return [step, spy] as const;
    });
    expect(() => page.dispose()).not.toThrow();
    await flush();
    for (const [step, spy] of spies) expect(spy, step).toHaveBeenCalledTimes(1);
    // The client-record window, the last step, is closed too.
    expect(shell.command("close_attendance_window")).toHaveLength(1);
    expect(getCallDebugEntries().map((e) => e.message)).toContain(`fim da página: ${failing} recusou`);
  });
});
