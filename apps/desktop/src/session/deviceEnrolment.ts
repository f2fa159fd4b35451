// Device enrolment, for the session store that owns its state: the stored record (one write at a
// time), the start-up restore and its retry, the 300 s check, activation and deactivation.
import { logCallDebug } from "../lib/callDebug";
import { errorText } from "../lib/errorText";
import { isExplicitRefusal, PbxError } from "../lib/pbx";
import {
  deviceApi,
  normaliseStoredSession,
  sessionFromActivation,
  type ActivationResult,
  type DeviceSession,
  type RefreshAnswer,
} from "./deviceSession";
import { dropped, isDeviceMode, type DeviceRecordStore, type SessionAccess } from "./sessionState";

export const REVOKED_NOTICE = "Dispositivo revogado. Reative com o novo código.";
export const DEVICE_CHECK_MS = 300_000;
// Start-up refresh retries while the PBX cannot answer: 2 s, doubling, at most a minute apart.
export const RESTORE_RETRY_FIRST_MS = 2_000;
export const RESTORE_RETRY_MAX_MS = 60_000;

export function restoreRetryDelay(attempt: number): number {
  return Math.min(RESTORE_RETRY_FIRST_MS * 2 ** attempt, RESTORE_RETRY_MAX_MS);
}

export const SESSION_TEXTS = {
  retrying: (reason: string, seconds: number) => `Sem resposta do PBX ao renovar o dispositivo (${reason}). Nova tentativa em ${seconds} s.`,
  refused: (reason: string) => `O PBX recusou este dispositivo (${reason}). Reative com o novo código.`,
  notKept: (reason: string) =>
    `A activação foi aceite e o telefone funciona nesta sessão, mas não foi possível guardá-la neste computador (${reason}). No próximo arranque será preciso um novo código.`,
  modeNotKept: (reason: string) => `O modo do dispositivo não foi guardado neste computador (${reason}); vale para esta sessão.`,
  notDeactivated: (reason: string) =>
    `Não foi possível desactivar este dispositivo: o registo neste computador não foi apagado (${reason}). O telefone continua activo.`,
} as const;

export class DeviceEnrolment {
  private activationHandlers: { generation: number; accept: (result: ActivationResult) => Promise<void> } | null = null;
  // Device-record writes run one after the other, so a clear is never overtaken by a write
  // that started before it.
  private storeQueue: Promise<unknown> = Promise.resolve();
  private storeWrites = 0;
  private checkTimer: ReturnType<typeof setInterval> | null = null;
  private checkToken: string | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  // The pending start-up retry, run at once when the machine is back online.
  retryNow: (() => void) | null = null;

  constructor(
    private readonly s: SessionAccess,
    private readonly deviceStore: DeviceRecordStore,
  ) {}

  // The 300 s check follows the enrolled device's token (none while an agent is signed in).
  follow(deviceToken: string | null): void {
    if (deviceToken === this.checkToken) return;
    this.stopDeviceCheck();
    if (deviceToken) this.startDeviceCheck(deviceToken);
  }

  dispose(): void {
    this.stopDeviceCheck();
    this.cancelRetry();
  }

  // --- the device record, one write at a time ----------------------------------------------

  private enqueueStore<T>(write: () => Promise<T>): Promise<T> {
    // With nothing before it, a write starts at once (a sign-out's clear reaches the shell
    // before anything else the page does).
    const start = (): Promise<T> => {
      try {
        return write();
      } catch (err) {
        return Promise.reject(err);
      }
    };
    const run = this.storeWrites === 0 ? start() : this.storeQueue.then(start);
    this.storeWrites += 1;
    const done = () => {
      this.storeWrites -= 1;
    };
    run.then(done, done);
    this.storeQueue = run.catch(() => undefined);
    return run;
  }

  // Writes `patch` into the stored record of `deviceToken` only: a record of another device, or
  // none (signed out meanwhile), is left as it is.
  private updateStoredDevice(deviceToken: string, generation: number, patch: Partial<DeviceSession>): Promise<void> {
    return this.enqueueStore(async () => {
      if (generation !== this.s.generations.device) return;
      const current = await this.deviceStore.load();
      if (!current || current.deviceToken !== deviceToken || generation !== this.s.generations.device) return;
      await this.deviceStore.save({ ...current, ...patch });
    });
  }

  clearStoredDevice(): Promise<void> {
    return this.enqueueStore(() => this.deviceStore.clear());
  }

  // Removes the stored record only while it is still `deviceToken`'s: a later enrolment's stays.
  private clearStoredDeviceOf(deviceToken: string): Promise<void> {
    return this.enqueueStore(async () => {
      const current = await this.deviceStore.load();
      if (current?.deviceToken === deviceToken) await this.deviceStore.clear();
    });
  }

  // --- device enrolment ----------------------------------------------------------------------

  async restore(): Promise<void> {
    const generation = this.s.generations.device;
    const { session: stored, tokenGone } = await this.deviceStore.read();
    if (generation !== this.s.generations.device) {
      this.s.set({ deviceRestoring: false });
      return;
    }
    if (!stored) {
      if (tokenGone) this.enrolmentLost();
      this.s.set({ deviceRestoring: false });
      return;
    }
    const { session, needsRewrite } = normaliseStoredSession(stored);
    this.s.generations.device += 1;
    const own = this.s.generations.device;
    this.s.set({ deviceSession: session });
    if (needsRewrite) {
      void this.enqueueStore(async () => {
        if (own === this.s.generations.device) await this.deviceStore.save(session);
      }).catch((err: unknown) => logCallDebug("device", `registo do dispositivo não corrigido: ${errorText(err)}`, "warn"));
    }
    await this.refreshAtStart(session.deviceToken, own, 0);
    if (this.s.state().deviceRestoring) this.s.set({ deviceRestoring: false });
  }

  // A record without its token cannot sign in again: the phone says so, as for a refused device,
  // and the leftover goes.
  private enrolmentLost(): void {
    logCallDebug("device", "registo do dispositivo sem o token no cofre de credenciais: activação perdida", "warn");
    void this.clearStoredDevice().catch((err: unknown) => logCallDebug("device", `registo do dispositivo não apagado: ${errorText(err)}`, "warn"));
    this.s.set({ signInNotice: REVOKED_NOTICE, activationChosen: true });
  }

  // The start-up refresh: SIP credentials for this run. Only "no answer" and a failing PBX (5xx,
  // 408, 429, an unreadable success) are tried again; any other refusal forgets the enrolment.
  private async refreshAtStart(deviceToken: string, generation: number, attempt: number): Promise<void> {
    this.cancelRetry();
    let answer: RefreshAnswer;
    try {
      answer = await deviceApi.refreshSipToken(deviceToken);
    } catch (err) {
      if (generation !== this.s.generations.device) return dropped("renovação do dispositivo");
      if (isExplicitRefusal(err)) {
        await this.deviceRefused(err as PbxError, generation);
        return;
      }
      const delay = restoreRetryDelay(attempt);
      const reason = errorText(err, "erro");
      logCallDebug("device", `PBX sem resposta ao renovar o dispositivo (${reason}); nova tentativa em ${delay / 1000} s`, "warn");
      this.s.set({ deviceNotice: SESSION_TEXTS.retrying(reason, delay / 1000) });
      const again = () => {
        this.cancelRetry();
        void this.refreshAtStart(deviceToken, generation, attempt + 1);
      };
      this.retryTimer = setTimeout(again, delay);
      this.retryNow = again;
      return;
    }
    if (generation !== this.s.generations.device) return dropped("renovação do dispositivo");
    await this.applyRefresh(deviceToken, generation, answer, true);
  }

  cancelRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.retryNow = null;
  }

  private async deviceRefused(err: PbxError, generation: number): Promise<void> {
    const reason = err.message && err.message !== "Dispositivo revogado" ? `HTTP ${err.status}: ${err.message}` : "";
    logCallDebug("device", `dispositivo recusado pelo PBX (HTTP ${err.status}): ${err.message}`, "warn");
    try {
      await this.clearStoredDevice();
    } catch (clearErr) {
      logCallDebug("device", `registo do dispositivo não apagado: ${errorText(clearErr)}`, "warn");
    }
    if (generation !== this.s.generations.device) return dropped("recusa do dispositivo");
    this.forgetDevice();
    this.s.set({ signInNotice: reason ? SESSION_TEXTS.refused(reason) : REVOKED_NOTICE, activationChosen: true });
  }

  // A refresh the PBX accepted: the phone mode now, the record when it can be written, and at
  // start the SIP credentials for this run, whether or not the record could be written.
  private async applyRefresh(deviceToken: string, generation: number, answer: RefreshAnswer, renew: boolean): Promise<void> {
    const device = this.s.state().deviceSession;
    if (device && device.deviceToken === deviceToken && device.phoneMode !== answer.phoneMode) {
      this.s.set({ deviceSession: { ...device, phoneMode: answer.phoneMode } });
    }
    if (renew && this.s.state().deviceNotice !== null) this.s.set({ deviceNotice: null });
    try {
      await this.updateStoredDevice(deviceToken, generation, { phoneMode: answer.phoneMode, lastLoginAt: new Date().toISOString() });
    } catch (err) {
      logCallDebug("device", `registo do dispositivo não guardado: ${errorText(err)}`, "warn");
      if (generation === this.s.generations.device) this.s.set({ deviceNotice: SESSION_TEXTS.modeNotKept(errorText(err, "erro desconhecido")) });
    }
    if (generation !== this.s.generations.device) return dropped("renovação do dispositivo");
    if (!renew) return;
    if (this.s.state().agentSession) {
      logCallDebug("sip", "sessão de agente activa: as credenciais SIP do dispositivo não são usadas", "debug");
      return;
    }
    this.s.set({ pendingSipToken: answer.sipProvisionToken || null });
  }

  startDeviceCheck(deviceToken: string): void {
    this.checkToken = deviceToken;
    const generation = this.s.generations.device;
    this.checkTimer = setInterval(() => {
      deviceApi.refreshSipToken(deviceToken).then(
        (answer) => {
          if (generation !== this.s.generations.device || this.checkToken !== deviceToken) return dropped("verificação do dispositivo");
          void this.applyRefresh(deviceToken, generation, answer, false);
        },
        () => {
          if (generation === this.s.generations.device && this.checkToken === deviceToken) logCallDebug("device", "refresh phoneMode falhou", "warn");
        },
      );
    }, DEVICE_CHECK_MS);
  }

  stopDeviceCheck(): void {
    if (this.checkTimer !== null) clearInterval(this.checkTimer);
    this.checkTimer = null;
    this.checkToken = null;
  }

  // Drops the current enrolment from memory (the stored record is the caller's business).
  forgetDevice(): void {
    this.s.generations.device += 1;
    this.cancelRetry();
    if (this.s.state().agentSession) {
      // An agent signed in over the device keeps its session; only the device underneath goes.
      this.s.set({ deviceSession: null, pendingSipToken: null, deviceNotice: null });
      return;
    }
    this.s.engine.unregister();
    this.s.set({ deviceSession: null, pendingSipToken: null, provisioningError: null, deviceNotice: null });
  }

  // What the activation screen calls with the PBX's answer: bound to the activation generation
  // of the screen that sent the request, so an answer that comes after the user left that screen
  // (for the agent sign-in, or by a sign-out) enrols nothing.
  activationHandler = (): ((result: ActivationResult) => Promise<void>) => {
    const generation = this.s.generations.activation;
    if (this.activationHandlers?.generation !== generation) {
      this.activationHandlers = {
        generation,
        accept: (result) => {
          if (generation !== this.s.generations.activation) {
            dropped("activação");
            return Promise.resolve();
          }
          return this.acceptActivation(result, generation);
        },
      };
    }
    return this.activationHandlers.accept;
  };

  // The activation screen's success. The code is spent at the PBX by now, so the device works
  // for this run even when its record cannot be kept, and says so. The record's write can take
  // a while (the keyring): if the user left the activation screen meanwhile (for the agent
  // sign-in, or by a sign-out), nothing is enrolled and the record just written goes again.
  acceptActivation = async (result: ActivationResult, generation = this.s.generations.activation): Promise<void> => {
    const session = sessionFromActivation(result);
    let notKept: string | null = null;
    try {
      await this.enqueueStore(() => this.deviceStore.save(session));
    } catch (err) {
      notKept = errorText(err, "erro desconhecido");
      logCallDebug("device", `activação não guardada: ${notKept}`, "error");
      // Nothing half-written may bring this device back at the next start.
      void this.clearStoredDevice().catch(() => undefined);
    }
    if (generation !== this.s.generations.activation) {
      dropped("activação");
      if (notKept === null) {
        void this.clearStoredDeviceOf(session.deviceToken).catch((err: unknown) =>
          logCallDebug("device", `registo do dispositivo não apagado: ${errorText(err)}`, "warn"),
        );
      }
      return;
    }
    this.s.generations.device += 1;
    this.cancelRetry();
    const agent = this.s.state().agentSession;
    if (agent) logCallDebug("sip", "sessão de agente activa: o token SIP da activação não é usado", "debug");
    this.s.set({
      deviceSession: session,
      pendingSipToken: agent ? null : result.sipProvisionToken || null,
      activationChosen: false,
      signInNotice: null,
      deviceNotice: notKept === null ? null : SESSION_TEXTS.notKept(notKept),
    });
  };

  // "Desactivar este dispositivo": the stored record goes first; while it cannot be removed the
  // phone stays as it is (registered, in device mode) and says why.
  deactivateDevice = async (): Promise<void> => {
    if (!isDeviceMode(this.s.state())) return;
    const generation = this.s.generations.device;
    try {
      await this.clearStoredDevice();
    } catch (err) {
      const reason = errorText(err, "erro desconhecido");
      logCallDebug("device", `desactivação falhou: ${reason}`, "error");
      if (generation === this.s.generations.device) this.s.set({ deviceNotice: SESSION_TEXTS.notDeactivated(reason) });
      return;
    }
    if (generation !== this.s.generations.device) return;
    this.s.generations.signIn += 1;
    this.s.generations.activation += 1;
    this.s.cancelProvisioning();
    this.forgetDevice();
  };

  // The header's sign-out in device mode: the enrolment is forgotten; the record's removal is
  // not waited for.
  signOutDevice = (): void => {
    if (!this.s.state().deviceSession) return;
    this.s.generations.signIn += 1;
    this.s.generations.activation += 1;
    this.s.cancelProvisioning();
    this.forgetDevice();
    void this.clearStoredDevice().catch((err: unknown) => logCallDebug("device", `registo do dispositivo não apagado: ${errorText(err)}`, "warn"));
  };
}
