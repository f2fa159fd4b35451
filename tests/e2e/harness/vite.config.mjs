// Builds the softphone test page from the app's own sources. No imports from "vite":
// this file lives outside apps/desktop, whose node_modules it borrows through aliases.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { viteDefines } from "../../support/hosts.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../..");
const appModules = resolve(repo, "apps/desktop/node_modules");

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  define: viteDefines(),
  resolve: {
    alias: [
      { find: /^react-dom(\/.*)?$/, replacement: `${appModules}/react-dom$1` },
      { find: /^react(\/.*)?$/, replacement: `${appModules}/react$1` },
      { find: /^jssip(\/.*)?$/, replacement: `${appModules}/jssip$1` },
      { find: /^socket\.io-client$/, replacement: `${appModules}/socket.io-client` },
    ],
  },
  build: {
    target: "chrome102",
    outDir: resolve(process.env.HARNESS_OUT_DIR ?? resolve(repo, "tests/.run/softphone-harness")),
    emptyOutDir: true,
    minify: false,
    rollupOptions: { input: { index: resolve(here, "index.html"), floor: resolve(here, "floor.html"), "floor-agent": resolve(here, "floor-agent.html") } },
  },
};
