import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { StrictMode, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UpdateBanner } from "../components/UpdateBanner";
import { AppThemeProvider } from "../theme";
import { installShell, removeShell } from "../../test/fakeShell";
import {
  createUpdaterStore,
  FIRST_CHECK_DELAY_MS,
  QuorvaneUpdaterProvider,
  type QuorvaneUpdaterStore,
  UPDATE_CHECK_TIMEOUT_MS,
  useQuorvaneUpdater,
  type DownloadEvent,
  type UpdateHandle,
  type UpdaterBridge,
} from "./QuorvaneUpdaterProvider";

const MANIFEST = "https://updates.example/quorvane/ombrisel.json";

interface FakeBridge extends UpdaterBridge {
  offer: Omit<UpdateHandle, "downloadAndInstall"> | null;
  checkError: Error | null;
  server: { status: number; text: string } | Error;
  emit: ((e: DownloadEvent) => void) | null;
  finishInstall: ((error?: Error) => void) | null;
  checks: number;
  restarts: number;
  restartError: Error | null;
}

function fakeBridge(): FakeBridge {
  const bridge: FakeBridge = {
    offer: null,
    checkError: null,
    server: { status: 200, text: JSON.stringify({ version: "1.0.95" }) },
    emit: null,
    finishInstall: null,
    checks: 0,
    restarts: 0,
    restartError: null,
    inShell: () => true,
    appVersion: async () => "1.0.95",
    manifestUrl: async () => MANIFEST,
    async check(timeout) {
      expect(timeout).toBe(UPDATE_CHECK_TIMEOUT_MS);
      bridge.checks += 1;
      if (bridge.checkError) throw bridge.checkError;
      if (!bridge.offer) return null;
      return {
        ...bridge.offer,
        downloadAndInstall: (onEvent) =>
          new Promise<void>((resolve, reject) => {
            bridge.emit = onEvent;
            bridge.finishInstall = (error) => (error ? reject(error) : resolve());
          }),
      };
    },
    async restart() {
      bridge.restarts += 1;
      if (bridge.restartError) throw bridge.restartError;
    },
    async fetchText(_url, connectTimeout) {
      expect(connectTimeout).toBe(15_000);
      if (bridge.server instanceof Error) throw bridge.server;
      return bridge.server;
    },
  };
  return bridge;
}

// The store as the composition root builds it: once, outside render, started once.
const stores: QuorvaneUpdaterStore[] = [];
function wrapper(bridge: UpdaterBridge) {
  const store = createUpdaterStore(bridge);
  stores.push(store);
  store.start();
  return ({ children }: { children: ReactNode }) => (
    <AppThemeProvider>
      <QuorvaneUpdaterProvider store={store}>{children}</QuorvaneUpdaterProvider>
    </AppThemeProvider>
  );
}

function mount(bridge: FakeBridge) {
  return renderHook(() => useQuorvaneUpdater(), { wrapper: wrapper(bridge) });
}

beforeEach(() => {
  installShell(vi.fn(async () => null), { shellFlag: false });
});
afterEach(() => {
  for (const store of stores.splice(0)) store.stop();
  cleanup();
  vi.useRealTimers();
  removeShell();
});

describe("the check", () => {
  it("offers a newer version and shows the banner again after a dismissal", async () => {
    const bridge = fakeBridge();
    bridge.offer = { version: "1.0.96", currentVersion: "1.0.95", body: "Correcções\nmais texto" };
    const { result } = mount(bridge);
    await act(() => result.current.checkForUpdate());
    expect(result.current).toMatchObject({ phase: "prompt", statusMessage: "Nova versão disponível: v1.0.96", updateInfo: { version: "1.0.96", body: "Correcções\nmais texto" } });
    act(() => result.current.dismissBanner());
    expect(result.current.bannerDismissed).toBe(true);
    await act(() => result.current.checkForUpdate());
    expect(result.current.bannerDismissed).toBe(false);
  });

  it.each([
    ["server newer than the offer", { status: 200, text: '{"version":"1.0.97"}' }, "error", "Existe v1.0.97 no canal PROD, mas o updater não a detectou (instalada: v1.0.95). Reinstale a partir de https://updates.example/quorvane ou contacte o suporte."],
    ["server at the installed version", { status: 200, text: '{"version":"1.0.95"}' }, "uptodate", "Já está na última versão do canal PROD (v1.0.95; servidor: v1.0.95)."],
    ["manifest not JSON", { status: 200, text: "<html>" }, "uptodate", "Já está na última versão do canal PROD (v1.0.95)."],
    ["manifest refused", { status: 404, text: '{"version":"1.0.99"}' }, "uptodate", "Já está na última versão do canal PROD (v1.0.95)."],
    ["version not a text", { status: 200, text: '{"version":196}' }, "uptodate", "Já está na última versão do canal PROD (v1.0.95)."],
    ["manifest unreachable", new Error("offline"), "uptodate", "Já está na última versão do canal PROD (v1.0.95)."],
  ] as const)("no offer, %s", async (_name, server, phase, text) => {
    const bridge = fakeBridge();
    bridge.server = server;
    const { result } = mount(bridge);
    await act(() => result.current.checkForUpdate());
    expect(result.current).toMatchObject({ phase, statusMessage: text, updateInfo: null });
  });

  it("a failed check keeps the offer and names the installed version", async () => {
    const bridge = fakeBridge();
    bridge.offer = { version: "1.0.96", currentVersion: "1.0.95" };
    const { result } = mount(bridge);
    await act(() => result.current.checkForUpdate());
    bridge.checkError = new Error("tempo esgotado");
    await act(() => result.current.checkForUpdate());
    expect(result.current).toMatchObject({ phase: "error", statusMessage: "Não foi possível verificar (v1.0.95): tempo esgotado", updateInfo: { version: "1.0.96", body: "" } });
  });

  it("a failing version command falls back to the built-in version", async () => {
    const bridge = fakeBridge();
    bridge.appVersion = async () => {
      throw new Error("sem comando");
    };
    const { result } = mount(bridge);
    await act(() => result.current.checkForUpdate());
    expect(result.current.statusMessage).toMatch(/^Já está na última versão do canal PROD \(v\d+\.\d+\.\d+; servidor: v1\.0\.95\)\.$/);
  });

  it("checks once by itself, 3 s after the manifest address is known, under strict mode", async () => {
    vi.useFakeTimers();
    const bridge = fakeBridge();
    renderHook(() => useQuorvaneUpdater(), {
      wrapper: ({ children }) => <StrictMode>{wrapper(bridge)({ children })}</StrictMode>,
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 100);
    });
    expect(bridge.checks).toBe(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(bridge.checks).toBe(1);
  });

  it("outside the provider the hook fails with its text", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => renderHook(() => useQuorvaneUpdater())).toThrow("useQuorvaneUpdater deve ser usado dentro de QuorvaneUpdaterProvider");
  });
});

describe("the download", () => {
  async function offered() {
    const bridge = fakeBridge();
    bridge.offer = { version: "1.0.96", currentVersion: "1.0.95" };
    const hook = mount(bridge);
    await act(() => hook.result.current.checkForUpdate());
    return { bridge, ...hook };
  }

  it("counts progress and says ready only once the installation completed", async () => {
    const { bridge, result } = await offered();
    let done!: Promise<void>;
    act(() => {
      done = result.current.startDownload();
    });
    expect(result.current).toMatchObject({ phase: "downloading", statusMessage: "A descarregar v1.0.96…", progress: null });
    act(() => bridge.emit!({ event: "Started", contentLength: 300 }));
    expect(result.current.progress).toBe(0);
    act(() => bridge.emit!({ event: "Progress", chunkLength: 100 }));
    expect(result.current).toMatchObject({ progress: 33, statusMessage: "A descarregar v1.0.96… 33%" });
    act(() => bridge.emit!({ event: "Progress", chunkLength: 250 }));
    expect(result.current.progress).toBe(100);
    act(() => bridge.emit!({ event: "Finished" }));
    // Transfer over, installation still running.
    expect(result.current.phase).toBe("downloading");
    expect(result.current.statusMessage).not.toMatch(/instalada/);
    await act(async () => {
      bridge.finishInstall!();
      await done;
    });
    expect(result.current).toMatchObject({ phase: "ready", progress: null, statusMessage: "v1.0.96 instalada. Reinicie o Quorvane." });
    act(() => result.current.relaunchApp());
    await vi.waitFor(() => expect(bridge.restarts).toBe(1));
  });

  it("without a reported length there is no percentage", async () => {
    const { bridge, result } = await offered();
    act(() => void result.current.startDownload());
    act(() => bridge.emit!({ event: "Started", contentLength: null }));
    act(() => bridge.emit!({ event: "Progress", chunkLength: 100 }));
    expect(result.current).toMatchObject({ progress: null, statusMessage: "A descarregar v1.0.96…" });
  });

  it("a refused package goes back to the offer with the error", async () => {
    const { bridge, result } = await offered();
    let done!: Promise<void>;
    act(() => {
      done = result.current.startDownload();
    });
    act(() => bridge.emit!({ event: "Finished" }));
    await act(async () => {
      bridge.finishInstall!(new Error("assinatura inválida"));
      await done;
    });
    expect(result.current).toMatchObject({ phase: "prompt", progress: null, statusMessage: "Falha ao descarregar: assinatura inválida", updateInfo: { version: "1.0.96" } });
  });
});

describe("one download at a time; an installed update stays current until the restart", () => {
  it("a check during the download neither offers it again nor leaves the download's state", async () => {
    const bridge = fakeBridge();
    bridge.offer = { version: "1.0.96", currentVersion: "1.0.95" };
    const { result } = mount(bridge);
    await act(() => result.current.checkForUpdate());
    let done!: Promise<void>;
    act(() => {
      done = result.current.startDownload();
    });
    act(() => bridge.emit!({ event: "Started", contentLength: 100 }));
    act(() => bridge.emit!({ event: "Progress", chunkLength: 40 }));
    await act(() => result.current.checkForUpdate());
    expect(result.current).toMatchObject({ phase: "downloading", progress: 40, statusMessage: "A descarregar v1.0.96… 40%" });
    // A second start while it runs does nothing.
    const finish = bridge.finishInstall!;
    await act(() => result.current.startDownload());
    expect(bridge.finishInstall).toBe(finish);
    await act(async () => {
      finish();
      await done;
    });
    expect(result.current.phase).toBe("ready");
    // Installed: the updater offers nothing and the server's version is the installed one.
    bridge.offer = null;
    bridge.server = { status: 200, text: '{"version":"1.0.96"}' };
    await act(() => result.current.checkForUpdate());
    expect(result.current).toMatchObject({ phase: "ready", statusMessage: "v1.0.96 instalada. Reinicie o Quorvane.", updateInfo: { version: "1.0.96" } });
  });

  it("a late answer of an earlier check changes nothing", async () => {
    const bridge = fakeBridge();
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const check = bridge.check.bind(bridge);
    bridge.check = async (t) => {
      if (bridge.checks === 0) {
        bridge.checks += 1;
        await slow;
        return null;
      }
      return check(t);
    };
    const { result } = mount(bridge);
    let first!: Promise<void>;
    act(() => {
      first = result.current.checkForUpdate();
    });
    bridge.offer = { version: "1.0.96", currentVersion: "1.0.95" };
    await act(() => result.current.checkForUpdate());
    expect(result.current.phase).toBe("prompt");
    await act(async () => {
      release();
      await first;
    });
    expect(result.current).toMatchObject({ phase: "prompt", updateInfo: { version: "1.0.96" } });
  });
});

describe("UpdateBanner", () => {
  it("a refused download says why in the banner, which still offers the update", async () => {
    const bridge = fakeBridge();
    bridge.offer = { version: "1.0.96", currentVersion: "1.0.95", body: "Notas" };
    const store = createUpdaterStore(bridge);
    stores.push(store);
    render(
      <AppThemeProvider>
        <QuorvaneUpdaterProvider store={store}>
          <UpdateBanner />
        </QuorvaneUpdaterProvider>
      </AppThemeProvider>,
    );
    await act(() => store.checkForUpdate());
    fireEvent.click(screen.getByRole("button", { name: "Actualizar agora" }));
    await act(async () => bridge.finishInstall!(new Error("a ligação foi fechada pelo servidor")));
    expect(screen.getByRole("alert").textContent).toBe("Falha ao descarregar: a ligação foi fechada pelo servidor");
    screen.getByText("Nova versão disponível: v1.0.96");
    screen.getByRole("button", { name: "Actualizar agora" });
    // A new attempt clears it.
    fireEvent.click(screen.getByRole("button", { name: "Actualizar agora" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  function renderBanner(bridge: FakeBridge) {
    let api!: ReturnType<typeof useQuorvaneUpdater>;
    const Probe = () => {
      api = useQuorvaneUpdater();
      return null;
    };
    const Wrap = wrapper(bridge);
    render(
      <Wrap>
        <Probe />
        <UpdateBanner />
      </Wrap>,
    );
    return () => api;
  }

  it("offers, downloads and asks for the restart; hidden when dismissed or up to date", async () => {
    const bridge = fakeBridge();
    const api = renderBanner(bridge);
    await act(() => api().checkForUpdate());
    expect(screen.queryByRole("status", { name: "Actualização" })).toBeNull();
    bridge.offer = { version: "1.0.96", currentVersion: "1.0.95", body: "Primeira linha\nsegunda" };
    await act(() => api().checkForUpdate());
    screen.getByText("Nova versão disponível: v1.0.96");
    screen.getByText("Deseja actualizar o Quorvane agora?");
    screen.getByText("Primeira linha");
    fireEvent.click(screen.getByRole("button", { name: "Fechar aviso" }));
    expect(screen.queryByText("Nova versão disponível: v1.0.96")).toBeNull();
    act(() => api().showBanner());
    fireEvent.click(screen.getByRole("button", { name: "Actualizar agora" }));
    act(() => bridge.emit!({ event: "Started", contentLength: 10 }));
    act(() => bridge.emit!({ event: "Progress", chunkLength: 5 }));
    screen.getByText("A descarregar v1.0.96… 50%");
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
    act(() => bridge.emit!({ event: "Finished" }));
    expect(screen.queryByText("v1.0.96 pronta para instalar")).toBeNull();
    await act(async () => bridge.finishInstall!());
    screen.getByText("v1.0.96 pronta para instalar");
    fireEvent.click(screen.getByRole("button", { name: "Reiniciar" }));
    await vi.waitFor(() => expect(bridge.restarts).toBe(1));
  });

  it("a refused restart says why where the user clicked; the offer to restart stays", async () => {
    const bridge = fakeBridge();
    const api = renderBanner(bridge);
    bridge.offer = { version: "1.0.96", currentVersion: "1.0.95", body: "" };
    await act(() => api().checkForUpdate());
    fireEvent.click(screen.getByRole("button", { name: "Actualizar agora" }));
    await act(async () => bridge.finishInstall!());
    bridge.restartError = new Error("o programa /opt/quorvane não pode ser iniciado: não existe");
    fireEvent.click(screen.getByRole("button", { name: "Reiniciar" }));
    await vi.waitFor(() => screen.getByRole("alert"));
    expect(screen.getByRole("alert").textContent).toBe("Falha ao reiniciar: o programa /opt/quorvane não pode ser iniciado: não existe");
    expect(api()).toMatchObject({ phase: "ready", statusMessage: "Falha ao reiniciar: o programa /opt/quorvane não pode ser iniciado: não existe" });
    // Pressed again once the file is back: the old reason goes.
    bridge.restartError = null;
    fireEvent.click(screen.getByRole("button", { name: "Reiniciar" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await vi.waitFor(() => expect(bridge.restarts).toBe(2));
  });
});
