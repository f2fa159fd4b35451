// Turns the two outside sources of sign-in requests (links of our own scheme and texts sent to
// the local WebSocket endpoint) into the same two actions: auto-login and show the window.
import { invokeCommand, isDesktopShell, listenEvent, subscribeShell, windowControls } from "../lib/bridge";
import { logCallDebug } from "../lib/callDebug";
import { Subscriptions, type Unsubscribe } from "../lib/emitter";
import { errorText } from "../lib/errorText";

export type AutoLoginCallback = (tenant: string, token: string) => Promise<unknown> | unknown;

export interface AutoLoginRequest {
  action: "autologin" | "open" | null;
  token?: string;
  tenant?: string;
}

export function parseDeepLink(link: string): AutoLoginRequest {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return { action: null };
  }
  const name = url.hostname || url.pathname.replace(/^\/+/, "");
  if (name === "autologin" || url.host === "autologin") {
    const request: AutoLoginRequest = { action: "autologin" };
    const token = url.searchParams.get("token");
    const tenant = url.searchParams.get("tenant");
    if (token !== null) request.token = token;
    if (tenant !== null) request.tenant = tenant;
    return request;
  }
  if (name === "open") return { action: "open" };
  return { action: null };
}

// The link as the log may show it: the query carries the one-time token.
export function linkForLog(link: string): string {
  const cut = link.search(/[?#]/);
  return cut < 0 ? link : link.slice(0, cut);
}

export async function handleLocalMessage(text: string, onAutoLogin: AutoLoginCallback): Promise<void> {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch (err) {
    // The reader's own message quotes the text it choked on, token and all.
    throw new Error(jsonErrorWithoutInput(err));
  }
  if (!message || typeof message !== "object" || Array.isArray(message)) return;
  const { action, token, tenant } = message as Record<string, unknown>;
  if (action === "autologin") {
    if (typeof token === "string" && token && typeof tenant === "string" && tenant) await onAutoLogin(tenant, token);
    return;
  }
  if (action === "open") await windowControls.show();
}

function jsonErrorWithoutInput(err: unknown): string {
  const raw = errorText(err);
  if (/unexpected end/i.test(raw)) return "Unexpected end of JSON input";
  const position = raw.match(/position (\d+)/i);
  return position ? `JSON inválido na posição ${position[1]}` : "JSON inválido";
}

async function handleLink(link: string, onAutoLogin: AutoLoginCallback): Promise<void> {
  logCallDebug("bridge", `deep link: ${linkForLog(link)}`);
  const request = parseDeepLink(link);
  if (request.action === "autologin") {
    if (request.token && request.tenant) await onAutoLogin(request.tenant, request.token);
    return;
  }
  if (request.action === "open") await windowControls.show();
}

// The page's listener, built once by the page: the links the program was started with are
// asked for once, whatever number of times it is attached (a new callback included); links that
// arrive while nothing is attached wait for the next callback.
export class AutoLoginListener {
  private startupQueried = false;
  private pendingStartupLinks: string[] = [];
  private current: AutoLoginCallback | null = null;

  private handleStartupLinks(): void {
    const callback = this.current;
    if (!callback) return;
    const links = this.pendingStartupLinks;
    this.pendingStartupLinks = [];
    void (async () => {
      for (const link of links) {
        try {
          await handleLink(link, callback);
        } catch (err) {
          logCallDebug("bridge", `deep link erro: ${errorText(err)}`, "error");
        }
      }
    })();
  }

  listen(onAutoLogin: AutoLoginCallback): Unsubscribe {
    if (!isDesktopShell()) return () => undefined;
    this.current = onAutoLogin;
    const detach = new Subscriptions("bridge");
    const keep = (start: () => Promise<Unsubscribe>) => detach.add(subscribeShell(start));

    if (!this.startupQueried) {
      this.startupQueried = true;
      invokeCommand("deep_link.get_current").then(
        (links) => {
          if (Array.isArray(links)) this.pendingStartupLinks = links.filter((l): l is string => typeof l === "string");
          this.handleStartupLinks();
        },
        () => undefined,
      );
    } else if (this.pendingStartupLinks.length) {
      this.handleStartupLinks();
    }

    keep(() =>
      listenEvent("deep-link://new-url", (event) => {
        const links = Array.isArray(event.payload) ? event.payload : [];
        void (async () => {
          for (const link of links) {
            if (typeof link !== "string") continue;
            try {
              await handleLink(link, onAutoLogin);
            } catch (err) {
              logCallDebug("bridge", `deep link erro: ${errorText(err)}`, "error");
            }
          }
        })();
      }),
    );
    keep(() =>
      listenEvent("ws-local:message", (event) => {
        const text = typeof event.payload === "string" ? event.payload : "";
        handleLocalMessage(text, onAutoLogin).catch((err) => {
          logCallDebug("bridge", `ws erro: ${errorText(err)}`, "error");
        });
      }),
    );

    return () => {
      if (this.current === onAutoLogin) this.current = null;
      detach.release();
    };
  }
}
