// Builds a test page that lives outside the web UI with the web UI's own Vite,
// packages and build settings, so the page runs the product's real modules.
import { readFileSync } from "node:fs";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const modules = join(repo, "apps/desktop/node_modules");

function hosts() {
  const out = {};
  for (const line of readFileSync(join(repo, "config/hosts.env"), "utf8").split("\n")) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
    if (m) out[m[1]] = m[2];
  }
  return out;
}

export async function buildTestPage(root, outDir) {
  const { build } = await import(pathToFileURL(join(modules, "vite/dist/node/index.js")).href);
  const h = hosts();
  await build({
    configFile: false,
    logLevel: "error",
    root,
    base: "./",
    // Bare imports resolve to the web UI's packages.
    resolve: {
      alias: [{ find: /^(react|react-dom|jssip|socket\.io-client|lucide-react)(\/.*)?$/, replacement: `${modules}/$1$2` }],
    },
    define: {
      "import.meta.env.VITE_API_BASE_URL": JSON.stringify(`https://${h.API_HOST}/api`),
      "import.meta.env.VITE_PBX_WEB_HOST": JSON.stringify(h.PBX_WEB_HOST),
      "import.meta.env.VITE_SOCKET_ORIGIN": JSON.stringify(""),
      "import.meta.env.VITE_STUN_HOST": JSON.stringify(h.STUN_HOST),
    },
    build: { outDir, emptyOutDir: true, target: "chrome102", cssTarget: "chrome102", minify: false },
  });
  return outDir;
}
