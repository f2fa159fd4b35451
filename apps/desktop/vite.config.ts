import { defineConfig } from "vite";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

// Host names live in config/hosts.env so the native allow-list and the pages agree.
function readHosts(): Record<string, string> {
  const text = readFileSync(resolve(import.meta.dirname, "../../config/hosts.env"), "utf8");
  const out: Record<string, string> = {};
  for (const line of text.split("\n")) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
    if (m) out[m[1]] = m[2];
  }
  return out;
}

const hosts = readHosts();
const env = (key: string, fallback: string) => process.env[key] ?? fallback;

export default defineConfig({
  base: "/",
  define: {
    "import.meta.env.VITE_API_BASE_URL": JSON.stringify(env("VITE_API_BASE_URL", `https://${hosts.API_HOST}/api`)),
    "import.meta.env.VITE_PBX_WEB_HOST": JSON.stringify(env("VITE_PBX_WEB_HOST", hosts.PBX_WEB_HOST)),
    "import.meta.env.VITE_SOCKET_ORIGIN": JSON.stringify(env("VITE_SOCKET_ORIGIN", "")),
    "import.meta.env.VITE_STUN_HOST": JSON.stringify(env("VITE_STUN_HOST", hosts.STUN_HOST)),
    "import.meta.env.VITE_UPDATE_MANIFEST_URL": JSON.stringify(`https://${hosts.UPDATE_HOST}/quorvane/ombrisel.json`),
  },
  build: {
    // The shell's web engine is Chromium 102: keep syntax and CSS it understands.
    target: "chrome102",
    cssTarget: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        attendance: resolve(import.meta.dirname, "attendance.html"),
      },
      // Entry scripts and sheets keep their page's name; shared chunks and the
      // shared sheet are "index", the application-information chunk is "app".
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: (chunk: { name: string }) => (chunk.name === "app" ? "assets/app-[hash].js" : "assets/index-[hash].js"),
        assetFileNames: (asset: { names?: string[] }) =>
          asset.names?.[0] === "styles.css" ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
} as any);
