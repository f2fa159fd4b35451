import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentStatus } from "../attendance/agentStatus";
import type { AppliedScreenPop } from "../attendance/screenPopStore";
import { AppThemeProvider } from "../theme";
import { AttendanceTab, countdownStart, countdownText, screenPopClientName, type AttendanceTabProps } from "./AttendanceTab";

const REASONS = [
  { id: "pr-cafe", name: "Café", isPaid: true, isActive: true },
  { id: "pr-almoco", name: "Almoço", isPaid: false, isActive: true },
  { id: "pr-treino", name: "Treinamento", isPaid: true },
  { id: "pr-antigo", name: "Motivo antigo", isPaid: false, isActive: false },
];

interface Answer {
  status: number;
  body?: unknown;
}
let requests: { url: string; init: RequestInit }[];
let answer: (url: string, init: RequestInit) => Answer | Promise<Answer>;

beforeEach(() => {
  requests = [];
  answer = (url) => (url.endsWith("/cc/pause-reasons") ? { status: 200, body: REASONS } : { status: 200, body: {} });
  vi.stubGlobal("fetch", async (url: string, init: RequestInit = {}) => {
    requests.push({ url, init });
    const a = await answer(url, init);
    return new Response(a.body === undefined ? "" : typeof a.body === "string" ? a.body : JSON.stringify(a.body), { status: a.status });
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const pop = (clientData: Record<string, unknown> = { fields: [{ key: "nome", label: "Nome", value: "Ana" }] }): AppliedScreenPop => ({
  callId: "c1",
  bridgedAt: "2026-12-17T12:00:00.000Z",
  clientData: { fields: [], ...clientData } as AppliedScreenPop["clientData"],
});

function renderTab(props: Partial<AttendanceTabProps> = {}) {
  const all: AttendanceTabProps = {
    status: "paused",
    screenPop: null,
    tenantSlug: "demo",
    accessToken: "tok",
    autoAvailableTimeoutSeconds: null,
    loginAt: null,
    onSetAvailable: vi.fn(async () => undefined),
    onPause: vi.fn(),
    onOpenFicha: vi.fn(),
    ...props,
  };
  const view = render(
    <AppThemeProvider>
      <AttendanceTab {...all} />
    </AppThemeProvider>,
  );
  const rerender = (more: Partial<AttendanceTabProps>) =>
    view.rerender(
      <AppThemeProvider>
        <AttendanceTab {...all} {...more} />
      </AppThemeProvider>,
    );
  return { ...view, props: all, rerender };
}

const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
const button = (name: string) => screen.getByRole("button", { name: new RegExp(name) }) as HTMLButtonElement;
const body = (c: HTMLElement) => c.querySelector(".qv-attendance__body")!;

describe("body and badge by status", () => {
  const cases: [string, AgentStatus, AppliedScreenPop | null, string, boolean, boolean][] = [
    // label, status, pop, body text, open-record button, phone icon
    ["paused", "paused", null, "Clique em «Ficar disponível» para começar a receber chamadas", false, false],
    ["paused with a pop", "paused", pop(), "Clique em «Ficar disponível» para começar a receber chamadas", false, false],
    ["available", "available", null, "Aguardando chamada…", false, true],
    ["available with a pop", "available", pop(), "", false, false],
    ["busy with a pop", "busy", pop(), "Em atendimentoAnaAbrir ficha do cliente", true, false],
    ["ringing with a pop", "ringing", pop(), "Em atendimentoAnaAbrir ficha do cliente", true, false],
    ["busy without a pop", "busy", null, "", false, false],
    ["wrap-up", "wrapup", pop(), "Encerre o atendimento pela janela da ficha" + "Abrir ficha do cliente", true, false],
    ["wrap-up reported without a pop", "wrapup", null, "Encerre o atendimento pela janela da ficha" + "Abrir ficha do cliente", true, false],
  ];
  it.each(cases)("%s", async (_label, status, screenPop, text, openButton, icon) => {
    const { container, props } = renderTab({ status, screenPop });
    await settle();
    expect(body(container).textContent).toBe(text);
    expect(!!container.querySelector(".qv-attendance__body svg")).toBe(icon);
    const open = screen.queryByRole("button", { name: "Abrir ficha do cliente" });
    expect(!!open).toBe(openButton);
    if (open) {
      fireEvent.click(open);
      expect(props.onOpenFicha).toHaveBeenCalledTimes(1);
    }
  });

  it.each([
    ["paused", "● Em pausa", "rgb(255, 183, 77)", "rgba(255, 183, 77, 0.35)"],
    ["available", "● Disponível", "rgb(102, 187, 106)", "rgba(102, 187, 106, 0.35)"],
    ["ringing", "● Chamada entrando", "rgb(66, 165, 245)", "rgba(66, 165, 245, 0.35)"],
    ["busy", "● Em atendimento", "rgb(171, 71, 188)", "rgba(171, 71, 188, 0.35)"],
    ["wrapup", "● Wrap-up", "rgb(255, 152, 0)", "rgba(255, 152, 0, 0.35)"],
  ] as const)("the %s badge", async (status, label, color, border) => {
    const { container } = renderTab({ status });
    await settle();
    const badge = container.querySelector(".qv-attendance__badge") as HTMLElement;
    expect(badge.textContent).toBe(label);
    expect(badge.style.color).toBe(color);
    expect(badge.style.border).toBe(`1px solid ${border}`);
    expect(container.firstElementChild!.className).toBe("qv-attendance qv-tab-panel");
  });

  it.each([
    ["a 'nome' field", { fields: [{ key: "x", value: "X" }, { key: "nome", value: "Ana" }], identifier: "I" }, "Ana"],
    ["a 'name' field", { fields: [{ key: "name", value: "Bea" }] }, "Bea"],
    ["an empty name", { fields: [{ key: "nome", value: "" }], identifier: "I" }, ""],
    ["the identifier", { fields: [], identifier: "123.456", id: "cli-1" }, "123.456"],
    ["the id", { fields: [], id: "cli-1" }, "cli-1"],
    ["nothing", { fields: [] }, "Cliente"],
  ])("client name from %s", (_label, data, want) => {
    expect(screenPopClientName(pop(data))).toBe(want);
  });
});

describe("footer", () => {
  it.each([
    ["paused", true, false],
    ["available", false, true],
    ["ringing", false, false],
    ["busy", false, false],
    ["wrapup", false, false],
  ] as const)("while %s: available %s, pause %s", async (status, availableOn, pauseOn) => {
    renderTab({ status });
    await settle();
    for (const [name, on] of [["Ficar disponível", availableOn], ["Fazer pausa", pauseOn]] as const) {
      const b = button(name);
      expect(b.disabled).toBe(!on);
      expect(b.classList.contains(on ? "is-enabled" : "is-disabled")).toBe(true);
    }
  });

  it("without agent controls there is neither button nor menu, and only the reasons are asked for", async () => {
    const { container } = renderTab({ status: "available", showAgentControls: false });
    await settle();
    expect(container.querySelector(".qv-attendance__footer")).toBeNull();
    expect(screen.queryByRole("button", { name: /Fazer pausa|Ficar disponível/ })).toBeNull();
    expect(requests.map((r) => r.url)).toEqual(Array(requests.length).fill(expect.stringMatching(/\/cc\/pause-reasons$/)));
  });

  it("lists the active reasons in order with the paid badge, and the backdrop closes the menu", async () => {
    const { container } = renderTab({ status: "available" });
    await settle();
    const reasons = requests.find((r) => r.url.endsWith("/cc/pause-reasons"))!;
    expect(reasons.init.headers).toEqual({ Authorization: "Bearer tok", "X-Tenant-Slug": "demo" });
    fireEvent.click(button("Fazer pausa"));
    const items = screen.getAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["CaféRemunerada", "Almoço", "TreinamentoRemunerada"]);
    fireEvent.click(screen.getByRole("button", { name: "Fechar menu" }));
    expect(screen.queryByRole("menu")).toBeNull();
    // The menu toggles on its button, and hides when the agent may no longer pause.
    fireEvent.click(button("Fazer pausa"));
    fireEvent.click(button("Fazer pausa"));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(container.querySelector(".qv-attendance__pause-backdrop")).toBeNull();
  });

  it.each([
    ["a refusal", { status: 500, body: { message: "x" } }],
    ["a body that is not a list", { status: 200, body: { items: [] } }],
    ["an unreadable body", { status: 200, body: "<html>" }],
  ])("reasons that cannot be loaded after %s: the menu says so", async (_label, a) => {
    answer = (url) => (url.endsWith("/cc/pause-reasons") ? a : { status: 200 });
    renderTab({ status: "available" });
    await settle();
    fireEvent.click(button("Fazer pausa"));
    expect(screen.getByRole("menu").textContent).toBe("Nenhum motivo cadastrado");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reasons whose name is not text or that have no identifier are left out; the tab stays whole", async () => {
    answer = (url) =>
      url.endsWith("/cc/pause-reasons")
        ? { status: 200, body: [{ id: "x", name: { pt: "Café" } }, { name: "Sem id", isPaid: true }, { id: "  ", name: "Branco" }, "r", null,
          { id: 12, name: "Treino", isPaid: 1 }, { id: "pr-ok", name: "Almoço", isPaid: true }] }
        : { status: 200, body: {} };
    renderTab({ status: "available" });
    await settle();
    fireEvent.click(button("Fazer pausa"));
    expect(screen.getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["Treino", "AlmoçoRemunerada"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Treino" }));
    await settle();
    const post = requests.find((r) => r.url.endsWith("/cc/agents/me/pause"))!;
    expect(JSON.parse(post.init.body as string)).toEqual({ pauseReasonId: 12 });
  });

  it("reloads the reasons when the token changes and keeps the last good list on a failure", async () => {
    const { rerender } = renderTab({ status: "available" });
    await settle();
    answer = () => ({ status: 401, body: { message: "no" } });
    rerender({ accessToken: "other" });
    await settle();
    expect(requests.filter((r) => r.url.endsWith("/cc/pause-reasons")).length).toBeGreaterThanOrEqual(2);
    fireEvent.click(button("Fazer pausa"));
    expect(screen.getAllByRole("menuitem")).toHaveLength(3);
  });
});

describe("pausing", () => {
  it.each([
    ["accepted", { status: 200, body: { status: "paused" } }, null],
    ["refused with a message", { status: 400, body: { message: "Motivo de pausa inválido" } }, "Motivo de pausa inválido"],
    ["refused with messages", { status: 400, body: { message: ["a", "b"] } }, "a, b"],
    ["refused without a message", { status: 500, body: "oops" }, "Falha ao pausar."],
  ])("%s", async (_label, reply, error) => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    answer = async (url) => {
      if (url.endsWith("/cc/pause-reasons")) return { status: 200, body: REASONS };
      await gate;
      return reply;
    };
    const { props } = renderTab({ status: "available" });
    await settle();
    fireEvent.click(button("Fazer pausa"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Almoço/ }));
    // The menu closes and the button waits for the answer.
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button("Fazer pausa").disabled).toBe(true);
    const post = requests.find((r) => r.url.endsWith("/cc/agents/me/pause"))!;
    expect(post.init.method).toBe("POST");
    expect(post.init.headers).toEqual({ Authorization: "Bearer tok", "X-Tenant-Slug": "demo", "Content-Type": "application/json" });
    expect(JSON.parse(post.init.body as string)).toEqual({ pauseReasonId: "pr-almoco" });
    release();
    await settle();
    expect(props.onPause).toHaveBeenCalledTimes(error ? 0 : 1);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(error);
    expect(button("Fazer pausa").disabled).toBe(false);
  });

  // The answer goes to the handler the tab had when the pause was asked, which belongs to that
  // session: after a new sign-in, the new session's handler is not called; after the tab was
  // left, the pause is still reported.
  it.each([
    ["the tab given the next session's handler", "rerender"],
    ["the tab left for another", "unmount"],
  ] as const)("a pause answered after %s reports to the handler it was asked with", async (_label, then) => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    answer = async (url) => {
      if (url.endsWith("/cc/pause-reasons")) return { status: 200, body: REASONS };
      await gate;
      return { status: 200, body: { status: "paused" } };
    };
    const { props, rerender, unmount } = renderTab({ status: "available" });
    await settle();
    fireEvent.click(button("Fazer pausa"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Almoço/ }));
    const next = vi.fn();
    if (then === "rerender") rerender({ status: "available", accessToken: "tok-next", onPause: next });
    else unmount();
    release();
    await settle();
    expect(props.onPause).toHaveBeenCalledTimes(1);
    expect(next).not.toHaveBeenCalled();
  });

  it("a network failure shows its message; the next attempt clears it", async () => {
    answer = (url) => {
      if (url.endsWith("/cc/pause-reasons")) return { status: 200, body: REASONS };
      throw new TypeError("Failed to fetch");
    };
    renderTab({ status: "available" });
    await settle();
    fireEvent.click(button("Fazer pausa"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Café/ }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Failed to fetch");
    answer = () => ({ status: 200, body: REASONS });
    fireEvent.click(button("Fazer pausa"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Café/ }));
    expect(screen.queryByRole("alert")).toBeNull();
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the main window's own failure", () => {
  it("shows in the error line until the tab has an error of its own", async () => {
    renderTab({ status: "available", notice: "Atendimento não finalizado no PBX: Erro interno (HTTP 500)" });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Atendimento não finalizado no PBX: Erro interno (HTTP 500)");
    answer = (url) => (url.endsWith("/cc/pause-reasons") ? { status: 200, body: REASONS } : { status: 400, body: { message: "Recusado" } });
    fireEvent.click(button("Fazer pausa"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Café/ }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Recusado");
  });
});

describe("becoming available", () => {
  it.each([
    ["succeeds", async () => undefined, null],
    ["fails with a message", async () => Promise.reject(new Error("Agente bloqueado")), "Agente bloqueado"],
    ["fails without a message", async () => Promise.reject(new Error("")), "Falha ao ficar disponível."],
    ["fails with nothing", async () => Promise.reject(undefined), "Falha ao ficar disponível."],
  ])("%s", async (_label, outcome, error) => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const onSetAvailable = vi.fn(async () => {
      await gate;
      return outcome();
    });
    renderTab({ status: "paused", onSetAvailable });
    await settle();
    fireEvent.click(button("Ficar disponível"));
    const waiting = button("Aguarde…");
    expect(waiting.disabled).toBe(true);
    expect(onSetAvailable).toHaveBeenCalledTimes(1);
    release();
    await settle();
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(error);
    expect(button("Ficar disponível").disabled).toBe(false);
  });
});

describe("automatic-start countdown", () => {
  it.each([
    [60, "2026-12-17T11:59:10.000Z", 10],
    [60, "2026-12-17T11:58:50.000Z", 0],
    [60, "2026-12-17T11:59:09.500Z", 10],
    [60, null, 60],
    [60, "not a date", 60],
  ])("%i s after a sign-in at %s starts at %i", (timeout, loginAt, want) => {
    expect(countdownStart(timeout, loginAt, Date.parse("2026-12-17T12:00:00.000Z"))).toBe(want);
  });

  it.each([
    [125, "2m 05s"],
    [9, "09s"],
    [60, "1m 00s"],
    [600, "10m 00s"],
  ])("%i s reads %s", (seconds, text) => {
    expect(countdownText(seconds)).toBe(text);
  });

  it("counts down every second from the first showing, then shows nothing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date("2026-12-17T12:00:00.000Z"));
    const { container } = renderTab({ status: "paused", autoAvailableTimeoutSeconds: 60, loginAt: "2026-12-17T11:59:03.000Z" });
    const hint = () => container.querySelector(".qv-attendance__body")!.textContent;
    expect(hint()).toContain("Auto-início em 03s");
    const digits = container.querySelector(".qv-attendance__body span") as HTMLElement;
    expect(digits.style.fontFamily).toBe("monospace");
    expect(digits.style.fontWeight).toBe("600");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hint()).toContain("Auto-início em 02s");
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(hint()).not.toContain("Auto-início");
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["available", 60],
    ["paused", 0],
    ["paused", null],
  ] as const)("no countdown while %s with %s s", async (status, timeout) => {
    const { container } = renderTab({ status, autoAvailableTimeoutSeconds: timeout });
    await settle();
    expect(container.textContent).not.toContain("Auto-início");
  });
});
