import { defineConfig } from "vite";
import { resolve } from "node:path";
// Host names live in config/hosts.env so the native allow-list and the pages agree.
import { viteDefines } from "../../scripts/hosts.mjs";

export default defineConfig({
  base: "/",
  define: viteDefines(),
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
