// The floor for the benchmark: a bare JsSIP user agent doing the least the library allows.
import { UA, WebSocketInterface } from "jssip";

const now = () => performance.timeOrigin + performance.now();
let ua: UA | null = null;
interface FloorSession {
  terminate(): void;
  isEnded(): boolean;
  isEstablished(): boolean;
  answer(options: unknown): void;
  hold(options: unknown, done: () => void): boolean;
  unhold(options: unknown, done: () => void): boolean;
  connection: RTCPeerConnection | null;
}
let sessions: FloorSession[] = [];
const latest = () => sessions[sessions.length - 1];
let ringWaiter: ((at: number) => void) | null = null;

interface Config {
  sipUser: string;
  sipPassword: string;
  sipRealm: string;
  wsServer: string;
}

(window as any).floor = {
  now,
  timeRegister(c: Config): Promise<number> {
    ua?.stop();
    const t0 = now();
    const agent = new UA({
      sockets: [new WebSocketInterface(c.wsServer)],
      uri: `sip:${c.sipUser}@${c.sipRealm}`,
      password: c.sipPassword,
      realm: c.sipRealm,
    });
    ua = agent;
    agent.on("newRTCSession", (e: any) => {
      if (e.originator !== "remote") return;
      sessions.push(e.session);
      ringWaiter?.(now());
      ringWaiter = null;
    });
    return new Promise((resolve, reject) => {
      agent.once("registered", () => resolve(now() - t0));
      agent.once("registrationFailed", (e: any) => reject(new Error(e.cause)));
      agent.start();
    });
  },
  nextRinging: () => new Promise<number>((resolve) => (ringWaiter = resolve)),
  live: () => sessions.filter((s) => !s.isEnded()).length,
  // The least the library needs to answer with a microphone.
  answer: () => latest().answer({ mediaConstraints: { audio: true, video: false }, pcConfig: { iceServers: [] } }),
  // Resolves with the time the first RTP packet of the latest call has been counted.
  firstRtp: () =>
    new Promise<number>((resolve, reject) => {
      const deadline = now() + 30_000;
      const tick = async () => {
        let received = 0;
        (await latest().connection?.getStats())?.forEach((s: any) => {
          if (s.type === "inbound-rtp" && s.kind === "audio") received += s.packetsReceived || 0;
        });
        if (received > 0) resolve(now());
        else if (now() > deadline) reject(new Error("no RTP within 30 s"));
        else setTimeout(tick, 5);
      };
      void tick();
    }),
  // Hold, then resume as soon as the hold is answered; resolves when the resume is answered.
  holdResume: () =>
    new Promise<void>((resolve) => {
      const s = latest();
      s.hold({}, () => s.unhold({}, () => resolve()));
    }),
  hangupAll: () => sessions.forEach((s) => !s.isEnded() && s.terminate()),
  stop: () => {
    ua?.stop();
    ua = null;
  },
};
