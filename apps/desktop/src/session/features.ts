// The extension's switches kept at the PBX (do-not-disturb, auto-answer, forwarding, call
// waiting): the requests, and the user's changes applied at once and reverted on a refusal.
import { useMemo } from "react";
import { logCallDebug } from "../lib/callDebug";
import { pbxSend } from "../lib/pbx";
import type { SoftphoneSettings } from "../softphone/settings";

export interface ExtensionFeatures {
  dnd: boolean;
  autoAnswer: boolean;
  callForward: boolean;
  callForwardTarget: string;
}

export interface ExtensionFeatureApi {
  setDnd: (enabled: boolean) => Promise<boolean>;
  setAutoAnswer: (enabled: boolean) => Promise<boolean>;
  setCallForward: (enabled: boolean, target?: string) => Promise<boolean>;
  setCallWaiting: (enabled: boolean) => Promise<boolean>;
  // The fields of the answer that have their type; null when it failed or is no record.
  getFeatures: () => Promise<Partial<ExtensionFeatures> | null>;
}

export async function postExtensionFeature(token: string, path: string, body: unknown, tag: string): Promise<boolean> {
  try {
    const answer = await pbxSend({ method: "POST", path, token, body });
    if (answer.ok) return true;
    console.error(`[${tag}] Erro:`, answer.status, answer.unreadable === null ? answer.json : {});
    return false;
  } catch (err) {
    console.error(`[${tag}] Falha de rede:`, err);
    return false;
  }
}

const flag = (value: unknown): boolean | undefined => (typeof value === "boolean" ? value : undefined);

// The PBX's answer read field by field: what is not of its type is left out, so the local
// value stays (a null forwarding target never reaches the settings).
export function normalizeExtensionFeatures(raw: unknown): Partial<ExtensionFeatures> | null {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const record = raw as Record<string, unknown>;
  const out: Partial<ExtensionFeatures> = {};
  const dnd = flag(record.dnd);
  const autoAnswer = flag(record.autoAnswer);
  const callForward = flag(record.callForward);
  if (dnd !== undefined) out.dnd = dnd;
  if (autoAnswer !== undefined) out.autoAnswer = autoAnswer;
  if (callForward !== undefined) out.callForward = callForward;
  const target = record.callForwardTarget;
  if (typeof target === "string") out.callForwardTarget = target;
  else if (typeof target === "number" && Number.isFinite(target)) out.callForwardTarget = String(target);
  return out;
}

export function extensionFeatureApi(token: string | null | undefined): ExtensionFeatureApi {
  if (!token) {
    const no = () => Promise.resolve(false);
    return { setDnd: no, setAutoAnswer: no, setCallForward: no, setCallWaiting: no, getFeatures: () => Promise.resolve(null) };
  }
  return {
    setDnd: (enabled) => postExtensionFeature(token, "/pbx/extensions/dnd", { enabled }, "DND"),
    setAutoAnswer: (enabled) => postExtensionFeature(token, "/pbx/extensions/auto-answer", { enabled }, "AutoAnswer"),
    setCallForward: (enabled, target) =>
      postExtensionFeature(token, "/pbx/extensions/call-forward", target === undefined ? { enabled } : { enabled, target }, "CallForward"),
    setCallWaiting: (enabled) => postExtensionFeature(token, "/pbx/extensions/call-waiting", { enabled }, "CallWaiting"),
    getFeatures: async () => {
      try {
        const answer = await pbxSend({ path: "/pbx/extensions/features", token });
        if (!answer.ok) {
          console.error("[Features] Erro ao carregar:", answer.status);
          return null;
        }
        if (answer.unreadable !== null) {
          console.error("[Features] Falha de rede:", answer.unreadable);
          return null;
        }
        return normalizeExtensionFeatures(answer.json);
      } catch (err) {
        console.error("[Features] Falha de rede:", err);
        return null;
      }
    },
  };
}

export function useExtensionFeatures(token: string | null | undefined): ExtensionFeatureApi {
  return useMemo(() => extensionFeatureApi(token), [token]);
}

export const FEATURE_TEXTS = {
  dndBanner: "Não foi possível sincronizar o DND com o servidor. Verifique a ligação ou reactive o dispositivo.",
  autoAnswerBanner: "Não foi possível sincronizar o auto-atendimento com o servidor.",
  forwardOffBanner: "Não foi possível desactivar o desvio no servidor.",
  forwardOnBanner: "Não foi possível activar o desvio no servidor.",
} as const;

export interface FeatureContext {
  // null: no feature token, so every change stays local.
  api: ExtensionFeatureApi | null;
  settings: () => SoftphoneSettings;
  // The settings' owner, which also puts auto-answer, call waiting and the ring tone into the engine.
  patchSettings: (patch: Partial<SoftphoneSettings>) => void;
  previewRingtone: (name: string) => void;
  setBanner: (text: string | null) => void;
  openForwardDialog: () => void;
  closeForwardDialog: () => void;
}

const onOff = (on: boolean) => (on ? "ON" : "OFF");

export interface FeatureHandlers {
  toggleDnd: () => Promise<void>;
  toggleAutoAnswer: () => Promise<void>;
  toggleCallForward: () => Promise<void>;
  confirmCallForward: (target: string) => Promise<void>;
  applySettingChange: (key: keyof SoftphoneSettings, value: unknown) => Promise<void>;
  // Loads the switches for `token`; an answer that arrives after the user changed a switch, or
  // once `token` is no longer current, is dropped.
  load: (token: string, currentToken: () => string | null, apply: (features: Partial<ExtensionFeatures>) => void) => Promise<void>;
  // Changes made by the user (call waiting aside) and loads started, for the dropping rule above.
  readonly requestCount: number;
  // A forwarding request is on its way; another forwarding change waits or is ignored.
  readonly forwardInFlight: boolean;
  // The session these handlers belong to has ended: answers still on their way change nothing.
  retire: () => void;
}

// The handlers of one feature token. They keep their own request count and forwarding mark.
export function createFeatureHandlers(ctx: FeatureContext): FeatureHandlers {
  const { api } = ctx;
  let counter = 0;
  let forwardInFlight = false;
  let retired = false;

  // Checked after every answer: the session that sent the request is still the current one.
  function gone(tag: string): boolean {
    if (retired) logCallDebug("features", `${tag}: resposta de uma sessão que já terminou, ignorada`, "debug");
    return retired;
  }

  async function setDnd(value: boolean) {
    const previous = ctx.settings().dnd;
    if (!api) {
      ctx.patchSettings({ dnd: value });
      return;
    }
    counter += 1;
    ctx.patchSettings({ dnd: value });
    logCallDebug("features", `DND → ${onOff(value)} (a sincronizar)`);
    const ok = await api.setDnd(value);
    if (gone("DND")) return;
    if (ok) {
      ctx.setBanner(null);
      logCallDebug("features", `DND ${onOff(value)} sincronizado`);
    } else {
      ctx.patchSettings({ dnd: previous });
      ctx.setBanner(FEATURE_TEXTS.dndBanner);
      logCallDebug("features", "DND: falha ao sincronizar com o servidor", "error");
      console.error("DND: falha ao sincronizar com o servidor");
    }
  }

  async function setAutoAnswer(value: boolean) {
    const previous = ctx.settings().autoAnswer;
    ctx.patchSettings({ autoAnswer: value });
    if (!api) return;
    counter += 1;
    const ok = await api.setAutoAnswer(value);
    if (gone("AutoAnswer")) return;
    if (ok) {
      ctx.setBanner(null);
    } else {
      ctx.patchSettings({ autoAnswer: previous });
      ctx.setBanner(FEATURE_TEXTS.autoAnswerBanner);
      console.error("Auto-atendimento: falha ao sincronizar com o servidor");
    }
  }

  // Switching forwarding off. Refused from the quick bar, forwarding comes back with its target
  // and the banner; refused from the settings, it comes back with an empty target and no banner.
  async function forwardOff(from: "quick-bar" | "settings") {
    if (!api) {
      ctx.patchSettings({ callForward: false, callForwardTarget: "" });
      return;
    }
    if (forwardInFlight) return;
    forwardInFlight = true;
    counter += 1;
    const previousTarget = ctx.settings().callForwardTarget;
    ctx.patchSettings({ callForward: false, callForwardTarget: "" });
    let ok = false;
    try {
      ok = await api.setCallForward(false);
    } finally {
      forwardInFlight = false;
    }
    if (gone("CallForward")) return;
    if (ok) {
      ctx.setBanner(null);
    } else if (from === "quick-bar") {
      ctx.patchSettings({ callForward: true, callForwardTarget: previousTarget });
      ctx.setBanner(FEATURE_TEXTS.forwardOffBanner);
      console.error("Desvio: falha ao desactivar no servidor");
    } else {
      ctx.patchSettings({ callForward: true });
      console.error("Desvio: falha ao desactivar no servidor");
    }
    await flushQueuedTarget();
  }

  // The target typed while another forwarding request was running, sent once it ends.
  let queuedTarget: string | null = null;

  // A refusal is only printed: the typed target stays on screen.
  async function sendTarget(target: string) {
    if (!api) return;
    forwardInFlight = true;
    counter += 1;
    let ok = false;
    try {
      ok = await api.setCallForward(true, target);
    } finally {
      forwardInFlight = false;
    }
    if (gone("CallForward")) return;
    if (ok) ctx.setBanner(null);
    else console.error("Desvio: falha ao actualizar destino no servidor");
    await flushQueuedTarget();
  }

  // A target typed while another forwarding request ran goes out once that one has answered,
  // so the user's last target reaches the PBX.
  async function flushQueuedTarget() {
    const next = queuedTarget;
    if (next === null || forwardInFlight || retired) return;
    queuedTarget = null;
    const now = ctx.settings();
    // Forwarding switched off meanwhile, or the field moved on: nothing to send.
    if (!now.callForward || now.callForwardTarget !== next) return;
    await sendTarget(next);
  }

  return {
    get requestCount() {
      return counter;
    },
    get forwardInFlight() {
      return forwardInFlight;
    },
    retire() {
      retired = true;
      queuedTarget = null;
    },
    async load(token, currentToken, apply) {
      counter += 1;
      const mine = counter;
      const features = await (api ?? extensionFeatureApi(null)).getFeatures();
      if (retired || currentToken() !== token || counter !== mine) return;
      if (!features) {
        logCallDebug("features", "Falha ao carregar DND/desvio/AA do servidor — estado local mantido", "warn");
        return;
      }
      apply(features);
    },
    toggleDnd: () => setDnd(!ctx.settings().dnd),
    toggleAutoAnswer: () => setAutoAnswer(!ctx.settings().autoAnswer),
    async toggleCallForward() {
      if (!ctx.settings().callForward) {
        ctx.openForwardDialog();
        return;
      }
      await forwardOff("quick-bar");
    },
    async confirmCallForward(target: string) {
      if (!api) {
        ctx.patchSettings({ callForward: true, callForwardTarget: target });
        ctx.closeForwardDialog();
        return;
      }
      if (forwardInFlight) return;
      forwardInFlight = true;
      counter += 1;
      ctx.patchSettings({ callForward: true, callForwardTarget: target });
      let ok = false;
      try {
        ok = await api.setCallForward(true, target);
      } finally {
        forwardInFlight = false;
        // The dialog on screen now may be the next session's.
        if (!retired) ctx.closeForwardDialog();
      }
      if (gone("CallForward")) return;
      if (ok) {
        ctx.setBanner(null);
      } else {
        ctx.patchSettings({ callForward: false, callForwardTarget: "" });
        ctx.setBanner(FEATURE_TEXTS.forwardOnBanner);
        console.error("Desvio: falha ao activar no servidor");
      }
      await flushQueuedTarget();
    },
    async applySettingChange(key, value) {
      if (!api) {
        if (key === "callForward" && value === true) {
          ctx.openForwardDialog();
          return;
        }
        if (key === "autoAnswer" || key === "callWaiting") ctx.patchSettings({ [key]: value === true });
        else if (key === "ringtone") {
          ctx.patchSettings({ ringtone: String(value) });
          ctx.previewRingtone(String(value));
        } else ctx.patchSettings({ [key]: value } as Partial<SoftphoneSettings>);
        return;
      }
      switch (key) {
        case "callForward":
          if (value === true) ctx.openForwardDialog();
          else await forwardOff("settings");
          return;
        case "dnd":
          return setDnd(value === true);
        case "autoAnswer":
          return setAutoAnswer(value === true);
        case "callWaiting": {
          const previous = ctx.settings().callWaiting;
          const on = value === true;
          ctx.patchSettings({ callWaiting: on });
          const ok = await api.setCallWaiting(on);
          if (gone("CallWaiting")) return;
          if (!ok) {
            ctx.patchSettings({ callWaiting: previous });
            console.error("Call waiting: falha ao sincronizar com o servidor");
          }
          return;
        }
        case "ringtone":
          ctx.patchSettings({ ringtone: String(value) });
          ctx.previewRingtone(String(value));
          return;
        case "callForwardTarget": {
          if (!ctx.settings().callForward) {
            ctx.patchSettings({ callForwardTarget: String(value) });
            return;
          }
          const target = String(value).trim();
          ctx.patchSettings({ callForwardTarget: target });
          if (!target) {
            queuedTarget = null;
            return;
          }
          // One forwarding request at a time; the newest target waits and goes out after it.
          if (forwardInFlight) {
            queuedTarget = target;
            return;
          }
          await sendTarget(target);
          return;
        }
        default:
          ctx.patchSettings({ [key]: value } as Partial<SoftphoneSettings>);
      }
    },
  };
}
