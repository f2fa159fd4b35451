// Builds the softphone test page from the app's own sources. No imports from "vite":
// this file lives outside apps/desktop, whose node_modules it borrows through aliases.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../..");
const appModules = resolve(repo, "apps/desktop/node_modules");

function readHosts() {
  const out = {};
  for (const line of readFileSync(resolve(repo, "config/hosts.env"), "utf8").split("\n")) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
    if (m) out[m[1]] = m[2];
  }
  return out;
}
const hosts = readHosts();

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  define: {
    "import.meta.env.VITE_API_BASE_URL": JSON.stringify(`https://${hosts.API_HOST}/api`),
    "import.meta.env.VITE_PBX_WEB_HOST": JSON.stringify(hosts.PBX_WEB_HOST),
    "import.meta.env.VITE_SOCKET_ORIGIN": JSON.stringify(""),
    "import.meta.env.VITE_STUN_HOST": JSON.stringify(process.env.VITE_STUN_HOST ?? hosts.STUN_HOST),
  },
  resolve: {
    alias: [
      { find: /^react-dom(\/.*)?$/, replacement: `${appModules}/react-dom$1` },
      { find: /^react(\/.*)?$/, replacement: `${appModules}/react$1` },
      { find: /^jssip(\/.*)?$/, replacement: `${appModules}/jssip$1` },
    ],
  },
  build: {
    target: "chrome102",
    outDir: resolve(process.env.HARNESS_OUT_DIR ?? resolve(repo, "tests/.run/softphone-harness")),
    emptyOutDir: true,
    minify: false,
    rollupOptions: { input: { index: resolve(here, "index.html"), floor: resolve(here, "floor.html") } },
  },
};
