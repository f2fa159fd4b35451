// The page's view of the self-update, as plain modules: the client (the shell's updater, its
// manifest and the process restart, behind `UpdaterBridge`) and the store that checks, offers a
// newer version, downloads and installs it, and restarts the program. Built once at the page's
// composition root; views read it through `useQuorvaneUpdater`.
import { Store } from "../lib/store";
import { invokeCommand, isDesktopShell, listenEvent } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";

import { buildVersion } from "../lib/version";
import { isNewerVersion, releaseBaseOf, updateChannelOf } from "../lib/updateVersion";

// --- client ---------------------------------------------------------------------------------

export type UpdatePhase = "idle" | "checking" | "prompt" | "downloading" | "ready" | "uptodate" | "error" | "unavailable";

export interface UpdateInfo {
  version: string;
  body: string;
}

// What the views read.
export interface UpdaterState {
  canUseUpdater: boolean;
  isDevMode: boolean;
  installedVersion: string | null;
  phase: UpdatePhase;
  updateInfo: UpdateInfo | null;
  progress: number | null;
  statusMessage: string | null;
  bannerDismissed: boolean;
  // Why the last download of the offer failed, shown where the user clicked; null otherwise.
  downloadError: string | null;
  // Why the last restart was refused (the old program goes on); null otherwise.
  restartError: string | null;
}

export interface UpdaterActions {
  checkForUpdate: () => Promise<void>;
  startDownload: () => Promise<void>;
  relaunchApp: () => void;
  dismissBanner: () => void;
  showBanner: () => void;
}

export type QuorvaneUpdaterValue = UpdaterState & UpdaterActions;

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

function decodeBase64Text(text: string): string {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder().decode(bytes);
}

export const nativeUpdaterBridge: UpdaterBridge = {
  inShell: isDesktopShell,
  appVersion: () => invokeCommand("app_version"),
  manifestUrl: () => invokeCommand("updater_manifest_url"),
  async check(timeoutMs) {
    const offer = await invokeCommand("updater.check", { timeout: timeoutMs });
    if (!offer) return null;
    return {
      version: offer.version,
      currentVersion: offer.currentVersion,
      body: offer.body ?? null,
      async downloadAndInstall(onEvent) {
        const stop = await listenEvent("updater:download", ({ payload }) => {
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
  restart: () => invokeCommand("process.restart"),
  async fetchText(url, connectTimeoutMs) {
    const answer = await invokeCommand("http.fetch", {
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

// --- store ----------------------------------------------------------------------------------

export class QuorvaneUpdaterStore extends Store<UpdaterState> implements UpdaterActions {
  private manifestUrl: string | null = null;
  private pendingUpdate: UpdateHandle | null = null;
  private firstCheckTimer: number | null = null;
  private started = false;
  // The latest check: an earlier one's late answer changes nothing.
  private checkGeneration = 0;
  // The version being downloaded, and the one installed by this page (current until the restart).
  private downloading: string | null = null;
  private installed: string | null = null;

  constructor(private readonly bridge: UpdaterBridge = nativeUpdaterBridge) {
    super({
      canUseUpdater: bridge.inShell(),
      // Release builds included: the settings screen always carries its update-check note.
      isDevMode: true,
      installedVersion: null,
      phase: "idle",
      updateInfo: null,
      progress: null,
      statusMessage: null,
      bannerDismissed: false,
      downloadError: null,
      restartError: null,
    });
  }

  private set(patch: Partial<UpdaterState>): void {
    this.current = { ...this.current, ...patch };
    this.notify();
  }

  // Reads the installed version and the manifest address, then checks once by itself a while
  // after. Runs once; the returned function cancels what is still to come.
  start(): () => void {
    if (this.started || !this.current.canUseUpdater) return () => this.stop();
    this.started = true;
    void readInstalledVersion(this.bridge).then((v) => {
      if (this.started) this.set({ installedVersion: v });
    });
    void readManifestUrl(this.bridge).then((url) => {
      if (!this.started) return;
      this.manifestUrl = url;
      this.firstCheckTimer = window.setTimeout(() => {
        this.firstCheckTimer = null;
        void this.checkForUpdate();
      }, FIRST_CHECK_DELAY_MS);
    });
    return () => this.stop();
  }

  stop(): void {
    this.started = false;
    if (this.firstCheckTimer !== null) window.clearTimeout(this.firstCheckTimer);
    this.firstCheckTimer = null;
  }

  private offerUpdate(update: UpdateHandle): void {
    this.pendingUpdate = update;
    this.set({
      updateInfo: { version: update.version, body: update.body ?? "" },
      phase: "prompt",
      statusMessage: `Nova versão disponível: v${update.version}`,
      bannerDismissed: false,
      downloadError: null,
      restartError: null,
    });
  }

  checkForUpdate = async (): Promise<void> => {
    if (!this.bridge.inShell()) {
      this.set({ phase: "unavailable", statusMessage: "A verificação de actualizações só funciona na aplicação desktop." });
      return;
    }
    const generation = ++this.checkGeneration;
    const current = () => generation === this.checkGeneration;
    // A running download or an installed update keeps what the user sees: the check runs behind it.
    const busy = () => this.downloading !== null || this.installed !== null;
    if (!busy()) this.set({ phase: "checking", statusMessage: "A verificar actualizações…", progress: null });
    try {
      const running = await readInstalledVersion(this.bridge);
      // The version installed by this page counts as the installed one until the restart.
      const installed = this.installed ?? running;
      const manifest = this.manifestUrl ?? (await readManifestUrl(this.bridge));
      const channel = updateChannelOf(manifest);
      logCallDebug("updater", `A verificar updates (canal ${channel}, manifesto ${manifest}, instalada v${installed})…`);
      const update = await this.bridge.check(UPDATE_CHECK_TIMEOUT_MS);
      if (!current()) return;
      if (update) {
        logCallDebug("updater", `Update disponível: v${update.version} (instalada v${update.currentVersion})`);
        // The offer being downloaded is not offered again; a newer one waits for the download's end.
        if (this.downloading !== null) return;
        this.offerUpdate(update);
        return;
      }
      const server = await fetchManifestVersion(this.bridge, manifest);
      if (!current()) return;
      logCallDebug(
        "updater",
        server !== null
          ? `Sem update via plugin (canal ${channel}, instalada v${installed}, servidor v${server})`
          : `Sem updates disponíveis (canal ${channel}, v${installed})`,
      );
      if (busy()) return;
      this.pendingUpdate = null;
      if (server !== null && isNewerVersion(server, installed)) {
        this.set({
          updateInfo: null,
          phase: "error",
          statusMessage: `Existe v${server} no canal ${channel}, mas o updater não a detectou (instalada: v${installed}). Reinstale a partir de ${releaseBaseOf(manifest)} ou contacte o suporte.`,
        });
        return;
      }
      this.set({
        updateInfo: null,
        phase: "uptodate",
        statusMessage:
          server !== null
            ? `Já está na última versão do canal ${channel} (v${installed}; servidor: v${server}).`
            : `Já está na última versão do canal ${channel} (v${installed}).`,
      });
    } catch (err) {
      if (!current()) return;
      let installed = "?";
      try {
        installed = this.installed ?? (await readInstalledVersion(this.bridge));
      } catch {
        installed = "?";
      }
      const text = errorMessage(err);
      logCallDebug("updater", `Falha ao verificar update (v${installed}): ${text}`, "error");
      if (busy()) return;
      this.set({ phase: "error", statusMessage: `Não foi possível verificar (v${installed}): ${text}` });
    }
  };

  startDownload = async (): Promise<void> => {
    const update = this.pendingUpdate;
    if (!update || this.downloading !== null) return;
    const version = update.version;
    this.downloading = version;
    this.set({ phase: "downloading", statusMessage: `A descarregar v${version}…`, progress: null, downloadError: null });
    let received = 0;
    let total = 0;
    try {
      await update.downloadAndInstall((e) => {
        if (e.event === "Started") {
          total = e.contentLength && e.contentLength > 0 ? e.contentLength : 0;
          this.set({ progress: total > 0 ? 0 : null });
        } else if (e.event === "Progress") {
          received += e.chunkLength;
          if (total > 0) {
            const percent = Math.min(100, Math.round((received * 100) / total));
            this.set({ progress: percent, statusMessage: `A descarregar v${version}… ${percent}%` });
          }
        }
        // "Finished" is the end of the transfer only: the installation is still to come.
      });
      this.downloading = null;
      this.installed = version;
      this.set({ phase: "ready", progress: null, statusMessage: `v${version} instalada. Reinicie o Quorvane.`, downloadError: null, restartError: null });
    } catch (err) {
      this.downloading = null;
      const text = errorMessage(err);
      logCallDebug("updater", `Falha ao descarregar update: ${text}`, "error");
      this.set({ phase: "prompt", progress: null, statusMessage: `Falha ao descarregar: ${text}`, downloadError: text });
    }
  };

  // A refused restart leaves this program running: the user is told where they clicked and may
  // try again.
  relaunchApp = (): void => {
    this.set({ restartError: null });
    void this.bridge.restart().catch((err: unknown) => {
      const text = errorMessage(err);
      logCallDebug("updater", `Falha ao reiniciar: ${text}`, "error");
      this.set({ statusMessage: `Falha ao reiniciar: ${text}`, restartError: text });
    });
  };

  dismissBanner = (): void => this.set({ bannerDismissed: true });

  showBanner = (): void => this.set({ bannerDismissed: false });
}

export function createUpdaterStore(bridge: UpdaterBridge = nativeUpdaterBridge): QuorvaneUpdaterStore {
  return new QuorvaneUpdaterStore(bridge);
}
