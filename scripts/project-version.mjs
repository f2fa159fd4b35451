// The product's version is the CMake project version; everything else
// (web UI, test pages, tests, the stand-in's manifest) reads it from here.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const cmakeLists = join(dirname(fileURLToPath(import.meta.url)), "..", "CMakeLists.txt");

export function projectVersion() {
  const m = /^\s*project\(\s*quorvane\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)\b/m.exec(readFileSync(cmakeLists, "utf8"));
  if (!m) throw new Error(`no project version in ${cmakeLists}`);
  return m[1];
}
