// The extension-feature handlers over spies, with the settings kept in memory.
import { vi } from "vitest";
import { pushEngineSwitches } from "../src/session/engineSwitches";
import { createFeatureHandlers, type ExtensionFeatureApi } from "../src/session/features";
import { defaultSettings, type SoftphoneSettings } from "../src/softphone/settings";

// A feature API whose requests all answer `ok`, but for those given in `replace`.
export function featureApi(ok: boolean, replace: Partial<ExtensionFeatureApi> = {}): ExtensionFeatureApi {
  return {
    setDnd: vi.fn(async () => ok),
    setAutoAnswer: vi.fn(async () => ok),
    setCallForward: vi.fn(async () => ok),
    setCallWaiting: vi.fn(async () => ok),
    getFeatures: vi.fn(async () => null),
    ...replace,
  };
}

// `api` null: no feature token. `now()` reads the settings as the handlers left them. The
// settings reach `ctx.engine` the way the session store puts them there.
export function featureHandlers(api: ExtensionFeatureApi | null, start: Partial<SoftphoneSettings> = {}) {
  let settings: SoftphoneSettings = { ...defaultSettings, ...start };
  const engine = { setAutoAnswerEnabled: vi.fn(), setCallWaitingEnabled: vi.fn(), setRingtoneType: vi.fn() };
  const ctx = {
    api,
    settings: () => settings,
    patchSettings: (p: Partial<SoftphoneSettings>) => {
      const before = settings;
      settings = { ...settings, ...p };
      pushEngineSwitches(engine, before, settings);
    },
    engine,
    previewRingtone: vi.fn(),
    setBanner: vi.fn(),
    openForwardDialog: vi.fn(),
    closeForwardDialog: vi.fn(),
  };
  return { h: createFeatureHandlers(ctx), ctx, now: () => settings };
}
