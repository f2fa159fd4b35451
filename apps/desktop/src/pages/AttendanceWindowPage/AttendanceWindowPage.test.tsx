import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AttendanceSessionPayload } from "../../attendance/types";

type Answer = { status: number; body?: unknown };

// The shell as the record window sees it: broadcasts reach this page, the main window answers
// the token request, and the PBX answers through the shell's HTTP client.
// Installed before the page's modules load: they read whether they run inside the shell.
const shell = await vi.hoisted(async () => {
  const { installShell } = await import("../../../test/fakeShell");
  const s = {
    deliver: (_name: string, _payload: unknown) => {},
    calls: [] as [string, any][],
    token: "tok-1" as string,
    // The agent signed in in the main window: it answers only the token requests naming that agent.
    agent: "ag-1" as string,
    latest: null as unknown,
    closeFails: false,
    http: (_method: string, _path: string, _args: any): Answer => ({ status: 200, body: [] }),
  };
  const encode = (body: unknown) => (body === undefined ? "" : btoa(unescape(encodeURIComponent(JSON.stringify(body)))));
  const installed = installShell(
    async (cmd: string, args: any) => {
      s.calls.push([cmd, args]);
      if (cmd === "event.emit") {
        // The main window answers after the page's listener is in place, as over the real relay.
        if (args.event === "attendance:request_token" && args.payload?.agentId === s.agent) {
          let hop: Promise<void> = Promise.resolve();
          for (let i = 0; i < 5; i++) hop = hop.then(() => undefined);
          const agentId = s.agent;
          void hop.then(() => s.deliver("attendance:access_token", { agentId, token: s.token }));
        }
        if (args.event === "attendance:request_session" && s.latest)
          queueMicrotask(() => s.deliver("attendance:session_init", s.latest));
      }
      if (cmd === "close_attendance_window") {
        if (s.closeFails) throw new Error("janela presa");
        queueMicrotask(() => s.deliver("attendance:closing", null));
      }
      if (cmd === "http.fetch") {
        const url = new URL(args.url);
        const r = s.http(args.method, url.pathname.replace(/^.*\/api/, ""), args);
        return { status: r.status, statusText: "", headers: [["content-type", "application/json"]], url: args.url, bodyBase64: encode(r.body) };
      }
      return null;
    },
    { label: "attendance" },
  );
  s.deliver = installed.deliver;
  return s;
});

import { AttendanceWindowPage } from "./AttendanceWindowPage";

let version = 0;
const BRIDGED = "2026-12-17T12:00:00.000Z";
function record(callId: string, config: Record<string, unknown> | null = {}, extra: Partial<AttendanceSessionPayload> = {}): AttendanceSessionPayload {
  return {
    sessionVersion: ++version,
    callId,
    linkedId: `L-${callId}`,
    callerNumber: "11999990000",
    queueName: "Vendas",
    campaignId: "camp-1",
    campaignName: "Campanha Natal",
    bridgedAt: BRIDGED,
    tenantSlug: "acme",
    agentId: "ag-1",
    agentName: "Ana",
    agentExtension: "1001",
    clientData: { fields: [{ key: "nome", label: "Nome", value: "Zé", fieldType: "text" }] },
    attendanceConfig: config === null ? null : { autoAvailableTimeoutSeconds: null, ...config },
    ...extra,
  };
}

const flush = () => act(async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
});
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const deliver = async (name: string, payload: unknown) => {
  await act(async () => shell.deliver(name, payload));
  await flush();
};
const show = (r: AttendanceSessionPayload) => deliver("attendance:session_init", r);
const callEnded = (reason?: string) => deliver("attendance:call_ended", reason ? { reason } : null);
const emitted = (event: string) => shell.calls.filter(([c, a]) => c === "event.emit" && a.event === event).map(([, a]) => a.payload);
const requests = (path: string) =>
  shell.calls.filter(([c, a]) => c === "http.fetch" && new URL(a.url).pathname.endsWith(path)).map(([, a]) => a);
const finalizeBodies = () => requests("/finalize").map((a) => JSON.parse(a.body));
const closes = () => shell.calls.filter(([c]) => c === "close_attendance_window").length;
const text = () => document.body.textContent ?? "";
const q = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const click = async (el: Element) => {
  await act(async () => fireEvent.click(el));
  await flush();
};
const type = async (el: Element, value: string) => {
  await act(async () => fireEvent.change(el, { target: { value } }));
};

async function mount() {
  render(
    <StrictMode>
      <AttendanceWindowPage />
    </StrictMode>,
  );
  await flush();
}

beforeEach(() => {
  shell.calls.length = 0;
  shell.token = "tok-1";
  shell.agent = "ag-1";
  shell.latest = null;
  shell.closeFails = false;
  shell.http = (method, path) => {
    if (path === "/cc/pause-reasons") return { status: 200, body: [] };
    if (path.endsWith("/finalize")) return { status: 200, body: { finalized: true } };
    return { status: 200, body: {} };
  };
});

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("waiting and the delivered record", () => {
  it("waits with the title bar only, and asks its window for the record at start", async () => {
    await mount();
    expect(text()).toContain("A aguardar dados da chamada…");
    expect(text()).toContain("Ficha do cliente");
    expect(q(".aw-actions")).toBeNull();
    expect(emitted("attendance:request_session").length).toBeGreaterThan(0);
    // "Fechar" without a record closes at once.
    await click(button("Fechar"));
    expect(closes()).toBe(1);
  });

  it("a page started after the record went out obtains it by asking", async () => {
    shell.latest = record("c-late");
    await mount();
    expect(text()).toContain("Campanha Natal");
    expect(text()).toContain("Zé");
  });

  it("shows the operator data, the client fields formatted, and the fall-backs", async () => {
    await mount();
    await show(
      record("c1", { campaignName: "Da config", queueName: "Fila config" }, {
        campaignName: null,
        queueName: null,
        agentName: null,
        clientData: {
          fields: [
            { key: "saldo", label: "Saldo", value: "1234.5", fieldType: "currency" },
            { key: "vip", label: "VIP", value: "1", fieldType: "boolean" },
            { key: "nasc", label: "Nascimento", value: "1990-05-12", fieldType: "date" },
            { key: "obs", label: "Obs", value: "", fieldType: "text" },
          ],
        },
      }),
    );
    expect(q(".aw-header__campaign")?.textContent).toBe("Da config");
    const cells = [...document.querySelectorAll(".aw-field")].map((f) => [
      f.querySelector(".aw-field__label")?.textContent,
      f.querySelector(".aw-field__value")?.textContent?.replace(/\u00a0/g, " "),
    ]);
    expect(cells).toEqual([
      ["Ramal", "1001"],
      ["Operador", "—"],
      ["Fila de atendimento", "Fila config"],
      ["Saldo", "R$ 1.234,50"],
      ["VIP", "Sim"],
      ["Nascimento", "12/05/1990"],
      ["Obs", "—"],
    ]);
    expect(q(".aw-header__status--live")?.textContent).toBe("● Em chamada");
    expect(q(".aw-alert")).toBeNull();
  });

  it("no fields: the empty line; no configuration: no protocol at all", async () => {
    await mount();
    await show(record("c1", null, { clientData: { fields: [] } }));
    expect(q(".aw-empty")?.textContent).toBe("Sem campos disponíveis.");
    expect(q(".aw-input")).toBeNull();
    expect(text()).not.toContain("Protocolo desactivado");
  });
});

describe("which record is shown", () => {
  // Each step: [event, version, callId]; the last column is the call shown afterwards.
  it.each<[string, [string, number, string][], string | null]>([
    ["an equal version is ignored", [["init", 5, "A"], ["updated", 5, "B"]], "A"],
    ["an older version is ignored", [["init", 5, "A"], ["updated", 4, "B"]], "A"],
    ["a newer version is taken", [["init", 5, "A"], ["updated", 6, "B"]], "B"],
    ["after closing any version is taken", [["init", 5, "A"], ["closing", 0, ""], ["init", 1, "C"]], "C"],
    ["closing leaves the waiting view", [["init", 5, "A"], ["closing", 0, ""]], null],
  ])("%s", async (_name, steps, shown) => {
    await mount();
    for (const [event, v, callId] of steps) {
      if (event === "closing") await deliver("attendance:closing", null);
      else await deliver(`attendance:session_${event}`, { ...record(callId, {}, { campaignName: `camp ${callId}` }), sessionVersion: v });
    }
    if (shown === null) expect(text()).toContain("A aguardar dados da chamada…");
    else expect(q(".aw-header__campaign")?.textContent).toBe(`camp ${shown}`);
  });

  it("a newer record of the same call refreshes the data and keeps the call's end, the count and what was typed", async () => {
    vi.useFakeTimers();
    await mount();
    const config = { protocolEnabled: true, wrapUpTimeoutSeconds: 60, outcomesRequired: true,
      outcomes: [{ id: "o1", name: "Venda", type: "success" }, { id: "o2", name: "Sem interesse", type: "reject" }] };
    await show(record("c1", config));
    await type(q(".aw-input")!, "p-1");
    await type(q(".aw-textarea")!, "ligar amanhã");
    await callEnded("caller");
    await tick(5000);
    await click(button("Encerrar atendimento"));
    await click(button("Venda"));
    await type(q(".aw-modal .aw-textarea")!, "nota do diálogo");
    await click(button("Cancelar"));

    await show(record("c1", config, { clientData: { fields: [{ key: "nome", label: "Nome", value: "José", fieldType: "text" }] } }));
    expect(text()).toContain("José");
    expect(q(".aw-header__status--ended")?.textContent).toBe("● Chamada encerrada pelo cliente");
    expect(q(".aw-wrapup")?.textContent).toBe("Wrap-up — auto-encerramento em 00:55");
    expect((q(".aw-input") as HTMLInputElement).value).toBe("P-1");
    expect((q(".aw-scroll .aw-textarea") as HTMLTextAreaElement).value).toBe("ligar amanhã");
    await click(button("Encerrar atendimento"));
    expect(button("Venda").getAttribute("aria-pressed")).toBe("true");
    expect((q(".aw-modal .aw-textarea") as HTMLTextAreaElement).value).toBe("nota do diálogo");
    await tick(1000);
    expect(q(".aw-wrapup")?.textContent).toContain("00:54");

    // Another call starts afresh.
    await show(record("c2", config));
    expect(q(".aw-header__status--live")).not.toBeNull();
    expect(q(".aw-modal")).toBeNull();
    expect(q(".aw-wrapup")).toBeNull();
    expect((q(".aw-input") as HTMLInputElement).value).toBe("");
    expect((q(".aw-scroll .aw-textarea") as HTMLTextAreaElement).value).toBe("");
  });
});

describe("the call's end and the wrap-up count", () => {
  // [wrap-up time, seconds counted, line shown or null, warning]
  it.each<[number, number, string | null, boolean]>([
    [60, 0, "Wrap-up — auto-encerramento em 01:00", false],
    [60, 42, "Wrap-up — auto-encerramento em 00:18", false],
    [60, 43, "Encerramento automático em 00:17", true],
    [10, 7, "Wrap-up — auto-encerramento em 00:03", false],
    [10, 8, "Encerramento automático em 00:02", true],
    // 0.7 × 90, 180 and 360 fall just below 63, 126 and 252 in floating point.
    [90, 63, "Wrap-up — auto-encerramento em 00:27", false],
    [90, 64, "Encerramento automático em 00:26", true],
    [180, 126, "Wrap-up — auto-encerramento em 00:54", false],
    [180, 127, "Encerramento automático em 00:53", true],
    [360, 252, "Wrap-up — auto-encerramento em 01:48", false],
    [360, 253, "Encerramento automático em 01:47", true],
    [0, 30, null, false],
  ])("wrap-up %d s after %d s", async (limit, seconds, line, warning) => {
    vi.useFakeTimers();
    await mount();
    await show(record("c1", { wrapUpTimeoutSeconds: limit }));
    expect(q(".aw-wrapup")).toBeNull();
    await callEnded("caller");
    await tick(seconds * 1000);
    expect(q(".aw-wrapup")?.textContent ?? null).toBe(line);
    if (line) expect(q(".aw-wrapup")!.className).toContain(warning ? "aw-wrapup--warning" : "aw-wrapup--normal");
    expect(q(".aw-alert--warning")?.textContent).toBe("Cliente encerrou a chamada — classifique e confirme.");
    expect(q(".aw-header__status--ended")?.textContent).toBe("● Chamada encerrada pelo cliente");
  });

  it("a wrap-up time of 0 never finalises from the page", async () => {
    vi.useFakeTimers();
    await mount();
    await show(record("c1", { wrapUpTimeoutSeconds: 0 }));
    await callEnded("agent");
    await tick(120_000);
    expect(requests("/finalize")).toEqual([]);
    expect(q(".aw-alert--info")?.textContent).toBe("Chamada encerrada pelo agente — classifique e confirme.");
  });

  it("each call-ended report restarts the count; the automatic finalisation runs once, 60 s after the last", async () => {
    vi.useFakeTimers();
    await mount();
    await show(record("c1", { wrapUpTimeoutSeconds: 60, protocolEnabled: true, generatedProtocol: "GEN-7" }));
    await type(q(".aw-input")!, "typed-1");
    await callEnded("caller");
    await tick(3000);
    await callEnded();
    // The report without a reason keeps the caller's.
    expect(q(".aw-header__status--ended")?.textContent).toBe("● Chamada encerrada pelo cliente");
    await tick(58_000);
    expect(requests("/finalize")).toEqual([]);
    await tick(2000);
    await flush();
    expect(finalizeBodies()).toEqual([
      { agentId: "ag-1", outcomeId: null, protocol: "GEN-7", talkDuration: expect.any(Number), initiatedHangup: false },
    ]);
    expect(closes()).toBe(1);
    expect(text()).toContain("A aguardar dados da chamada…");
  });

  it("a failed automatic finalisation shows its error and is not tried again", async () => {
    vi.useFakeTimers();
    shell.http = (_m, path) => (path.endsWith("/finalize") ? { status: 500, body: { message: "PBX fora" } } : { status: 200, body: [] });
    await mount();
    await show(record("c1", { wrapUpTimeoutSeconds: 5 }));
    await callEnded("agent");
    await tick(6000);
    await flush();
    expect(q(".aw-error")?.textContent).toBe("PBX fora (HTTP 500)");
    await tick(30_000);
    expect(requests("/finalize").length).toBe(1);
    expect(closes()).toBe(0);
    // The count stopped at the wrap-up time: no timer ticks on.
    expect(q(".aw-wrapup")?.textContent).toBe("Encerramento automático em 00:00");
    expect(vi.getTimerCount()).toBe(0);
    expect(emitted("attendance:finalized")).toEqual([]);
  });

  it("an automatic finalisation that succeeds tells the main window", async () => {
    vi.useFakeTimers();
    await mount();
    await show(record("c1", { wrapUpTimeoutSeconds: 5 }));
    await callEnded("agent");
    await tick(6000);
    await flush();
    expect(emitted("attendance:finalized")).toEqual([{ callId: "c1" }]);
  });
});

describe("ending the attendance", () => {
  // [configuration, typed protocol, error or null, protocol sent]
  it.each<[string, Record<string, unknown>, string, string | null, string | undefined]>([
    ["required, empty, no number", { protocolEnabled: true, protocolRequired: true }, "", "Protocolo é obrigatório para encerrar.", undefined],
    ["required, spaces only", { protocolEnabled: true, protocolRequired: true }, "   ", "Protocolo é obrigatório para encerrar.", undefined],
    ["required with a generated number", { protocolEnabled: true, protocolRequired: true, generatedProtocol: "G-1" }, "", null, "G-1"],
    ["typed wins over generated", { protocolEnabled: true, generatedProtocol: "G-1" }, " ab-3 ", null, "AB-3"],
    ["not required, empty", { protocolEnabled: true }, "", null, undefined],
  ])("%s", async (_name, config, typed, error, sent) => {
    await mount();
    await show(record("c1", config));
    if (typed) await type(q(".aw-input")!, typed);
    await click(button("Encerrar atendimento"));
    await flush();
    if (error) {
      expect(q(".aw-error")?.textContent).toBe(error);
      expect(requests("/finalize")).toEqual([]);
      expect(emitted("attendance:hangup_requested")).toEqual([]);
    } else {
      expect(finalizeBodies()[0].protocol).toBe(sent);
      expect(closes()).toBe(1);
    }
  });

  it.each<[string, Record<string, unknown>, string, boolean, string]>([
    ["manual", { protocolEnabled: true }, "", false, "Digite o protocolo"],
    ["automatic, number pending", { protocolEnabled: true, protocolAutoGen: true, generatedProtocol: null }, "", true, "Gerando…"],
    ["automatic with its number", { protocolEnabled: true, protocolAutoGen: true, generatedProtocol: "Q-9" }, "Q-9", true, "Q-9"],
  ])("protocol field, %s", async (_name, config, value, readOnly, placeholder) => {
    await mount();
    await show(record("c1", config));
    const input = q(".aw-input") as HTMLInputElement;
    expect([input.value, input.readOnly, input.placeholder]).toEqual([value, readOnly, placeholder]);
    expect(text().includes("Gerado automaticamente")).toBe(readOnly);
    if (!readOnly) {
      await type(input, "abc-12");
      expect(input.value).toBe("ABC-12");
    }
  });

  it("a campaign without protocols shows the hint instead of the field", async () => {
    await mount();
    await show(record("c1", { protocolEnabled: false }));
    expect(q(".aw-hint")?.textContent).toBe("Protocolo desactivado nesta campanha — ficha activa sem número de protocolo.");
    expect(q(".aw-input")).toBeNull();
  });

  it("finalising a live call asks for the hang-up of that call first and reports it; after the call ended, not", async () => {
    vi.useFakeTimers({ now: Date.parse(BRIDGED) + 95_400 });
    await mount();
    await show(record("c1", {}));
    await click(button("Encerrar atendimento"));
    await tick(0);
    await flush();
    const order = shell.calls.filter(([c, a]) => (c === "http.fetch" && String(a.url).endsWith("/finalize")) || (c === "event.emit" && a.event === "attendance:hangup_requested"));
    expect(order[0][1].event).toBe("attendance:hangup_requested");
    expect(emitted("attendance:hangup_requested")).toEqual([{ callId: "c1" }]);
    expect(finalizeBodies()).toEqual([{ agentId: "ag-1", outcomeId: null, talkDuration: 95, initiatedHangup: true }]);
    const fin = requests("/finalize")[0];
    const headers = Object.fromEntries(fin.headers.map(([k, v]: [string, string]) => [k.toLowerCase(), v]));
    expect([fin.method, headers.authorization, headers["x-tenant-slug"]]).toEqual(["POST", "Bearer tok-1", "acme"]);
    expect(new URL(fin.url).pathname).toMatch(/\/cc\/calls\/c1\/finalize$/);

    await show(record("c2", {}));
    await callEnded("caller");
    await tick(10_000);
    await click(button("Encerrar atendimento"));
    await flush();
    expect(emitted("attendance:hangup_requested")).toEqual([{ callId: "c1" }]);
    expect(finalizeBodies()[1]).toEqual({ agentId: "ag-1", outcomeId: null, talkDuration: 95, initiatedHangup: false });
  });

  it("a failed finalisation keeps the record open with the PBX's text and the call ended", async () => {
    shell.http = (_m, path) => (path.endsWith("/finalize") ? { status: 422, body: { message: ["a", "b"] } } : { status: 200, body: [] });
    await mount();
    await show(record("c1", {}));
    await click(button("Encerrar atendimento"));
    await flush();
    expect(q(".aw-error")?.textContent).toBe("a, b (HTTP 422)");
    expect(q(".aw-header__status--ended")).not.toBeNull();
    expect(button("Encerrar atendimento").disabled).toBe(false);
    expect(closes()).toBe(0);
  });

  it.each<[string, boolean]>([
    ["succeeds", true],
    ["fails", false],
  ])("a finalisation that %s after another call's record arrived leaves that record alone", async (_name, succeeds) => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    shell.http = (_m, path) => (path.endsWith("/finalize") ? (succeeds ? { status: 200, body: {} } : { status: 500, body: {} }) : { status: 200, body: [] });
    const bridge = (window as any).__quorvaneBridge;
    const invoke = bridge.invoke;
    bridge.invoke = async (cmd: string, args: any) => {
      if (cmd === "http.fetch" && String(args.url).endsWith("/finalize")) await gate;
      return invoke(cmd, args);
    };
    try {
      await mount();
      await show(record("c1", {}));
      await click(button("Encerrar atendimento"));
      expect(button("A encerrar…").disabled).toBe(true);
      await show(record("c2", {}, { campaignName: "Nova" }));
      expect(button("Encerrar atendimento").disabled).toBe(false);
      await act(async () => release());
      await flush();
      expect(requests("/finalize").length).toBe(1);
      expect(closes()).toBe(0);
      expect(q(".aw-header__campaign")?.textContent).toBe("Nova");
      expect(q(".aw-error")).toBeNull();
    } finally {
      bridge.invoke = invoke;
    }
  });
});

describe("the outcome dialog", () => {
  const outcomes = [
    { id: "o1", name: "Venda", type: "success" },
    { id: "o2", name: "Outro", type: "other" },
  ];

  it("opens only when outcomes are required, confirms only with a choice, and Cancelar keeps it", async () => {
    await mount();
    await show(record("c1", { outcomes }));
    await click(button("Encerrar atendimento"));
    expect(q(".aw-modal")).toBeNull();
    expect(finalizeBodies()).toEqual([expect.objectContaining({ outcomeId: null })]);

    await show(record("c2", { outcomesRequired: true, outcomes }));
    await click(button("Encerrar atendimento"));
    expect(q(".aw-modal__title")?.textContent).toBe("Motivo do encerramento");
    expect(text()).toContain("Selecione o motivo para concluir o atendimento");
    expect(button("Confirmar encerramento").disabled).toBe(true);
    const venda = button("Venda");
    expect(venda.className).toBe("outcome-success aw-outcome-btn");
    await click(venda);
    expect([venda.style.borderColor, venda.style.background]).toEqual(["rgb(67, 160, 71)", "rgba(67, 160, 71, 0.133)"]);
    await click(button("Outro"));
    const other = button("Outro");
    expect([other.style.borderColor, other.style.background]).toEqual(["var(--text-muted)", ""]);
    expect(venda.style.borderColor).toBe("");
    await click(button("Cancelar"));
    expect(q(".aw-modal")).toBeNull();
    await click(button("Encerrar atendimento"));
    expect(button("Outro").getAttribute("aria-pressed")).toBe("true");
    await click(button("Confirmar encerramento"));
    expect(finalizeBodies()[1]).toMatchObject({ outcomeId: "o2", initiatedHangup: true });
  });

  // [dialog note, page note, note sent]
  it.each<[string, string, string | undefined]>([
    ["  do diálogo ", "da ficha", "do diálogo"],
    ["", " da ficha ", "da ficha"],
    ["   ", "", undefined],
  ])("dialog note %j, page note %j → %j", async (dialogNote, note, sent) => {
    await mount();
    await show(record("c1", { outcomesRequired: true, outcomes }));
    if (note) await type(q(".aw-textarea")!, note);
    await click(button("Encerrar atendimento"));
    await click(button("Venda"));
    if (dialogNote) await type(q(".aw-modal .aw-textarea")!, dialogNote);
    await click(button("Confirmar encerramento"));
    expect(finalizeBodies()[0].outcomeNote).toBe(sent);
  });
});

describe("pause and close", () => {
  it("loads the active reasons once per tenant and pauses with the chosen one", async () => {
    let answer: Answer = { status: 400, body: { message: "Motivo de pausa inválido" } };
    shell.http = (_m, path) =>
      path === "/cc/pause-reasons"
        ? { status: 200, body: [{ id: "p1", name: "Almoço", isPaid: false }, { id: "p2", name: "Treino", isPaid: true }, { id: "p3", name: "Velho", isActive: false }] }
        : answer;
    await mount();
    await show(record("c1", {}));
    await show(record("c2", {}));
    expect(requests("/cc/pause-reasons").length).toBe(1);
    await click(button("Pausa"));
    const items = [...document.querySelectorAll(".aw-dropdown__item")].map((b) => b.textContent);
    expect(items).toEqual(["Almoço", "TreinoRemunerada"]);
    await click(screen.getByRole("menuitem", { name: /Almoço/ }));
    expect(q(".aw-dropdown")).toBeNull();
    const sent = requests("/cc/agents/me/pause")[0];
    const headers = Object.fromEntries(sent.headers.map(([k, v]: [string, string]) => [k.toLowerCase(), v]));
    expect([JSON.parse(sent.body), headers.authorization, headers["x-tenant-slug"], headers["content-type"]]).toEqual([
      { pauseReasonId: "p1" }, "Bearer tok-1", "acme", "application/json",
    ]);
    expect(q(".aw-error")?.textContent).toBe("Motivo de pausa inválido");
    answer = { status: 500, body: "not a record" };
    await click(button("Pausa"));
    await click(screen.getByRole("menuitem", { name: /Treino/ }));
    expect(q(".aw-error")?.textContent).toBe("Falha ao pausar.");
    answer = { status: 200, body: {} };
    await click(button("Pausa"));
    await click(screen.getByRole("menuitem", { name: /Treino/ }));
    expect(q(".aw-error")).toBeNull();
    expect(q(".aw-header__status--live")).not.toBeNull();
  });

  it("without reasons there is no pause button", async () => {
    await mount();
    await show(record("c1", {}));
    expect(q(".aw-btn-pause")).toBeNull();
  });

  // [call live, confirm answer, hang-up sent, window closed]
  it.each<[string, boolean, boolean, boolean, boolean]>([
    ["live call, refused", true, false, false, false],
    ["live call, accepted", true, true, true, true],
    ["ended call", false, false, false, true],
  ])("Fechar: %s", async (_name, live, accept, hangup, closed) => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(accept);
    await mount();
    await show(record("c1", {}));
    if (!live) await callEnded("caller");
    await click(button("Fechar"));
    expect(confirm.mock.calls).toEqual(live ? [["Chamada ainda activa. Fechar a ficha encerrará a chamada. Continuar?"]] : []);
    expect(emitted("attendance:hangup_requested")).toEqual(hangup ? [{ callId: "c1" }] : []);
    expect(closes()).toBe(closed ? 1 : 0);
    expect(requests("/finalize")).toEqual([]);
    expect(text().includes("A aguardar dados da chamada…")).toBe(closed);
  });

  it("Minimizar asks the shell to minimise this window", async () => {
    await mount();
    await click(button("Minimizar"));
    expect(shell.calls.some(([c]) => c === "window.minimize")).toBe(true);
    expect(q(".aw-titlebar")?.hasAttribute("data-quorvane-drag-region")).toBe(true);
    expect(q(".aw-titlebar__label")?.hasAttribute("data-quorvane-drag-region")).toBe(true);
  });
});

describe("the call as the main window knows it", () => {
  const ended = (callId: string, extra: Record<string, unknown> = {}) => ({ callId, live: false, ...extra });

  it("asks at start and for each new record", async () => {
    await mount();
    expect(emitted("attendance:request_call_state").length).toBeGreaterThan(0);
    const before = emitted("attendance:request_call_state").length;
    await show(record("c1", {}));
    expect(emitted("attendance:request_call_state").slice(before)).toEqual([{ callId: "c1" }]);
  });

  // [case, what arrives in order, status shown]
  it.each<[string, Array<["record" | "state" | "ended", unknown]>, string]>([
    ["a record whose call already ended, told after it", [["record", "c1"], ["state", ended("c1", { reason: "caller" })]], "● Chamada encerrada pelo cliente"],
    ["a record whose call already ended, told before it", [["state", ended("c1")], ["record", "c1"]], "● Chamada encerrada pelo agente"],
    ["another call's end", [["record", "c1"], ["state", ended("c0")]], "● Em chamada"],
    ["its call up", [["record", "c1"], ["state", { callId: "c1", live: true }]], "● Em chamada"],
    ["never turned live again", [["record", "c1"], ["ended", "caller"], ["state", { callId: "c1", live: true }]], "● Chamada encerrada pelo cliente"],
    ["not a call state", [["record", "c1"], ["state", { callId: "c1", live: "no" }], ["state", "c1"]], "● Em chamada"],
  ])("%s", async (_name, steps, status) => {
    await mount();
    for (const [what, value] of steps) {
      if (what === "record") await show(record(value as string, {}));
      else if (what === "state") await deliver("attendance:call_state", value);
      else await callEnded(value as string);
    }
    expect(q(".aw-header__status")?.textContent).toBe(status);
  });

  it("ending a record whose call already ended hangs nothing up and claims no hang-up, with the talk time to the call's end", async () => {
    vi.useFakeTimers({ now: Date.parse(BRIDGED) + 200_000 });
    await mount();
    await show(record("c1", {}));
    await deliver("attendance:call_state", ended("c1", { endedAt: Date.parse(BRIDGED) + 42_500 }));
    expect(q(".aw-alert--info")?.textContent).toBe("Chamada encerrada pelo agente — classifique e confirme.");
    await click(button("Encerrar atendimento"));
    await tick(1000);
    await flush();
    expect(emitted("attendance:hangup_requested")).toEqual([]);
    expect(finalizeBodies()).toEqual([{ agentId: "ag-1", outcomeId: null, talkDuration: 42, initiatedHangup: false }]);
    expect(emitted("attendance:finalized")).toEqual([{ callId: "c1" }]);
  });

  it("Fechar on a record whose call already ended asks nothing and hangs nothing up", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    await mount();
    await deliver("attendance:call_state", ended("c1"));
    await show(record("c1", {}));
    await click(button("Fechar"));
    expect(confirm).not.toHaveBeenCalled();
    expect(emitted("attendance:hangup_requested")).toEqual([]);
    expect(closes()).toBe(1);
  });
});

describe("what the PBX sends, checked", () => {
  it("pause reasons and outcomes that cannot be shown or sent back are dropped; the page stays whole", async () => {
    shell.http = (_m, path) => {
      if (path === "/cc/pause-reasons")
        return { status: 200, body: [{ id: "p1", name: { pt: "Almoço" } }, { name: "Sem id" }, { id: "", name: "Vazio" }, null, 7, { id: 3, name: "Café", isPaid: "sim" }] };
      if (path.endsWith("/finalize")) return { status: 200, body: {} };
      return { status: 200, body: {} };
    };
    await mount();
    await show(record("c1", {
      campaignName: { x: 1 }, queueName: ["Fila"], outcomesRequired: true,
      outcomes: [{ id: "o1", name: { x: 1 }, type: "success" }, { name: "Sem id", type: "reject" }, { id: "o3", name: "Boa", type: 5 }, "x"],
    }, { campaignName: null, queueName: null }));
    expect(q(".aw-header__campaign")?.textContent).toBe("");
    expect([...document.querySelectorAll(".aw-field__value")][2].textContent).toBe("—");
    await click(button("Pausa"));
    expect([...document.querySelectorAll(".aw-dropdown__item")].map((b) => b.textContent)).toEqual(["Café"]);
    await click(screen.getByRole("menuitem", { name: "Café" }));
    expect(JSON.parse(requests("/cc/agents/me/pause")[0].body)).toEqual({ pauseReasonId: 3 });
    await click(button("Encerrar atendimento"));
    expect([...document.querySelectorAll(".aw-outcome-btn")].map((b) => [b.textContent, b.className])).toEqual([["Boa", "outcome- aw-outcome-btn"]]);
    await click(button("Boa"));
    await click(button("Confirmar encerramento"));
    expect(finalizeBodies()[0].outcomeId).toBe("o3");
  });
});

describe("the pause from the record", () => {
  it("a pause the PBX took is passed to the main window; a refused one is not", async () => {
    let answer: Answer = { status: 400, body: { message: "Motivo de pausa inválido" } };
    shell.http = (_m, path) => (path === "/cc/pause-reasons" ? { status: 200, body: [{ id: "p1", name: "Almoço" }] } : answer);
    await mount();
    await show(record("c1", {}));
    await click(button("Pausa"));
    await click(screen.getByRole("menuitem", { name: "Almoço" }));
    expect(emitted("attendance:paused")).toEqual([]);
    answer = { status: 200, body: {} };
    await click(button("Pausa"));
    await click(screen.getByRole("menuitem", { name: "Almoço" }));
    expect(emitted("attendance:paused")).toEqual([{ pauseReasonId: "p1", agentId: "ag-1" }]);
  });

  it("a finalisation under way closes the open drop-down and keeps its reasons out of reach", async () => {
    vi.useFakeTimers();
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    shell.http = (_m, path) => (path === "/cc/pause-reasons" ? { status: 200, body: [{ id: "p1", name: "Almoço" }] } : { status: 200, body: {} });
    const bridge = (window as any).__quorvaneBridge;
    const invoke = bridge.invoke;
    bridge.invoke = async (cmd: string, args: any) => {
      if (cmd === "http.fetch" && String(args.url).endsWith("/finalize")) await gate;
      return invoke(cmd, args);
    };
    try {
      await mount();
      await show(record("c1", { wrapUpTimeoutSeconds: 5 }));
      await callEnded("caller");
      await click(button("Pausa"));
      expect(q(".aw-dropdown")).not.toBeNull();
      // The wrap-up runs out with the drop-down open: the automatic finalisation starts.
      await tick(6000);
      await flush();
      expect(button("A encerrar…").disabled).toBe(true);
      expect(q(".aw-dropdown")).toBeNull();
      expect(button("Pausa").disabled).toBe(true);
      await click(button("Pausa"));
      expect(q(".aw-dropdown")).toBeNull();
      expect(requests("/cc/agents/me/pause")).toEqual([]);
    } finally {
      await act(async () => release());
      bridge.invoke = invoke;
    }
  });
});

// The record's agent signs out (the main window says so) and another signs in: the record reaches
// nothing at the PBX and says why, and can be closed; the same agent back, it works again.
describe("a record whose agent signed out", () => {
  const SIGNED_OUT = "O agente desta ficha saiu do Quorvane — nada foi enviado ao PBX. Entre novamente com esse agente ou feche a ficha.";
  async function signedOutRecord() {
    vi.useFakeTimers();
    shell.http = (_m, path) => {
      if (path === "/cc/pause-reasons") return { status: 200, body: [{ id: "p1", name: "Café" }] };
      if (path.endsWith("/finalize")) return { status: 200, body: { finalized: true } };
      return { status: 200, body: {} };
    };
    await mount();
    await show(record("c1", { wrapUpTimeoutSeconds: 5 }));
    await flush();
    // ag-1 leaves; ag-2 signs in.
    await deliver("attendance:access_token", { agentId: "ag-1", token: null });
    shell.agent = "ag-2";
    shell.token = "tok-2";
  }
  const pause = async () => {
    await click(button("Pausa"));
    await click(screen.getByRole("menuitem", { name: "Café" }));
    await tick(800);
    await flush();
  };
  const alert = () => q(".aw-error")?.textContent ?? null;

  it("its pause, its finalisation and its automatic finalisation send nothing and say why; Fechar closes it", async () => {
    await signedOutRecord();
    await pause();
    expect(alert()).toBe(SIGNED_OUT);
    await click(button("Encerrar atendimento"));
    await tick(800);
    await flush();
    expect(alert()).toBe(SIGNED_OUT);
    await callEnded("caller");
    await tick(6000);
    await flush();
    expect(alert()).toBe(SIGNED_OUT);
    expect(requests("/cc/agents/me/pause")).toEqual([]);
    expect(requests("/finalize")).toEqual([]);
    expect(emitted("attendance:paused")).toEqual([]);
    expect(emitted("attendance:finalized")).toEqual([]);
    await click(button("Fechar"));
    expect(closes()).toBe(1);
  });

  it("the same agent signed in again: the record pauses and finalises with that agent's new token", async () => {
    await signedOutRecord();
    await pause();
    expect(alert()).toBe(SIGNED_OUT);
    shell.agent = "ag-1";
    shell.token = "tok-1b";
    await pause();
    expect(alert()).toBeNull();
    const sent = requests("/cc/agents/me/pause");
    expect(sent).toHaveLength(1);
    expect(sent[0].headers.find(([k]: [string]) => k.toLowerCase() === "authorization")[1]).toBe("Bearer tok-1b");
    await click(button("Encerrar atendimento"));
    await flush();
    expect(finalizeBodies().map((b) => b.agentId)).toEqual(["ag-1"]);
    expect(requests("/finalize")[0].headers.find(([k]: [string]) => k.toLowerCase() === "authorization")[1]).toBe("Bearer tok-1b");
  });
});
