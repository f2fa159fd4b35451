// Builds the screens page with the web UI's own Vite and libraries into OUT_DIR.
//   node tests/e2e/screens-harness/build.mjs [OUT_DIR]
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../..");
const modules = join(repo, "apps/desktop/node_modules");
export const defaultOutDir = join(repo, "tests/.run/screens-harness");

function hosts() {
  const out = {};
  for (const line of readFileSync(join(repo, "config/hosts.env"), "utf8").split("\n")) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
    if (m) out[m[1]] = m[2];
  }
  return out;
}

export async function buildHarness(outDir = defaultOutDir) {
  const { build } = await import(pathToFileURL(join(modules, "vite/dist/node/index.js")).href);
  const h = hosts();
  await build({
    configFile: false,
    logLevel: "error",
    root: here,
    base: "./",
    // The page lives outside the web UI, so bare imports resolve to the web UI's packages.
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

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  await buildHarness(resolve(process.argv[2] ?? defaultOutDir));
}
