import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppThemeProvider } from "../theme";
import { BLOCKED_AUDIO_TEXT, DialerScreen } from "./DialerScreen";
import type { ActiveCall, ConsultCall, DialerSoftphone, RegisterState } from "./dialerTypes";

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

function fakeSip(over: Partial<DialerSoftphone> = {}): DialerSoftphone {
  return {
    activeCall: null,
    registerState: "registered",
    consultCall: null,
    pendingIncomingCall: null,
    isMuted: false,
    isOnHold: false,
    sipError: null,
    audioNeedsUnlock: false,
    formattedDuration: "01:05",
    outputVolume: 0.85,
    inputVolume: 1,
    primeAudioOutput: vi.fn(),
    call: vi.fn(),
    answer: vi.fn(async () => undefined),
    hangup: vi.fn(),
    toggleMute: vi.fn(),
    toggleHold: vi.fn(),
    transfer: vi.fn(),
    startAttendedTransfer: vi.fn(),
    completeAttendedTransfer: vi.fn(),
    cancelAttendedTransfer: vi.fn(),
    acceptWaitingCall: vi.fn(),
    rejectWaitingCall: vi.fn(),
    sendDtmf: vi.fn(),
    retryAudioOutput: vi.fn(async () => undefined),
    setOutputVolume: vi.fn(),
    setInputVolume: vi.fn(),
    ...over,
  };
}

const activeCall = (over: Partial<ActiveCall> = {}): ActiveCall => ({
  direction: "outbound",
  remoteNumber: "2002",
  remoteName: "Bruno Souza",
  startedAt: new Date(0),
  state: "active",
  ...over,
});

function renderDialer(sip: DialerSoftphone, attendedTransfer = true) {
  const utils = render(
    <AppThemeProvider>
      <DialerScreen sip={sip} settings={{ attendedTransfer }} />
    </AppThemeProvider>,
  );
  const rerender = (next: DialerSoftphone) =>
    utils.rerender(
      <AppThemeProvider>
        <DialerScreen sip={next} settings={{ attendedTransfer }} />
      </AppThemeProvider>,
    );
  return { ...utils, rerender };
}

// fireEvent returns false when a handler prevented the default.
const press = (key: string, init: KeyboardEventInit = {}, target: Element | Window = window) =>
  !fireEvent.keyDown(target, { key, ...init });
const display = () => screen.getByTestId("number-display").textContent;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("keyboard without a call", () => {
  it("takes the twelve keys and Backspace", () => {
    const sip = fakeSip();
    renderDialer(sip);
    expect(["1", "2", "*", "#"].map((k) => press(k))).toEqual([true, true, true, true]);
    expect(display()).toBe("12*#");
    expect(sip.primeAudioOutput).toHaveBeenCalledTimes(4);
    expect(press("Backspace")).toBe(true);
    expect(display()).toBe("12*");
  });

  it.each([
    ["", "registered", false, "Digite o número..."],
    ["123", "registered", true, "Digite o número..."],
    // The engine places nothing while unregistered; the number goes all the same.
    ["123", "registering", true, "Digite o número..."],
    ["123", "failed", true, "Digite o número..."],
    ["123", "unregistered", true, "Digite o número..."],
  ])("Enter with %j while %s: dials=%s, display %j", (typed, state, dials, after) => {
    const sip = fakeSip({ registerState: state as RegisterState });
    renderDialer(sip);
    for (const k of typed) press(k);
    expect(press("Enter")).toBe(dials);
    expect((sip.call as ReturnType<typeof vi.fn>).mock.calls).toEqual(dials ? [[typed]] : []);
    expect(display()).toBe(after);
  });

  it.each([
    ["Ctrl+Shift+D", { key: "D", ctrlKey: true, shiftKey: true }],
    ["Ctrl+Shift+d", { key: "d", ctrlKey: true, shiftKey: true }],
    ["a letter", { key: "a" }],
    ["Escape", { key: "Escape" }],
  ])("leaves %s alone", (_, init) => {
    renderDialer(fakeSip());
    expect(press(init.key, init)).toBe(false);
    expect(display()).toBe("Digite o número...");
  });

  it.each([
    ["an input", () => document.createElement("input")],
    ["a text area", () => document.createElement("textarea")],
    ["a select", () => document.createElement("select")],
    [
      "content-editable text",
      () => {
        const host = document.createElement("div");
        host.setAttribute("contenteditable", "true");
        const inner = document.createElement("span");
        host.appendChild(inner);
        return host;
      },
    ],
  ])("ignores keys typed into %s", (_, make) => {
    renderDialer(fakeSip());
    const el = make();
    document.body.appendChild(el);
    const target = el.firstElementChild ?? el;
    expect(press("5", {}, target)).toBe(false);
    expect(display()).toBe("Digite o número...");
  });

  it("stops listening once unmounted", () => {
    const sip = fakeSip();
    const { unmount } = renderDialer(sip);
    unmount();
    expect(press("5")).toBe(false);
    expect(sip.primeAudioOutput).not.toHaveBeenCalled();
  });
});

describe("keyboard during a call", () => {
  it("sends keypad keys as DTMF and leaves Backspace and Enter alone", () => {
    const sip = fakeSip({ activeCall: activeCall() });
    renderDialer(sip);
    expect(press("7")).toBe(true);
    expect(press("#")).toBe(true);
    expect(sip.sendDtmf).toHaveBeenNthCalledWith(1, "7");
    expect(sip.sendDtmf).toHaveBeenNthCalledWith(2, "#");
    expect(press("Backspace")).toBe(false);
    expect(press("Enter")).toBe(false);
    expect(sip.call).not.toHaveBeenCalled();
  });

  it("does not dial what is typed in the transfer input", () => {
    const sip = fakeSip({ activeCall: activeCall() });
    renderDialer(sip);
    fireEvent.click(button("Transf."));
    const input = screen.getByPlaceholderText("Número de destino");
    expect(press("3", {}, input)).toBe(false);
    expect(sip.sendDtmf).not.toHaveBeenCalled();
  });

  it("the typed number survives a call", () => {
    const sip = fakeSip();
    const { rerender } = renderDialer(sip);
    press("9");
    rerender(fakeSip({ activeCall: activeCall() }));
    press("1");
    rerender(fakeSip());
    expect(display()).toBe("9");
  });
});

describe("call button", () => {
  it.each([
    ["", "registered", true],
    ["55", "registered", false],
    ["55", "unregistered", true],
    ["55", "registering", true],
  ])("number %j while %s: disabled=%s", (typed, state, disabled) => {
    const sip = fakeSip({ registerState: state as RegisterState });
    renderDialer(sip);
    for (const k of typed) fireEvent.click(button(k));
    const ligar = button("Ligar");
    expect(ligar.disabled).toBe(disabled);
    expect(ligar.style.opacity).toBe(disabled ? "0.3" : "1");
    fireEvent.click(ligar);
    expect((sip.call as ReturnType<typeof vi.fn>).mock.calls).toEqual(disabled ? [] : [[typed]]);
  });

  it("the backspace button removes the last character and hides on empty", () => {
    renderDialer(fakeSip());
    fireEvent.click(button("4"));
    fireEvent.click(button("2"));
    fireEvent.click(screen.getByTestId("backspace"));
    expect(display()).toBe("4");
    fireEvent.click(screen.getByTestId("backspace"));
    expect(screen.queryByTestId("backspace")).toBeNull();
  });
});

describe("call card", () => {
  it.each([
    [{ state: "active" as const }, null, "01:05"],
    [{ state: "ringing_in" as const, direction: "inbound" as const }, null, "Recebendo..."],
    [{ state: "ringing_out" as const }, null, "Chamando..."],
    [{ state: "on_hold" as const }, null, "Em espera"],
    [{ state: "on_hold" as const }, { remoteNumber: "300", state: "ringing_out" as const }, "A chamar 300…"],
    [{ state: "on_hold" as const }, { remoteNumber: "300", state: "active" as const }, "Consulta 300"],
  ])("%j with consultation %j shows %j", (call, consult, text) => {
    renderDialer(fakeSip({ activeCall: activeCall(call), consultCall: consult }));
    expect(screen.getByText(text)).toBeTruthy();
  });

  it.each([
    [{ remoteName: "bruno", remoteNumber: "2002" }, "BR"],
    [{ remoteName: "", remoteNumber: "2002" }, "20"],
    [{ remoteName: "", remoteNumber: "" }, "U"],
  ])("avatar of %j is %s", (who, initials) => {
    renderDialer(fakeSip({ activeCall: activeCall(who) }));
    expect(screen.getByTestId("call-card").querySelector("[aria-hidden='true']")!.textContent).toBe(initials);
  });

  it("a ringing inbound call offers Atender and Recusar and no hang-up", () => {
    const sip = fakeSip({ activeCall: activeCall({ state: "ringing_in", direction: "inbound" }) });
    renderDialer(sip);
    fireEvent.click(button("Atender"));
    expect(sip.primeAudioOutput).toHaveBeenCalled();
    expect(sip.answer).toHaveBeenCalledTimes(1);
    fireEvent.click(button("Recusar"));
    expect(sip.hangup).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("button", { name: "Encerrar chamada" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Mudo" })).toBeNull();
  });

  it.each([
    [false, false, "false", "false"],
    [true, true, "true", "true"],
  ])("muted=%s held=%s highlights Mudo/Espera", (isMuted, isOnHold, muteOn, holdOn) => {
    const sip = fakeSip({ activeCall: activeCall(), isMuted, isOnHold });
    renderDialer(sip);
    expect(button("Mudo").getAttribute("aria-pressed")).toBe(muteOn);
    expect(button("Espera").getAttribute("aria-pressed")).toBe(holdOn);
    fireEvent.click(button("Mudo"));
    fireEvent.click(button("Espera"));
    fireEvent.click(button("Encerrar chamada"));
    expect([sip.toggleMute, sip.toggleHold, sip.hangup].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([1, 1, 1]);
  });
});

describe("a double-click on a call button", () => {
  const ringing = { activeCall: activeCall({ state: "ringing_in", direction: "inbound" }) };
  const talking = { activeCall: activeCall() };
  const idle = { activeCall: null };
  type Calls = Partial<DialerSoftphone>;
  const counts = (sip: DialerSoftphone) =>
    (["answer", "hangup", "toggleMute", "toggleHold", "sendDtmf"] as const).map((op) => (sip[op] as ReturnType<typeof vi.fn>).mock.calls.length);
  // [case, before, the first click's button, after, the second click's button, [answer, hangup, mute, hold, DTMF],
  // the idle dialer's number display, when it is shown]
  it.each<[string, Calls, string, Calls, string, number[], string]>([
    ["Atender, then Espera in its place", ringing, "Atender", talking, "Espera", [1, 0, 0, 0, 0], ""],
    ["Atender, then Mudo in its place", ringing, "Atender", talking, "Mudo", [1, 0, 0, 0, 0], ""],
    ["Encerrar chamada, then the dial pad's 5", talking, "Encerrar chamada", idle, "5", [0, 1, 0, 0, 0], "Digite o número..."],
    ["Recusar, then the dial pad's 5", ringing, "Recusar", idle, "5", [0, 1, 0, 0, 0], "Digite o número..."],
    // A control that stays in place takes both clicks: two quick tones, two quick digits.
    ["the DTMF 5 twice", talking, "5", talking, "5", [0, 0, 0, 0, 2], ""],
    ["the dial pad's 5 twice", idle, "5", idle, "5", [0, 0, 0, 0, 0], "55"],
  ])("%s", (_name, before, first, after, second, ops, typed) => {
    const sip = fakeSip(before);
    const { rerender } = renderDialer(sip);
    fireEvent.click(button(first), { detail: 1 });
    rerender({ ...sip, ...after });
    fireEvent.click(button(second), { detail: 2 });
    expect(counts(sip)).toEqual(ops);
    if (typed) expect(display()).toBe(typed);
  });

  it("the new button acts on a click of its own, and on clicks from the keyboard or a script", () => {
    const sip = fakeSip(ringing);
    const { rerender } = renderDialer(sip);
    fireEvent.click(button("Atender"), { detail: 1 });
    rerender({ ...sip, ...talking });
    fireEvent.click(button("Espera"), { detail: 2 });
    fireEvent.click(button("Espera"), { detail: 3 });
    expect(sip.toggleHold).not.toHaveBeenCalled();
    fireEvent.click(button("Espera"), { detail: 1 });
    fireEvent.click(button("Mudo"), { detail: 0 });
    button("Mudo").click();
    expect(counts(sip)).toEqual([1, 0, 2, 1, 0]);
  });
});

describe("transfer row", () => {
  it.each([
    [true, "Consultar", "startAttendedTransfer"],
    [false, "Transferir", "transfer"],
  ] as const)("attendedTransfer=%s reads %s and calls %s with the trimmed target", (attended, label, op) => {
    const sip = fakeSip({ activeCall: activeCall() });
    renderDialer(sip, attended);
    fireEvent.click(button("Transf."));
    expect(button("Transf.").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button(label));
    expect(screen.getByPlaceholderText("Número de destino")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Número de destino"), { target: { value: "  3003 " } });
    fireEvent.click(button(label));
    expect(sip[op]).toHaveBeenCalledWith("3003");
    expect(sip[op === "transfer" ? "startAttendedTransfer" : "transfer"]).not.toHaveBeenCalled();
    expect(screen.queryByPlaceholderText("Número de destino")).toBeNull();
  });

  it("stays open across calls and hides during a consultation", () => {
    const { rerender } = renderDialer(fakeSip({ activeCall: activeCall() }));
    fireEvent.click(button("Transf."));
    rerender(fakeSip());
    rerender(fakeSip({ activeCall: activeCall({ state: "ringing_out" }) }));
    expect(screen.queryByPlaceholderText("Número de destino")).toBeNull();
    rerender(fakeSip({ activeCall: activeCall() }));
    expect(screen.getByPlaceholderText("Número de destino")).toBeTruthy();
    rerender(fakeSip({ activeCall: activeCall({ state: "on_hold" }), consultCall: { remoteNumber: "3003", state: "ringing_out" } }));
    expect(screen.queryByPlaceholderText("Número de destino")).toBeNull();
  });
});

describe("consultation row", () => {
  it.each<[ConsultCall["state"], boolean, string]>([
    ["ringing_out", true, "0.7"],
    ["active", false, "1"],
  ])("consultation %s: complete disabled=%s", (state, disabled, opacity) => {
    const sip = fakeSip({ activeCall: activeCall({ state: "on_hold" }), consultCall: { remoteNumber: "3003", state } });
    renderDialer(sip);
    const complete = button("Completar transferência");
    expect(complete.disabled).toBe(disabled);
    expect(complete.style.opacity).toBe(opacity);
    fireEvent.click(complete);
    expect((sip.completeAttendedTransfer as ReturnType<typeof vi.fn>).mock.calls.length).toBe(disabled ? 0 : 1);
    fireEvent.click(button("Cancelar"));
    expect(sip.cancelAttendedTransfer).toHaveBeenCalledTimes(1);
    fireEvent.click(button("Cancelar consulta"));
    expect(sip.hangup).toHaveBeenCalledTimes(1);
  });
});

describe("banners", () => {
  it.each([true, false])("shows the waiting call (in a call: %s)", (inCall) => {
    const sip = fakeSip({
      activeCall: inCall ? activeCall() : null,
      pendingIncomingCall: activeCall({ remoteName: "Dora", state: "ringing_in", direction: "inbound" }),
    });
    renderDialer(sip);
    expect(screen.getByText("Segunda chamada: Dora")).toBeTruthy();
    fireEvent.click(button("Atender"));
    expect(sip.primeAudioOutput).toHaveBeenCalled();
    expect(sip.acceptWaitingCall).toHaveBeenCalledTimes(1);
    fireEvent.click(button("Rejeitar"));
    expect(sip.rejectWaitingCall).toHaveBeenCalledTimes(1);
  });

  it.each([
    [true, null, BLOCKED_AUDIO_TEXT, true],
    [true, "Chamada falhou: Busy", "Chamada falhou: Busy", true],
    [false, "Falha no registro SIP: desconhecido", "Falha no registro SIP: desconhecido", false],
    [false, null, null, false],
  ])("audioNeedsUnlock=%s sipError=%j", (audioNeedsUnlock, sipError, text, retry) => {
    const sip = fakeSip({ audioNeedsUnlock, sipError });
    renderDialer(sip);
    expect(screen.queryByRole("alert")?.firstElementChild?.textContent ?? null).toBe(text);
    expect(screen.queryByRole("button", { name: "Activar áudio" }) !== null).toBe(retry);
    if (retry) {
      fireEvent.click(button("Activar áudio"));
      expect(sip.retryAudioOutput).toHaveBeenCalledTimes(1);
    }
  });
});

describe("volume controls", () => {
  it("shows rounded percentages and reports slider changes as 0..1", () => {
    const sip = fakeSip({ outputVolume: 0.854, inputVolume: 0.005 });
    renderDialer(sip);
    expect(screen.getByTestId("volume-output").textContent).toBe("85%");
    expect(screen.getByTestId("volume-input").textContent).toBe("1%");
    const [out, mic] = screen.getAllByLabelText("Volume") as HTMLInputElement[];
    expect([out.value, mic.value]).toEqual(["85", "1"]);
    fireEvent.change(out, { target: { value: "40" } });
    fireEvent.change(mic, { target: { value: "0" } });
    expect(sip.setOutputVolume).toHaveBeenCalledWith(0.4);
    expect(sip.setInputVolume).toHaveBeenCalledWith(0);
  });

  it("are not shown during a call", () => {
    renderDialer(fakeSip({ activeCall: activeCall() }));
    expect(screen.queryAllByLabelText("Volume")).toHaveLength(0);
    expect(screen.getByText("Teclado DTMF")).toBeTruthy();
  });
});
