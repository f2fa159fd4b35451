import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { MIC_UNSUPPORTED_TEXT, probeMicrophone } from "./microphone";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const withGetUserMedia = (getUserMedia: unknown) => vi.stubGlobal("navigator", { mediaDevices: { getUserMedia } });

it.each<[string, unknown, string]>([
  ["blocked", new DOMException("denied", "NotAllowedError"),
    "Microfone bloqueado. Em Windows: Definições → Privacidade → Microfone → permitir Quorvane. Se negou antes, feche a app e apague %LOCALAPPDATA%\\com.ombrisel.quorvane\\EBWebView\\Default\\Preferences"],
  ["missing", new DOMException("none", "NotFoundError"), "Nenhum microfone encontrado no Windows."],
  ["busy", new DOMException("busy", "NotReadableError"), "Microfone em uso por outra aplicação."],
  ["any other error, by name", new DOMException("x", "OverconstrainedError"), "Erro ao aceder ao microfone: OverconstrainedError"],
  ["something that is not an error", "nope", "Erro ao aceder ao microfone: UnknownError"],
])("%s", async (_name, thrown, text) => {
  withGetUserMedia(async () => {
    throw thrown;
  });
  expect(await probeMicrophone()).toBe(text);
});

it("no media devices at all", async () => {
  vi.stubGlobal("navigator", {});
  expect(await probeMicrophone()).toBe(MIC_UNSUPPORTED_TEXT);
  expect(MIC_UNSUPPORTED_TEXT).toBe("Microfone indisponível (WebView sem suporte a mediaDevices).");
});

it("a working microphone is opened once and closed again", async () => {
  const stop = vi.fn();
  const getUserMedia = vi.fn(async () => ({ getTracks: () => [{ stop }, { stop }] }));
  withGetUserMedia(getUserMedia);
  expect(await probeMicrophone()).toBeNull();
  expect([getUserMedia.mock.calls, stop.mock.calls.length]).toEqual([[[{ audio: true, video: false }]], 2]);
});
