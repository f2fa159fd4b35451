// Call options and the early ICE-ready rule: JsSIP sends the SDP only at the end of
// gathering unless `ready` is called, so the first usable candidate (or 1 s) releases it.
// Gathering may never end (a machine with no usable network interface reports no candidate
// and no end), so it is bounded: at the limit the SDP goes with what was gathered, or, with
// nothing gathered, the attempt is given up through `onNoAddress`.
import { logCallDebug } from "../lib/callDebug";
import { buildPcConfig, type IceConfig } from "./iceConfig";

export const EARLY_ICE_WAIT_MS = 1000;
export const ICE_GATHERING_LIMIT_MS = 5000;

export interface IceCandidateEventLike {
  candidate?: { type?: string | null; protocol?: string | null } | null;
  ready?: () => void;
}

export interface SessionEventSource {
  on(event: string, listener: (...args: any[]) => void): unknown;
}

const USABLE_TYPES = new Set(["host", "srflx", "relay"]);

interface EarlyReady {
  candidate(event: IceCandidateEventLike, describe: (type: string, protocol: string) => void): void;
  disarm(): void;
}

function earlyReady(fireLog: (reason: string) => void, onNoAddress?: () => void): EarlyReady {
  let fired = false;
  let ready: (() => void) | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let limit: ReturnType<typeof setTimeout> | null = null;
  const disarm = () => {
    if (timer !== null) clearTimeout(timer);
    if (limit !== null) clearTimeout(limit);
    timer = null;
    limit = null;
  };
  const fire = (reason: string) => {
    if (fired || !ready) return;
    fired = true;
    const release = ready;
    ready = null;
    fireLog(reason);
    release();
  };
  timer = setTimeout(() => {
    timer = null;
    fire(`timeout ${EARLY_ICE_WAIT_MS}ms`);
  }, EARLY_ICE_WAIT_MS);
  limit = setTimeout(() => {
    limit = null;
    if (fired) return;
    if (ready) {
      fire(`limite ${ICE_GATHERING_LIMIT_MS}ms`);
      return;
    }
    logCallDebug("webrtc", `ICE: nenhum candidato local em ${ICE_GATHERING_LIMIT_MS} ms`, "error");
    onNoAddress?.();
  }, ICE_GATHERING_LIMIT_MS);
  return {
    candidate(event, describe) {
      if (event.ready) ready = event.ready;
      const type = event.candidate?.type || "";
      describe(type || "?", event.candidate?.protocol || "");
      if (USABLE_TYPES.has(type)) {
        disarm();
        fire(`candidato ${type}`);
      }
    },
    disarm,
  };
}

export interface CallOptions {
  mediaConstraints: { audio: true; video: false };
  pcConfig: RTCConfiguration;
  rtcOfferConstraints: { offerToReceiveAudio: true; offerToReceiveVideo: false };
  eventHandlers: {
    icecandidate: (event: IceCandidateEventLike) => void;
    sending: () => void;
    failed: () => void;
    ended: () => void;
  };
}

// `onNoAddress`: gathering found no local candidate within the limit; the call cannot go out.
export function buildCallOptions(ice: IceConfig, onNoAddress?: () => void): CallOptions {
  const rule = earlyReady((reason) => logCallDebug("webrtc", `ICE ready() → INVITE (${reason})`), onNoAddress);
  return {
    mediaConstraints: { audio: true, video: false },
    pcConfig: buildPcConfig(ice),
    rtcOfferConstraints: { offerToReceiveAudio: true, offerToReceiveVideo: false },
    eventHandlers: {
      icecandidate: (event) =>
        rule.candidate(event, (type, protocol) => logCallDebug("webrtc", `ICE candidate ${type} ${protocol}`)),
      sending: () => {
        rule.disarm();
        logCallDebug("sip", "INVITE enviado (SDP pronto)");
      },
      failed: () => rule.disarm(),
      ended: () => rule.disarm(),
    },
  };
}

// What the library's answer reads of the call options; its early rule comes from
// `armAnswerIceReady`, so no timer of the call rule is left running.
export function buildAnswerOptions(ice: IceConfig): Pick<CallOptions, "mediaConstraints" | "pcConfig"> {
  return { mediaConstraints: { audio: true, video: false }, pcConfig: buildPcConfig(ice) };
}

export function armAnswerIceReady(session: SessionEventSource, onNoAddress?: () => void): () => void {
  const rule = earlyReady((reason) => logCallDebug("webrtc", `answer ICE ready() (${reason})`), onNoAddress);
  session.on("icecandidate", (event: IceCandidateEventLike) =>
    rule.candidate(event, (type, protocol) => logCallDebug("webrtc", `answer ICE ${type} ${protocol}`)),
  );
  for (const name of ["failed", "ended", "accepted"]) session.on(name, () => rule.disarm());
  return () => rule.disarm();
}
