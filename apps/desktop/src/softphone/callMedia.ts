// Finds a session's remote audio however and whenever the peer connection delivers it,
// and keeps the two user volumes.
import { logCallDebug } from "../lib/callDebug";
import { describeTrack } from "./describeTrack";
import type { RemoteAudioOutput } from "./remoteAudio";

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

// What the media code needs of its engine: the output, the latest volume, the blocked
// signal, and which session may use the speaker. A call's media events keep firing while it
// waits in the background (ICE restarts, renegotiation, track unmute); only the session the
// engine names audible drives the output.
export interface CallAudio {
  readonly output: RemoteAudioOutput;
  volume(): number;
  onBlocked(): void;
  audible(session: MediaSession): boolean;
  setPeerConnection(pc: RTCPeerConnection | null): void;
}

// Plays on the output and reports the output blocked only when a user gesture would mend it.
function playOn(audio: CallAudio, stream: MediaStream, onBlocked?: () => void): void {
  void audio.output.playStream(stream, audio.volume()).then((outcome) => {
    if (outcome === "blocked") {
      onBlocked?.();
      audio.onBlocked();
    } else if (outcome === "failed") {
      logCallDebug("audio", "reprodução remota falhou (sem bloqueio do navegador)", "warn");
    }
  });
}

// A session's armed tracks: one unmute listener per track is enough, since each replay reads
// what the peer connection carries at that moment.
const armedTracks = new WeakMap<MediaSession, WeakSet<MediaStreamTrack>>();

// The stream a track first came in may have lost it meanwhile (the browser takes a track out
// of its remote streams while the far end does not send, as during a hold), so an unmuted track
// replays the peer connection's receivers as they are now.
export function replayOnUnmute(track: MediaStreamTrack, stream: MediaStream, audio: CallAudio, session: MediaSession): void {
  const replay = () => {
    if (!audio.audible(session)) return;
    const pc = session.connection;
    const tracks = (pc ? remoteAudioTracks(pc) : stream.getAudioTracks()).filter((t) => t.readyState === "live");
    if (tracks.length === 0) {
      logCallDebug("audio", "replay: nenhuma faixa remota activa");
      return;
    }
    playOn(audio, new MediaStream(tracks));
  };
  let armed = armedTracks.get(session);
  if (!armed) armedTracks.set(session, (armed = new WeakSet()));
  if (armed.has(track)) return;
  armed.add(track);
  track.addEventListener("unmute", () => {
    logCallDebug("audio", "track unmute — replay remoto");
    replay();
  });
  if (!track.muted && track.readyState === "live") replay();
}

export function playRemoteStream(stream: MediaStream, audio: CallAudio, session: MediaSession): void {
  if (!audio.audible(session)) return;
  for (const track of stream.getAudioTracks()) replayOnUnmute(track, stream, audio, session);
  playOn(audio, stream, () => logCallDebug("audio", "reprodução bloqueada — precisa unlock", "warn"));
}

export function watchPeerConnection(pc: RTCPeerConnection, onConnected: (pc: RTCPeerConnection) => void): void {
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

export function remoteAudioTracks(pc: RTCPeerConnection): MediaStreamTrack[] {
  return pc
    .getReceivers()
    .map((r) => r.track)
    .filter((t): t is MediaStreamTrack => !!t && t.kind === "audio");
}

// Plays what the session's peer connection receives now, when its media is up.
export function playSessionAudio(session: MediaSession, audio: CallAudio): void {
  const pc = session.connection;
  if (!pc || !audio.audible(session)) return;
  audio.setPeerConnection(pc);
  const tracks = remoteAudioTracks(pc);
  logCallDebug("webrtc", `attachFromPc: ${tracks.length} track(s) remota(s)`);
  if (tracks.length > 0) playRemoteStream(new MediaStream(tracks), audio, session);
}

// Wires a session's media events once, for its whole life.
export function attachRemoteAudio(session: MediaSession, audio: CallAudio): void {
  const attachFromPc = (pc: RTCPeerConnection) => {
    if (!audio.audible(session)) return;
    audio.setPeerConnection(pc);
    const tracks = remoteAudioTracks(pc);
    logCallDebug("webrtc", `attachFromPc: ${tracks.length} track(s) remota(s)`);
    if (tracks.length > 0) playRemoteStream(new MediaStream(tracks), audio, session);
  };

  const wire = (pc: RTCPeerConnection) => {
    if (audio.audible(session)) audio.setPeerConnection(pc);
    watchPeerConnection(pc, attachFromPc);
    pc.addEventListener("track", (event: RTCTrackEvent) => {
      const track = event.track;
      logCallDebug("webrtc", `track: ${describeTrack(track)}`);
      if (track.kind !== "audio") return;
      // A stream of our own: the browser empties its remote streams while the far end holds.
      const stream = new MediaStream([track]);
      replayOnUnmute(track, stream, audio, session);
      if (isMediaConnected(pc)) {
        playRemoteStream(stream, audio, session);
        return;
      }
      logCallDebug("webrtc", "track recebida — aguarda ICE connected", "warn");
      const waitForIce = () => {
        if (!isMediaConnected(pc)) return;
        pc.removeEventListener("iceconnectionstatechange", waitForIce);
        playRemoteStream(stream, audio, session);
      };
      pc.addEventListener("iceconnectionstatechange", waitForIce);
    });
    if (isMediaConnected(pc)) attachFromPc(pc);
  };

  session.on("peerconnection", (event: { peerconnection: RTCPeerConnection }) => wire(event.peerconnection));
  session.on("confirmed", () => {
    logCallDebug("sip", "sessão confirmed");
    const pc = session.connection;
    if (pc) attachFromPc(pc);
  });
  if (session.connection) {
    logCallDebug("webrtc", "PeerConnection já activa (attach imediato)");
    wire(session.connection);
  }
}
