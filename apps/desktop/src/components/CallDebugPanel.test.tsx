import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SoftphoneEngine } from "../softphone/engine";
import { installShell, removeShell } from "../../test/fakeShell";

type Invoke = (cmd: string, args: unknown) => Promise<unknown>;

function fakeShell(invoke: Invoke) {
  const spy = vi.fn(invoke);
  installShell(spy, { shellFlag: false });
  return spy;
}

async function load() {
  vi.resetModules();
  const panel = await import("./CallDebugPanel");
  const log = await import("../lib/callDebug");
  const { SoftphoneProvider } = await import("../softphone/SoftphoneProvider");
  return { ...panel, log, SoftphoneProvider };
}

function track(kind: string, id: string): MediaStreamTrack {
  return { kind, id, enabled: true, muted: false, readyState: "live" } as unknown as MediaStreamTrack;
}

function fakePc(stats: Array<Record<string, unknown>> | Error) {
  return {
    connectionState: "connected",
    iceConnectionState: "connected",
    iceGatheringState: "complete",
    signalingState: "stable",
    getSenders: () => [{ track: track("audio", "local-aaaaaaa1") }, { track: null }],
    getReceivers: () => [{ track: track("video", "vvvvvvvvv") }, { track: track("audio", "remote-bbbbbbb2") }],
    getStats: async () => {
      if (stats instanceof Error) throw stats;
      return new Map(stats.map((s, i) => [String(i), s]));
    },
  } as unknown as RTCPeerConnection;
}

beforeEach(() => {
  Object.defineProperty(navigator, "mediaDevices", { value: undefined, configurable: true });
});

afterEach(() => {
  cleanup();
  removeShell();
  vi.useRealTimers();
});

describe("describePeerConnection", () => {
  it("without a connection gives only pc", async () => {
    const { describePeerConnection } = await load();
    expect(await describePeerConnection(null)).toEqual({ pc: "sem PeerConnection" });
  });

  it("sums the audio RTP counters, the outbound side preferring bytesReceived, missing ones as 0", async () => {
    const { describePeerConnection } = await load();
    const record = await describePeerConnection(
      fakePc([
        { type: "inbound-rtp", kind: "audio", bytesReceived: 100, packetsReceived: 3 },
        { type: "inbound-rtp", kind: "audio", bytesReceived: 50 },
        { type: "inbound-rtp", kind: "video", bytesReceived: 9999, packetsReceived: 99 },
        { type: "outbound-rtp", kind: "audio", bytesSent: 70 },
        { type: "outbound-rtp", kind: "audio", bytesReceived: 5, bytesSent: 1000 },
        { type: "outbound-rtp", kind: "audio" },
      ]),
    );
    expect(Object.keys(record)).toEqual([
      "connectionState",
      "iceConnectionState",
      "iceGatheringState",
      "signalingState",
      "localTracks",
      "remoteTracks",
      "localAudio",
      "remoteAudio",
      "rtpInboundBytes",
      "rtpInboundPackets",
      "rtpOutboundBytes",
    ]);
    expect(record).toMatchObject({
      localTracks: "1",
      remoteTracks: "2",
      localAudio: "audio id=local-aa… enabled=true muted=false ready=live",
      remoteAudio: "audio id=remote-b… enabled=true muted=false ready=live",
      rtpInboundBytes: "150",
      rtpInboundPackets: "3",
      rtpOutboundBytes: "75",
    });
  });

  it("a statistics failure replaces the three counters", async () => {
    const { describePeerConnection } = await load();
    const record = await describePeerConnection(fakePc(new Error("fechada")));
    expect(record.rtpStats).toBe("erro: fechada");
    expect(record).not.toHaveProperty("rtpInboundBytes");
  });
});

describe("listAudioDevices", () => {
  const cases: Array<[string, unknown, string[]]> = [
    ["no enumeration", undefined, ["mediaDevices indisponível"]],
    [
      "audio devices in order",
      {
        enumerateDevices: async () => [
          { kind: "audioinput", label: "Mic", deviceId: "0123456789abcdef" },
          { kind: "videoinput", label: "Cam", deviceId: "x" },
          { kind: "audiooutput", label: "", deviceId: "short" },
        ],
      },
      ["audioinput: Mic [0123456789ab…]", "audiooutput: (sem nome) [short…]"],
    ],
    ["none", { enumerateDevices: async () => [] }, ["nenhum dispositivo de áudio listado"]],
    [
      "failure",
      { enumerateDevices: async () => Promise.reject(new Error("negado")) },
      ["enumerateDevices falhou: negado"],
    ],
  ];
  it.each(cases)("%s", async (_name, media, expected) => {
    Object.defineProperty(navigator, "mediaDevices", { value: media, configurable: true });
    const { listAudioDevices } = await load();
    expect(await listAudioDevices()).toEqual(expected);
  });
});

describe("log helpers", () => {
  it("copies the log oldest first, level in lower case, and says so", async () => {
    const { copyCallDebugLog, log } = await load();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await copyCallDebugLog();
    expect(writeText).toHaveBeenLastCalledWith("(vazio)");
    log.logCallDebug("a", "um");
    log.logCallDebug("b", "dois", "error");
    await copyCallDebugLog();
    const text = (writeText.mock.calls.at(-1) as unknown as [string])[0];
    expect(text).toMatch(/^\d\d:\d\d:\d\d\.\d{3} \[info\] \[debug\] Log copiado para a área de transferência\n.* \[info\] \[a\] um\n.* \[error\] \[b\] dois$/);
  });

  it("a clipboard failure logs nothing", async () => {
    const { copyCallDebugLog, log } = await load();
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: async () => Promise.reject(new Error("no")) },
      configurable: true,
    });
    await copyCallDebugLog();
    expect(log.getCallDebugEntries()).toHaveLength(0);
  });

  it("opening the file outside the shell only warns", async () => {
    const { openCallDebugLogFile, log } = await load();
    await openCallDebugLogFile();
    expect(log.getCallDebugEntries()[0]).toMatchObject({
      level: "warn",
      tag: "debug",
      message: "Abrir pasta só disponível na app desktop",
    });
  });

  it.each([
    ["both commands answer", null, ["Ficheiro de log: /data/call-debug.log"]],
    ["the opener fails", "sem abridor", ["Ficheiro de log: /data/call-debug.log", "Falha ao abrir log: sem abridor"]],
  ])("opening the file inside the shell: %s", async (_n, openError, messages) => {
    const invoke = fakeShell(async (cmd) => {
      if (cmd === "call_debug_log_path") return "/data/call-debug.log";
      if (cmd === "open_call_debug_log" && openError) throw openError;
      return null;
    });
    const { openCallDebugLogFile, log } = await load();
    await openCallDebugLogFile();
    expect(invoke.mock.calls.map(([c]) => c).filter((c) => c !== "append_call_debug")).toEqual([
      "call_debug_log_path",
      "open_call_debug_log",
    ]);
    expect(
      log
        .getCallDebugEntries()
        .map((e) => e.message)
        .reverse(),
    ).toEqual(messages);
  });
});

describe("CallDebugPanel", () => {
  function fakeEngine(pc: RTCPeerConnection | null = null) {
    return {
      output: { snapshot: () => ({ outputPath: "html", connectedStreamId: "—" }) },
      peerConnection: pc,
    } as unknown as SoftphoneEngine;
  }

  async function renderPanel(props: Partial<{ open: boolean; callState: string | null }> = {}, engine = fakeEngine()) {
    const m = await load();
    const onClose = vi.fn();
    const onRetryAudio = vi.fn();
    const ui = (open: boolean) => (
      <m.SoftphoneProvider engine={engine}>
        <m.default
          open={open}
          onClose={onClose}
          onRetryAudio={onRetryAudio}
          registerState="registered"
          callState={props.callState ?? null}
        />
      </m.SoftphoneProvider>
    );
    const view = render(ui(props.open ?? true));
    return { ...m, view, onClose, onRetryAudio, rerender: (open: boolean) => view.rerender(ui(open)) };
  }

  it("renders nothing while closed", async () => {
    const { view } = await renderPanel({ open: false });
    expect(view.container.innerHTML).toBe("");
  });

  it("outside the shell: version ?, no connection, values coloured, the buttons in order", async () => {
    const { view } = await renderPanel({ callState: "em chamada" });
    await screen.findByText("v? · SIP registered · chamada em chamada · Ctrl+Shift+D fecha");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Activar áudio",
      "Atualizar",
      "Copiar log",
      "Abrir ficheiro log",
      "Limpar",
      "Fechar",
    ]);
    await screen.findByText("sem PeerConnection");
    const value = (key: string) => view.container.querySelector(`[data-key="${key}"] span:last-child`) as HTMLElement;
    expect(value("outputPath").style.color).toBe("rgb(74, 222, 128)");
    expect(value("connectedStreamId").style.color).toBe("var(--text-faint)");
    expect(screen.getByText("Sem eventos ainda. Faça login e uma chamada.")).toBeTruthy();
  });

  it("names the real log file, follows the log live, clears, retries and closes", async () => {
    fakeShell(async (cmd) => {
      if (cmd === "app_version") return "1.0.95";
      if (cmd === "call_debug_log_path") return "/home/a/.local/share/Quorvane/call-debug.log";
      return null;
    });
    const { log, onClose, onRetryAudio } = await renderPanel();
    await screen.findByText("/home/a/.local/share/Quorvane/call-debug.log");
    expect(screen.queryByText(/LOCALAPPDATA/)).toBeNull();
    await screen.findByText(/^v1\.0\.95 · SIP registered · Ctrl/);
    act(() => log.logCallDebug("sip", "novo evento", "error"));
    expect(screen.getByText("novo evento").closest("div")!.style.color).toBe("rgb(252, 165, 165)");
    fireEvent.click(screen.getByText("Limpar"));
    expect(screen.getByText(/Eventos em tempo real \(1\)/)).toBeTruthy();
    expect(screen.getByText("Log limpo")).toBeTruthy();
    fireEvent.click(screen.getByText("Activar áudio"));
    fireEvent.click(screen.getByText("Fechar"));
    expect(onRetryAudio).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("refreshes every 800 ms while open and stops when closed", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const pc = fakePc([]);
    let bytes = 0;
    (pc as any).getStats = async () => new Map([["a", { type: "inbound-rtp", kind: "audio", bytesReceived: (bytes += 160) }]]);
    const { rerender, view } = await renderPanel({}, fakeEngine(pc));
    const shown = () => view.container.querySelector('[data-key="rtpInboundBytes"] span:last-child')?.textContent;
    await waitFor(() => expect(shown()).toBe("160"));
    act(() => vi.advanceTimersByTime(800));
    await waitFor(() => expect(shown()).toBe("320"));
    act(() => vi.advanceTimersByTime(800));
    await waitFor(() => expect(shown()).toBe("480"));
    rerender(false);
    act(() => vi.advanceTimersByTime(4000));
    expect(bytes).toBe(480);
    rerender(true);
    await waitFor(() => expect(shown()).toBe("640"));
  });
});
