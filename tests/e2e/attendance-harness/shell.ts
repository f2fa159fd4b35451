// A stand-in for the desktop shell's bridge, loaded before the product's modules:
// HTTP requests go out through the page's own fetch, window commands and
// broadcasts are recorded for the test to read.
declare global {
  interface Window {
    __shellCalls: [string, any][];
  }
}

window.__shellCalls = [];

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

async function httpFetch(args: any) {
  const res = await fetch(args.url, {
    method: args.method,
    headers: args.headers,
    body: args.body ?? undefined,
  });
  const bytes = new Uint8Array(await res.arrayBuffer());
  return { status: res.status, statusText: res.statusText, url: res.url, headers: Array.from(res.headers.entries()), bodyBase64: toBase64(bytes) };
}

Object.defineProperty(window, "__QUORVANE_SHELL__", { value: true });
Object.defineProperty(window, "__quorvaneBridge", {
  value: {
    label: "main",
    async invoke(command: string, args: any) {
      window.__shellCalls.push([command, JSON.parse(JSON.stringify(args ?? {}))]);
      if (command === "http.fetch") return httpFetch(args);
      return null;
    },
    onEvent: () => () => undefined,
  },
});

export {};
