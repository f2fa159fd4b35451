// Finds a session's remote audio however and whenever the peer connection delivers it,
// and keeps the two user volumes.
import { logCallDebug } from "../lib/callDebug";
import { describeTrack } from "./describeTrack";
import { setCurrentPeerConnection } from "./peerConnection";
import { playRemote, replayOnUnmute } from "./remoteAudio";

export const OUTPUT_VOLUME_KEY = "quorvane.outputVolume";
export const INPUT_VOLUME_KEY = "quorvane.inputVolume";
export const DEFAULT_OUTPUT_VOLUME = 0.85;
export const DEFAULT_INPUT_VOLUME = 1;
export const MICROPHONE_GATE = 0.02;

export function readStoredVolume(key: string, fallback: number): number {
  try {
    const text = localStorage.getItem(key);
    if (text === null || text.trim() === "") return fallback;
    const value = Number(text);
    return Number.isFinite(value) && value >= 0 && value <= 1 ? value : fallback;
  } catch {
    return fallback;
  }
}

export function clampVolume(value: number): number {
  if (Number.isNaN(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

export function storeVolume(key: string, value: number): void {
  try {
    localStorage.setItem(key, String(value));
  } catch {
    // A volume that cannot be stored still applies for this run.
  }
}

// The session shape the media code reads; JsSIP's RTCSession fits it.
export interface MediaSession {
  connection?: RTCPeerConnection | null;
  on(event: string, listener: (...args: any[]) => void): unknown;
}

export function applyMicrophoneGate(session: MediaSession, level: number): void {
  const pc = session.connection;
  if (!pc) return;
  for (const sender of pc.getSenders()) {
    if (sender.track && sender.track.kind === "audio") sender.track.enabled = level > MICROPHONE_GATE;
  }
}

export function isMediaConnected(pc: RTCPeerConnection): boolean {
  return pc.iceConnectionState === "connected" || pc.iceConnectionState === "completed" || pc.connectionState === "connected";
}

export function playRemoteStream(stream: MediaStream, volume: number, onBlocked: () => void): void {
  for (const track of stream.getAudioTracks()) replayOnUnmute(track, stream, volume, onBlocked);
  void playRemote(stream, volume).then((ok) => {
    if (!ok) {
      logCallDebug("audio", "reprodução bloqueada — precisa unlock", "warn");
      onBlocked();
    }
  });
}

export function watchPeerConnection(pc: RTCPeerConnection, onConnected: (pc: RTCPeerConnection) => void): void {
  setCurrentPeerConnection(pc);
  logCallDebug("webrtc", "PeerConnection atribuída");
  const onState = (event: Event) => {
    logCallDebug(
      "webrtc",
      `${event.type}: conn=${pc.connectionState} ice=${pc.iceConnectionState} sig=${pc.signalingState}`,
    );
    if (isMediaConnected(pc)) {
      logCallDebug("webrtc", "ICE/media pronto — a ligar áudio remoto");
      onConnected(pc);
    }
  };
  pc.addEventListener("connectionstatechange", onState);
  pc.addEventListener("iceconnectionstatechange", onState);
  pc.addEventListener("icegatheringstatechange", () => logCallDebug("webrtc", `iceGatheringState=${pc.iceGatheringState}`));
  pc.addEventListener("icecandidate", (event: RTCPeerConnectionIceEvent) => {
    if (!event.candidate) return;
    logCallDebug("webrtc", `PC ice ${event.candidate.type || "?"} ${event.candidate.protocol || ""}`);
  });
}

function remoteAudioTracks(pc: RTCPeerConnection): MediaStreamTrack[] {
  return pc
    .getReceivers()
    .map((r) => r.track)
    .filter((t): t is MediaStreamTrack => !!t && t.kind === "audio");
}

export function attachRemoteAudio(session: MediaSession, volume: number, onBlocked: () => void): void {
  const attachFromPc = (pc: RTCPeerConnection) => {
    const tracks = remoteAudioTracks(pc);
    logCallDebug("webrtc", `attachFromPc: ${tracks.length} track(s) remota(s)`);
    if (tracks.length > 0) playRemoteStream(new MediaStream(tracks), volume, onBlocked);
  };

  const wire = (pc: RTCPeerConnection) => {
    watchPeerConnection(pc, attachFromPc);
    pc.addEventListener("track", (event: RTCTrackEvent) => {
      const track = event.track;
      logCallDebug("webrtc", `track: ${describeTrack(track)}`);
      if (track.kind !== "audio") return;
      const stream = event.streams[0] ?? new MediaStream([track]);
      replayOnUnmute(track, stream, volume, onBlocked);
      if (isMediaConnected(pc)) {
        playRemoteStream(stream, volume, onBlocked);
        return;
      }
      logCallDebug("webrtc", "track recebida — aguarda ICE connected", "warn");
      const waitForIce = () => {
        if (!isMediaConnected(pc)) return;
        pc.removeEventListener("iceconnectionstatechange", waitForIce);
        playRemoteStream(stream, volume, onBlocked);
      };
      pc.addEventListener("iceconnectionstatechange", waitForIce);
    });
    if (isMediaConnected(pc)) attachFromPc(pc);
  };

  session.on("peerconnection", (event: { peerconnection: RTCPeerConnection }) => wire(event.peerconnection));
  session.on("confirmed", () => {
    logCallDebug("sip", "sessão confirmed");
    const pc = session.connection;
    if (pc) {
      setCurrentPeerConnection(pc);
      attachFromPc(pc);
    }
  });
  if (session.connection) {
    logCallDebug("webrtc", "PeerConnection já activa (attach imediato)");
    wire(session.connection);
  }
}
