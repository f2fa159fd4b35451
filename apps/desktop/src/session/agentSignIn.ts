// The agent sign-in queue, for the session store that owns its state: one sign-in at a time (a
// manual one is refused while another runs, an auto-login waits), the extension wait and its
// retry, and the PBX's sign-out of a session left behind.
import { logCallDebug } from "../lib/callDebug";
import {
  agentApi,
  agentSessionFrom,
  describeAuthError,
  EXTENSION_SELECTION_TEXT,
  AGENT_ANSWER_TEXT,
  fetchAgentQueues,
  isLoginComplete,
  isNoExtensionAvailable,
  sendAgentLogout,
  type AgentLoginResult,
  type AgentSession,
} from "./agentSession";
import { dropped, type SessionAccess } from "./sessionState";

export function logoutInBackground(session: AgentSession): void {
  if (!session.agentId || !session.accessToken) return;
  void sendAgentLogout(session.agentId, session.accessToken, session.tenantSlug).then((outcome) => {
    if (outcome.ok) logCallDebug("auth", "logout CC OK");
    else logCallDebug("auth", `${outcome.answered ? "logout CC API: " : "logout CC falhou: "}${outcome.text}`, "warn");
  });
}

export class AgentSignIn {
  private signInChain: Promise<unknown> = Promise.resolve();
  private signInBusy = false;
  // Counts the auto-login requests: of those waiting for a call to end, only the latest stays.
  private autoLoginTicket = 0;
  // The checks of everything waiting for the calls to end, and the engine subscription that
  // runs them while any waits.
  private readonly callWaits = new Set<() => void>();
  private stopHearingCalls: (() => void) | null = null;

  constructor(private readonly s: SessionAccess) {}

  private callUp(): boolean {
    return this.s.engine.calls().length > 0;
  }

  // True once no call is up; false as soon as `wanted` no longer holds (a newer request, a
  // sign-out, the page's end).
  private untilNoCall(wanted: () => boolean): Promise<boolean> {
    return new Promise((resolve) => {
      const check = () => {
        const gone = !wanted();
        if (!gone && this.callUp()) return;
        this.callWaits.delete(check);
        if (this.callWaits.size === 0) {
          this.stopHearingCalls?.();
          this.stopHearingCalls = null;
        }
        resolve(!gone);
      };
      this.callWaits.add(check);
      this.stopHearingCalls ??= this.s.engine.on(() => this.recheckWaits());
      check();
    });
  }

  // Run at every engine event: a call's end, and the registration's end at a sign-out or at the
  // page's end.
  private recheckWaits(): void {
    for (const check of Array.from(this.callWaits)) check();
  }

  private queueSignIn<T>(work: () => Promise<T>): Promise<T> {
    const run = this.signInChain.then(async () => {
      this.signInBusy = true;
      try {
        return await work();
      } finally {
        this.signInBusy = false;
      }
    });
    this.signInChain = run.catch(() => undefined);
    return run;
  }

  // An answer that neither starts a session nor asks to wait is a failed sign-in, not a silent one.
  private unusableAnswer(answer: AgentLoginResult): Error {
    return new Error(answer.requiresExtensionSelection === true ? EXTENSION_SELECTION_TEXT : AGENT_ANSWER_TEXT);
  }

  private async startAgentSession(answer: AgentLoginResult, tenantSlug: string, generation: number): Promise<void> {
    this.s.set({ extensionWait: null });
    const queues = await fetchAgentQueues(answer.accessToken, tenantSlug).catch(() => [] as unknown[]);
    const session = agentSessionFrom(answer, tenantSlug, queues);
    if (generation !== this.s.generations.signIn) {
      // The PBX signed the agent in, but the user has signed out since: sign it out there too.
      dropped("sessão de agente");
      logoutInBackground(session);
      return;
    }
    const previous = this.s.state().agentSession;
    this.s.set({ agentSession: session });
    this.s.emit({ type: "agent-started", initialStatus: answer.initialAttendanceStatus });
    // An agent pushed out by this sign-in is signed out at the PBX; the same agent signing in
    // again keeps its PBX session.
    if (previous && previous.agentId !== session.agentId) logoutInBackground(previous);
  }

  private async requestAgentLogin(tenant: string, agentCode: string, password: string, generation: number): Promise<void> {
    const answer = await agentApi.login(tenant, agentCode, password);
    if (generation !== this.s.generations.signIn) {
      dropped("início de sessão");
      if (isLoginComplete(answer)) logoutInBackground(agentSessionFrom(answer, tenant, []));
      return;
    }
    if (isNoExtensionAvailable(answer)) {
      this.s.set({ extensionWait: { tenantSlug: tenant, agentCode, password, agentName: answer.agentName } });
      return;
    }
    if (!isLoginComplete(answer) || !answer.accessToken) throw this.unusableAnswer(answer);
    await this.startAgentSession(answer, tenant, generation);
  }

  // `LoginScreen`'s sign-in; true when the PBX accepted the credentials.
  signInAgent = (tenant: string, agentCode: string, password: string): Promise<boolean> => {
    if (this.signInBusy) return Promise.resolve(false);
    this.signInBusy = true;
    return this.queueSignIn(async () => {
      const generation = this.s.generations.signIn;
      this.s.set({ signInLoading: true, signInError: null, provisioningError: null });
      logCallDebug("auth", `login CC tenant=${tenant} agent=${agentCode}`);
      try {
        await this.requestAgentLogin(tenant, agentCode, password, generation);
        logCallDebug("auth", "login CC OK");
        return true;
      } catch (err) {
        const text = describeAuthError(err);
        logCallDebug("auth", `login CC falhou: ${text}`, "error");
        if (generation === this.s.generations.signIn) this.s.set({ signInError: text });
        return false;
      } finally {
        this.s.set({ signInLoading: false });
      }
    });
  };

  private async consumeAutoLoginNow(tenant: string, token: string, generation: number): Promise<void> {
    this.s.set({ signInLoading: true, signInError: null, provisioningError: null });
    logCallDebug("auth", `auto-login tenant=${tenant}`);
    try {
      const answer = await agentApi.consumeAutoLogin(token);
      void this.s.showWindow().catch(() => undefined);
      const slug = answer.tenantSlug || tenant;
      if (generation !== this.s.generations.signIn) {
        dropped("auto-login");
        if (isLoginComplete(answer) && answer.accessToken) logoutInBackground(agentSessionFrom(answer, slug, []));
        return;
      }
      if (isNoExtensionAvailable(answer)) {
        this.s.set({
          extensionWait: {
            tenantSlug: slug,
            agentCode: answer.agentCode ?? "",
            password: "",
            agentName: answer.agentName,
            autoLoginToken: typeof answer.autoLoginToken === "string" ? answer.autoLoginToken : token,
          },
        });
        return;
      }
      if (!isLoginComplete(answer) || !answer.accessToken) throw this.unusableAnswer(answer);
      logCallDebug("auth", "auto-login OK");
      if (this.callUp()) {
        // A call came in while the PBX answered: the new session starts once it has ended.
        logCallDebug("auth", "auto-login aceite durante uma chamada: a sessão começa quando a última chamada terminar");
        if (!(await this.untilNoCall(() => generation === this.s.generations.signIn))) {
          dropped("auto-login");
          logoutInBackground(agentSessionFrom(answer, slug, []));
          return;
        }
      }
      await this.startAgentSession(answer, slug, generation);
    } catch (err) {
      const text = describeAuthError(err);
      logCallDebug("auth", `auto-login falhou: ${text}`, "error");
      if (generation === this.s.generations.signIn) this.s.set({ signInError: text });
      void this.s.showWindow().catch(() => undefined);
    } finally {
      this.s.set({ signInLoading: false });
    }
  }

  // The auto-login listener's callback: waits for any sign-in in progress, then signs in. A new
  // session registers anew, which would end every call: while a call is up (ringing, connected,
  // held) the request waits, its one-time token unspent, and goes ahead once the last call has
  // ended. A newer request replaces a waiting one; a sign-out or the page's end drops it.
  consumeAutoLogin = (tenant: string, token: string): Promise<void> => {
    const ticket = ++this.autoLoginTicket;
    this.recheckWaits();
    return this.queueSignIn(async () => {
      if (this.callUp()) {
        const generation = this.s.generations.signIn;
        logCallDebug("auth", "auto-login em espera: há uma chamada em curso; segue quando a última chamada terminar");
        const latest = () => ticket === this.autoLoginTicket;
        if (!(await this.untilNoCall(() => latest() && generation === this.s.generations.signIn))) {
          logCallDebug("auth", latest() ? "auto-login em espera descartado: a sessão terminou" : "auto-login em espera substituído por um pedido mais recente");
          return;
        }
        logCallDebug("auth", "auto-login: a última chamada terminou, segue");
      }
      await this.consumeAutoLoginNow(tenant, token, this.s.generations.signIn);
    });
  };

  // The waiting screen's retry, by hand or every 30 s.
  retryExtensionWait = async (): Promise<void> => {
    const wait = this.s.state().extensionWait;
    if (!wait || this.signInBusy) return;
    this.signInBusy = true;
    await this.queueSignIn(async () => {
      const generation = this.s.generations.signIn;
      if (this.s.state().extensionWait !== wait) return;
      this.s.set({ signInLoading: true, signInError: null });
      try {
        if (wait.autoLoginToken) {
          await this.consumeAutoLoginNow(wait.tenantSlug, wait.autoLoginToken, generation);
          return;
        }
        await this.requestAgentLogin(wait.tenantSlug, wait.agentCode, wait.password, generation);
      } catch (err) {
        if (generation === this.s.generations.signIn) this.s.set({ signInError: describeAuthError(err) });
      } finally {
        this.s.set({ signInLoading: false });
      }
    });
  };

  // The waiting screen's "Sair": no request; a retry still on its way is dropped.
  leaveExtensionWait = (): void => {
    this.s.generations.signIn += 1;
    this.s.set({ extensionWait: null, signInError: null });
  };
}
