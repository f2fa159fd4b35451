// Builds the screen-pop page into OUT_DIR.
//   node tests/e2e/attendance-harness/build.mjs OUT_DIR
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { buildTestPage } from "../lib/build-page.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export const buildHarness = (outDir) => buildTestPage(here, outDir);

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  await buildHarness(resolve(process.argv[2] ?? join(here, "../../.run/attendance-harness")));
}
