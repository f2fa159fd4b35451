// Builds a test page that lives outside the web UI with the web UI's own Vite,
// packages and build settings, so the page runs the product's real modules.
import { join, resolve, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { viteDefines } from "../../support/hosts.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const modules = join(repo, "apps/desktop/node_modules");

export async function buildTestPage(root, outDir) {
  const { build } = await import(pathToFileURL(join(modules, "vite/dist/node/index.js")).href);
  await build({
    configFile: false,
    logLevel: "error",
    root,
    base: "./",
    // Bare imports resolve to the web UI's packages.
    resolve: {
      alias: [{ find: /^(react|react-dom|jssip|socket\.io-client|lucide-react)(\/.*)?$/, replacement: `${modules}/$1$2` }],
    },
    define: viteDefines(),
    build: { outDir, emptyOutDir: true, target: "chrome102", cssTarget: "chrome102", minify: false },
  });
  return outDir;
}
