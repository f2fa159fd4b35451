// Opens and closes the microphone once, so a blocked or missing device is reported
// before the user agent registers or a call is answered.
import { logCallDebug } from "../lib/callDebug";

export const MIC_UNSUPPORTED_TEXT = "Microfone indisponível (WebView sem suporte a mediaDevices).";

const MIC_ERROR_TEXTS: Record<string, string> = {
  NotAllowedError:
    "Microfone bloqueado. Em Windows: Definições → Privacidade → Microfone → permitir Quorvane. Se negou antes, feche a app e apague %LOCALAPPDATA%\\com.ombrisel.quorvane\\EBWebView\\Default\\Preferences",
  NotFoundError: "Nenhum microfone encontrado no Windows.",
  NotReadableError: "Microfone em uso por outra aplicação.",
};

export function microphoneErrorText(name: string): string {
  return MIC_ERROR_TEXTS[name] ?? `Erro ao aceder ao microfone: ${name}`;
}

export async function probeMicrophone(): Promise<string | null> {
  const devices = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  if (!devices || typeof devices.getUserMedia !== "function") return MIC_UNSUPPORTED_TEXT;
  try {
    const stream = await devices.getUserMedia({ audio: true, video: false });
    for (const track of stream.getTracks()) track.stop();
    logCallDebug("mic", "getUserMedia OK (teste no login)");
    return null;
  } catch (err) {
    const isError = err instanceof Error || (typeof DOMException !== "undefined" && err instanceof DOMException);
    const name = isError ? (err as Error).name : "UnknownError";
    logCallDebug("mic", `getUserMedia falhou: ${name}`, "error");
    return microphoneErrorText(name);
  }
}
