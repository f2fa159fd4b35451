// The page's view of the self-update: checks the shell's updater, offers a newer version,
// downloads and installs it, and restarts the program.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invokeCommand, isDesktopShell, listenEvent } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import { buildVersion } from "../lib/version";
import { isNewerVersion, releaseBaseOf, updateChannelOf } from "../lib/updateVersion";

export type UpdatePhase = "idle" | "checking" | "prompt" | "downloading" | "ready" | "uptodate" | "error" | "unavailable";

export interface UpdateInfo {
  version: string;
  body: string;
}

export interface QuorvaneUpdaterValue {
  canUseUpdater: boolean;
  isDevMode: boolean;
  installedVersion: string | null;
  phase: UpdatePhase;
  updateInfo: UpdateInfo | null;
  progress: number | null;
  statusMessage: string | null;
  bannerDismissed: boolean;
  checkForUpdate: () => Promise<void>;
  startDownload: () => Promise<void>;
  relaunchApp: () => void;
  dismissBanner: () => void;
  showBanner: () => void;
}

export const FIRST_CHECK_DELAY_MS = 3_000;
export const UPDATE_CHECK_TIMEOUT_MS = 60_000;
export const MANIFEST_CONNECT_TIMEOUT_MS = 15_000;

// The configured manifest's host, with the fixed fallback path.
export const FALLBACK_MANIFEST_URL: string = (() => {
  try {
    return `${new URL(import.meta.env.VITE_UPDATE_MANIFEST_URL as string).origin}/quorvane/latest.json`;
  } catch {
    return "https://updates.ombrisel.com.br/quorvane/latest.json";
  }
})();

// The shell's updater as the provider handles it: one handle per offer.
export interface UpdateHandle {
  version: string;
  currentVersion: string;
  body?: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export type DownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

export interface UpdaterBridge {
  inShell(): boolean;
  appVersion(): Promise<string>;
  manifestUrl(): Promise<string>;
  check(timeoutMs: number): Promise<UpdateHandle | null>;
  restart(): Promise<void>;
  // GET with a connection timeout: the status and the body's text.
  fetchText(url: string, connectTimeoutMs: number): Promise<{ status: number; text: string }>;
}

interface NativeOffer {
  rid: number;
  version: string;
  currentVersion: string;
  body?: string | null;
}

function decodeBase64Text(text: string): string {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder().decode(bytes);
}

export const nativeUpdaterBridge: UpdaterBridge = {
  inShell: isDesktopShell,
  appVersion: () => invokeCommand<string>("app_version"),
  manifestUrl: () => invokeCommand<string>("updater_manifest_url"),
  async check(timeoutMs) {
    const offer = await invokeCommand<NativeOffer | null>("updater.check", { timeout: timeoutMs });
    if (!offer) return null;
    return {
      version: offer.version,
      currentVersion: offer.currentVersion,
      body: offer.body ?? null,
      async downloadAndInstall(onEvent) {
        const stop = await listenEvent<{ rid: number; event: string; data: any }>("updater:download", ({ payload }) => {
          if (!payload || payload.rid !== offer.rid) return;
          if (payload.event === "Started") onEvent({ event: "Started", contentLength: payload.data?.contentLength ?? null });
          else if (payload.event === "Progress") onEvent({ event: "Progress", chunkLength: Number(payload.data?.chunkLength) || 0 });
          else if (payload.event === "Finished") onEvent({ event: "Finished" });
        });
        try {
          await invokeCommand("updater.download_and_install", { rid: offer.rid });
        } finally {
          stop();
        }
      },
    };
  },
  restart: () => invokeCommand<void>("process.restart"),
  async fetchText(url, connectTimeoutMs) {
    const answer = await invokeCommand<{ status: number; bodyBase64: string }>("http.fetch", {
      url,
      method: "GET",
      headers: [],
      body: null,
      connectTimeout: connectTimeoutMs,
    });
    return { status: answer.status, text: decodeBase64Text(answer.bodyBase64 ?? "") };
  },
};

export async function readInstalledVersion(bridge: UpdaterBridge): Promise<string> {
  if (!bridge.inShell()) return buildVersion;
  try {
    return await bridge.appVersion();
  } catch {
    return buildVersion;
  }
}

export async function readManifestUrl(bridge: UpdaterBridge): Promise<string> {
  if (!bridge.inShell()) return FALLBACK_MANIFEST_URL;
  try {
    return await bridge.manifestUrl();
  } catch {
    return FALLBACK_MANIFEST_URL;
  }
}

export async function fetchManifestVersion(bridge: UpdaterBridge, url: string): Promise<string | null> {
  try {
    const { status, text } = await bridge.fetchText(url, MANIFEST_CONNECT_TIMEOUT_MS);
    if (status < 200 || status > 299) return null;
    const manifest: unknown = JSON.parse(text);
    const version = manifest && typeof manifest === "object" ? (manifest as Record<string, unknown>).version : undefined;
    return typeof version === "string" ? version : null;
  } catch {
    return null;
  }
}

const errorMessage = (err: unknown) => (err instanceof Error ? err.message : String(err));

const UpdaterContext = createContext<QuorvaneUpdaterValue | null>(null);

export function QuorvaneUpdaterProvider({ children, bridge = nativeUpdaterBridge }: { children: ReactNode; bridge?: UpdaterBridge }) {
  const canUseUpdater = bridge.inShell();
  const [installedVersion, setInstalledVersion] = useState<string | null>(null);
  const [phase, setPhase] = useState<UpdatePhase>("idle");
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [statusMessage, setStatusMessage] = useState<string | null>(null);
  const [bannerDismissed, setBannerDismissed] = useState(false);
  const [manifestUrl, setManifestUrl] = useState<string | null>(null);

  const manifestRef = useRef<string | null>(null);
  const pendingUpdate = useRef<UpdateHandle | null>(null);
  const firstCheckStarted = useRef(false);

  useEffect(() => {
    if (!canUseUpdater) return;
    let live = true;
    void readInstalledVersion(bridge).then((v) => live && setInstalledVersion(v));
    void readManifestUrl(bridge).then((url) => {
      if (!live) return;
      manifestRef.current = url;
      setManifestUrl(url);
    });
    return () => {
      live = false;
    };
  }, [bridge, canUseUpdater]);

  const offerUpdate = useCallback((update: UpdateHandle) => {
    pendingUpdate.current = update;
    setUpdateInfo({ version: update.version, body: update.body ?? "" });
    setPhase("prompt");
    setStatusMessage(`Nova versão disponível: v${update.version}`);
    setBannerDismissed(false);
  }, []);

  const checkForUpdate = useCallback(async () => {
    if (!bridge.inShell()) {
      setPhase("unavailable");
      setStatusMessage("A verificação de actualizações só funciona na aplicação desktop.");
      return;
    }
    setPhase("checking");
    setStatusMessage("A verificar actualizações…");
    setProgress(null);
    try {
      const installed = await readInstalledVersion(bridge);
      const manifest = manifestRef.current ?? (await readManifestUrl(bridge));
      const channel = updateChannelOf(manifest);
      logCallDebug("updater", `A verificar updates (canal ${channel}, manifesto ${manifest}, instalada v${installed})…`);
      const update = await bridge.check(UPDATE_CHECK_TIMEOUT_MS);
      if (update) {
        logCallDebug("updater", `Update disponível: v${update.version} (instalada v${update.currentVersion})`);
        offerUpdate(update);
        return;
      }
      const server = await fetchManifestVersion(bridge, manifest);
      logCallDebug(
        "updater",
        server !== null
          ? `Sem update via plugin (canal ${channel}, instalada v${installed}, servidor v${server})`
          : `Sem updates disponíveis (canal ${channel}, v${installed})`,
      );
      setUpdateInfo(null);
      pendingUpdate.current = null;
      if (server !== null && isNewerVersion(server, installed)) {
        setPhase("error");
        setStatusMessage(
          `Existe v${server} no canal ${channel}, mas o updater não a detectou (instalada: v${installed}). Reinstale a partir de ${releaseBaseOf(manifest)} ou contacte o suporte.`,
        );
        return;
      }
      setPhase("uptodate");
      setStatusMessage(
        server !== null
          ? `Já está na última versão do canal ${channel} (v${installed}; servidor: v${server}).`
          : `Já está na última versão do canal ${channel} (v${installed}).`,
      );
    } catch (err) {
      let installed = "?";
      try {
        installed = await readInstalledVersion(bridge);
      } catch {
        installed = "?";
      }
      const text = errorMessage(err);
      logCallDebug("updater", `Falha ao verificar update (v${installed}): ${text}`, "error");
      setPhase("error");
      setStatusMessage(`Não foi possível verificar (v${installed}): ${text}`);
    }
  }, [bridge, offerUpdate]);

  const checkRef = useRef(checkForUpdate);
  checkRef.current = checkForUpdate;

  // One automatic check per provider, a while after the manifest address is known.
  useEffect(() => {
    if (!canUseUpdater || manifestUrl === null || firstCheckStarted.current) return;
    const timer = window.setTimeout(() => {
      firstCheckStarted.current = true;
      void checkRef.current();
    }, FIRST_CHECK_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [canUseUpdater, manifestUrl]);

  const startDownload = useCallback(async () => {
    const update = pendingUpdate.current;
    if (!update) return;
    const version = update.version;
    setPhase("downloading");
    setStatusMessage(`A descarregar v${version}…`);
    setProgress(null);
    let received = 0;
    let total = 0;
    try {
      await update.downloadAndInstall((e) => {
        if (e.event === "Started") {
          total = e.contentLength && e.contentLength > 0 ? e.contentLength : 0;
          setProgress(total > 0 ? 0 : null);
        } else if (e.event === "Progress") {
          received += e.chunkLength;
          if (total > 0) {
            const percent = Math.min(100, Math.round((received * 100) / total));
            setProgress(percent);
            setStatusMessage(`A descarregar v${version}… ${percent}%`);
          }
        }
        // "Finished" is the end of the transfer only: the installation is still to come.
      });
      setPhase("ready");
      setProgress(null);
      setStatusMessage(`v${version} instalada. Reinicie o Quorvane.`);
    } catch (err) {
      const text = errorMessage(err);
      logCallDebug("updater", `Falha ao descarregar update: ${text}`, "error");
      setPhase("prompt");
      setProgress(null);
      setStatusMessage(`Falha ao descarregar: ${text}`);
    }
  }, []);

  const relaunchApp = useCallback(() => {
    void bridge.restart().catch((err: unknown) => logCallDebug("updater", `Falha ao reiniciar: ${errorMessage(err)}`, "error"));
  }, [bridge]);
  const dismissBanner = useCallback(() => setBannerDismissed(true), []);
  const showBanner = useCallback(() => setBannerDismissed(false), []);

  const value = useMemo<QuorvaneUpdaterValue>(
    () => ({
      canUseUpdater,
      isDevMode: import.meta.env.DEV,
      installedVersion,
      phase,
      updateInfo,
      progress,
      statusMessage,
      bannerDismissed,
      checkForUpdate,
      startDownload,
      relaunchApp,
      dismissBanner,
      showBanner,
    }),
    [canUseUpdater, installedVersion, phase, updateInfo, progress, statusMessage, bannerDismissed, checkForUpdate, startDownload, relaunchApp, dismissBanner, showBanner],
  );
  return <UpdaterContext.Provider value={value}>{children}</UpdaterContext.Provider>;
}

export function useQuorvaneUpdater(): QuorvaneUpdaterValue {
  const value = useContext(UpdaterContext);
  if (!value) throw new Error("useQuorvaneUpdater deve ser usado dentro de QuorvaneUpdaterProvider");
  return value;
}
