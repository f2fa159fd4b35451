// The floor for the benchmark: a bare JsSIP user agent doing the least the library allows.
import { UA, WebSocketInterface } from "jssip";

const now = () => performance.timeOrigin + performance.now();
let ua: UA | null = null;
let sessions: Array<{ terminate(): void; isEnded(): boolean }> = [];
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
  stop: () => {
    ua?.stop();
    ua = null;
  },
};
