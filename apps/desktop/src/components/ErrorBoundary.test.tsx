import { render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

function Boom({ message }: { message: string }): JSX.Element {
  throw new Error(message);
}

// React rethrows render errors to the window in development; the boundary still
// catches them, so keep jsdom from printing each one as uncaught.
const swallow = (e: ErrorEvent) => e.preventDefault();
beforeEach(() => window.addEventListener("error", swallow));
afterEach(() => {
  window.removeEventListener("error", swallow);
  vi.restoreAllMocks();
});

describe("ErrorBoundary", () => {
  it.each([["falhou ao montar"], [""]])("replaces the UI with the panel for %j and logs the component stack", (message) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(
      <ErrorBoundary>
        <p>antes</p>
        <Boom message={message} />
      </ErrorBoundary>,
    );
    expect(screen.queryByText("antes")).toBeNull();
    const panel = container.firstElementChild as HTMLElement;
    expect(panel.className).toBe(
      "flex h-screen flex-col items-center justify-center gap-3 bg-[#0f1117] p-6 text-center text-white",
    );
    const [title, detail] = Array.from(panel.children) as HTMLElement[];
    expect(title.textContent).toBe("Erro ao iniciar a interface");
    expect(title.className).toBe("text-sm font-semibold text-red-400");
    expect(detail.textContent).toBe(message);
    expect(detail.className).toBe("max-w-xs font-mono text-xs text-gray-400");
    const ours = errors.mock.calls.find((c) => c[0] === "Quorvane UI error:");
    expect(ours?.[1]).toBeInstanceOf(Error);
    expect(String(ours?.[2])).toContain("Boom");
  });

  it.each([
    ["ends what it was given", () => undefined],
    [
      "still shows the panel when that ending fails",
      () => {
        throw new Error("fim falhou");
      },
    ],
  ])("on a catch it %s, once, with the error", (_label, end) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const onCatch = vi.fn(end);
    const { container } = render(
      <ErrorBoundary onCatch={onCatch}>
        <Boom message="partiu" />
      </ErrorBoundary>,
    );
    expect(onCatch).toHaveBeenCalledTimes(1);
    expect((onCatch.mock.calls[0] as unknown[])[0]).toMatchObject({ message: "partiu" });
    expect(container.textContent).toBe("Erro ao iniciar a interfacepartiu");
  });

  it("renders its children unchanged while nothing fails", () => {
    render(
      <ErrorBoundary>
        <p>tudo bem</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText("tudo bem")).toBeTruthy();
  });
});
