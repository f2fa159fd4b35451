// Full-window diagnostics of call audio: the remote output, the call's peer connection with
// its RTP counters, the audio devices and the diagnostic log as it is written.
import { useCallback, useEffect, useState, type CSSProperties } from "react";
import { invokeCommand, isDesktopShell } from "../lib/bridge";
import { errorText } from "../lib/errorText";
import {
  clearCallDebug,
  getCallDebugEntries,
  logCallDebug,
  subscribeCallDebug,
  type CallDebugEntry,
} from "../lib/callDebug";
import { describeTrack } from "../softphone/describeTrack";
import { useEngine } from "../softphone/useSoftphone";

export { describeTrack };

type Record_ = Record<string, string>;

const REFRESH_MS = 800;

const errorMessage = (err: unknown): string => errorText(err);

export async function copyCallDebugLog(): Promise<void> {
  const lines = [...getCallDebugEntries()]
    .reverse()
    .map((e) => `${e.ts} [${String(e.level).toLowerCase()}] [${e.tag}] ${e.message}`);
  const text = lines.length ? lines.join("\n") : "(vazio)";
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    return;
  }
  logCallDebug("debug", "Log copiado para a área de transferência");
}

export async function openCallDebugLogFile(): Promise<void> {
  if (!isDesktopShell()) {
    logCallDebug("debug", "Abrir pasta só disponível na app desktop", "warn");
    return;
  }
  try {
    const path = await invokeCommand("call_debug_log_path");
    logCallDebug("debug", `Ficheiro de log: ${path}`);
    await invokeCommand("open_call_debug_log");
  } catch (err) {
    logCallDebug("debug", `Falha ao abrir log: ${errorMessage(err)}`, "error");
  }
}

export async function describePeerConnection(pc: RTCPeerConnection | null | undefined): Promise<Record_> {
  if (!pc) return { pc: "sem PeerConnection" };
  const out: Record_ = {
    connectionState: pc.connectionState,
    iceConnectionState: pc.iceConnectionState,
    iceGatheringState: pc.iceGatheringState,
    signalingState: pc.signalingState,
  };
  const senders = pc.getSenders();
  const receivers = pc.getReceivers();
  out.localTracks = String(senders.filter((s) => s.track).length);
  out.remoteTracks = String(receivers.filter((r) => r.track).length);
  const localAudio = senders.filter((s) => s.track?.kind === "audio").pop();
  if (localAudio) out.localAudio = describeTrack(localAudio.track);
  const remoteAudio = receivers.filter((r) => r.track?.kind === "audio").pop();
  if (remoteAudio) out.remoteAudio = describeTrack(remoteAudio.track);
  try {
    const stats = await pc.getStats();
    let inBytes = 0;
    let inPackets = 0;
    let outBytes = 0;
    stats.forEach((s: any) => {
      if (s.kind !== "audio") return;
      if (s.type === "inbound-rtp") {
        inBytes += Number(s.bytesReceived ?? 0) || 0;
        inPackets += Number(s.packetsReceived ?? 0) || 0;
      } else if (s.type === "outbound-rtp") {
        outBytes += Number(s.bytesReceived ?? s.bytesSent ?? 0) || 0;
      }
    });
    out.rtpInboundBytes = String(inBytes);
    out.rtpInboundPackets = String(inPackets);
    out.rtpOutboundBytes = String(outBytes);
  } catch (err) {
    out.rtpStats = `erro: ${errorMessage(err)}`;
  }
  return out;
}

export async function listAudioDevices(): Promise<string[]> {
  const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  if (!media || typeof media.enumerateDevices !== "function") return ["mediaDevices indisponível"];
  const lines: string[] = [];
  try {
    const devices = await media.enumerateDevices();
    for (const d of devices) {
      if (d.kind !== "audioinput" && d.kind !== "audiooutput") continue;
      lines.push(`${d.kind}: ${d.label || "(sem nome)"} [${d.deviceId.slice(0, 12)}…]`);
    }
    if (!lines.length) lines.push("nenhum dispositivo de áudio listado");
  } catch (err) {
    lines.push(`enumerateDevices falhou: ${errorMessage(err)}`);
  }
  return lines;
}

// Read once per page: neither changes while the program runs.
let shellFacts: Promise<{ version: string; logPath: string }> | null = null;
function readShellFacts() {
  shellFacts ??= Promise.all([
    invokeCommand("app_version").then(String, () => "?"),
    invokeCommand("call_debug_log_path").then(String, () => "call-debug.log"),
  ]).then(([version, logPath]) => ({ version, logPath }));
  return shellFacts;
}

export interface CallDebugPanelProps {
  open: boolean;
  onClose: () => void;
  onRetryAudio?: () => void;
  registerState: string;
  callState?: string | null;
}

export default function CallDebugPanel({ open, onClose, onRetryAudio, registerState, callState }: CallDebugPanelProps) {
  const engine = useEngine();
  const [entries, setEntries] = useState<CallDebugEntry[]>(() => getCallDebugEntries());
  const [audio, setAudio] = useState<Record_>({});
  const [peer, setPeer] = useState<Record_>({});
  const [devices, setDevices] = useState<string[]>([]);
  const [version, setVersion] = useState("");
  const [logPath, setLogPath] = useState("");

  useEffect(() => {
    let live = true;
    void readShellFacts().then((facts) => {
      if (!live) return;
      setVersion(facts.version);
      setLogPath(facts.logPath);
    });
    return () => {
      live = false;
    };
  }, []);

  const refresh = useCallback(() => {
    setEntries(getCallDebugEntries());
    setAudio({ ...engine.output.snapshot() });
    void (async () => {
      const pc = await describePeerConnection(engine.peerConnection);
      setPeer(pc);
      setDevices(await listAudioDevices());
    })();
  }, [engine]);

  useEffect(() => {
    if (!open) return;
    refresh();
    const off = subscribeCallDebug(() => setEntries(getCallDebugEntries()));
    const timer = window.setInterval(refresh, REFRESH_MS);
    return () => {
      off();
      window.clearInterval(timer);
    };
  }, [open, refresh]);

  if (!open) return null;

  return (
    <div
      data-testid="call-debug-panel"
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 9999,
        background: "rgba(0,0,0,0.85)",
        display: "flex",
        flexDirection: "column",
        padding: 12,
        fontFamily: 'Consolas, "Courier New", monospace',
        fontSize: 11,
        color: "#e2e8f0",
      }}
    >
      <div style={{ display: "flex", justifyContent: "space-between", alignItems: "flex-start", gap: 8, marginBottom: 8 }}>
        <div>
          <div style={{ fontSize: 14, fontWeight: 600, color: "#60a5fa" }}>Debug áudio / WebRTC</div>
          <div style={{ color: "#64748b", marginTop: 2 }}>
            {`v${version} · SIP ${registerState}`}
            {callState ? ` · chamada ${callState}` : ""}
            {" · Ctrl+Shift+D fecha"}
          </div>
        </div>
        <div style={{ display: "flex", flexWrap: "wrap", gap: 6, justifyContent: "flex-end" }}>
          {onRetryAudio && <PanelButton label="Activar áudio" action={onRetryAudio} primary />}
          <PanelButton label="Atualizar" action={refresh} />
          <PanelButton label="Copiar log" action={() => void copyCallDebugLog()} />
          <PanelButton label="Abrir ficheiro log" action={() => void openCallDebugLogFile()} />
          <PanelButton label="Limpar" action={clearCallDebug} />
          <PanelButton label="Fechar" action={onClose} />
        </div>
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 8, marginBottom: 8 }}>
        <KeyValueBlock title="Áudio (saída)" record={audio} />
        <KeyValueBlock title="WebRTC (PeerConnection)" record={peer} />
      </div>
      <div style={{ ...blockStyle, maxHeight: 72, overflowY: "auto", marginBottom: 8 }} data-testid="call-debug-devices">
        <div style={{ color: "#94a3b8", marginBottom: 4 }}>Dispositivos Windows</div>
        {devices.map((d, i) => (
          <div key={i}>{d}</div>
        ))}
      </div>
      <div
        data-testid="call-debug-events"
        style={{
          flex: 1,
          minHeight: 0,
          overflowY: "auto",
          background: "#0f172a",
          borderRadius: 8,
          padding: 8,
          border: "1px solid #334155",
        }}
      >
        <div style={{ position: "sticky", top: 0, background: "#0f172a", color: "#94a3b8", marginBottom: 6 }}>
          {`Eventos em tempo real (${entries.length}) — também em`}{" "}
          <span style={{ color: "#fbbf24" }}>{logPath}</span>
        </div>
        {entries.length === 0 ? (
          <div style={{ color: "#64748b" }}>Sem eventos ainda. Faça login e uma chamada.</div>
        ) : (
          entries.map((e) => (
            <div key={e.id} style={{ marginBottom: 2, color: lineColour(e.level) }}>
              <span style={{ color: "#64748b" }}>{e.ts}</span> <span style={{ color: "#818cf8" }}>[{e.tag}]</span>{" "}
              {e.message}
            </div>
          ))
        )}
      </div>
    </div>
  );
}

function lineColour(level: string): string {
  if (level === "error") return "#fca5a5";
  if (level === "warn") return "#fcd34d";
  return "#cbd5e1";
}

const blockStyle: CSSProperties = { padding: 8, background: "#1e293b", borderRadius: 8 };

function KeyValueBlock({ title, record }: { title: string; record: Record_ }) {
  return (
    <div style={{ ...blockStyle, maxHeight: 140, overflowY: "auto" }} data-testid={`kv-${title}`}>
      <div style={{ color: "#94a3b8", marginBottom: 4 }}>{title}</div>
      {Object.entries(record).map(([key, value]) => (
        <div key={key} data-key={key}>
          <span style={{ color: "#64748b" }}>{key}=</span>
          <span style={{ color: value === "—" ? "var(--text-faint)" : "#4ade80" }}>{value}</span>
        </div>
      ))}
    </div>
  );
}

function PanelButton({ label, action, primary }: { label: string; action: () => void; primary?: boolean }) {
  return (
    <button
      type="button"
      onClick={action}
      style={{
        padding: "6px 10px",
        fontSize: 11,
        border: "none",
        borderRadius: 6,
        color: "white",
        cursor: "pointer",
        background: primary ? "#2563eb" : "#334155",
      }}
    >
      {label}
    </button>
  );
}
