// Programs and manifests for the self-update tests: this build's program carrying a key made
// for the run (no private key is kept anywhere) in place of the built-in one, installed into a
// folder of its own, and the next version's package signed with that key, served by the
// stand-in's update host.
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binary, repoRoot } from "./quorvane.mjs";
import { makeKey, signBytes, patchedCopy, versionReplacements } from "./minisign.mjs";
import { pbx } from "../../pbx/lib/client.mjs";
import { UPDATE_HOST } from "../../pbx/lib/config.mjs";
import { projectVersion } from "../../../scripts/project-version.mjs";

// This build's version and the next one, which the package claims.
export const CUR = projectVersion();
export const NEXT = CUR.replace(/\d+$/, (n) => String(Number(n) + 1));

export const MANIFEST = "/quorvane/ombrisel.json";
export const PKG = "/quorvane/linux/quorvane";
export const PLATFORM = `linux-${{ x64: "x86_64", arm64: "aarch64", ia32: "i686", arm: "armv7" }[process.arch]}`;
export const pkgUrl = (path = PKG) => `https://${UPDATE_HOST}${path}`;
export const titleOf = (version) => `^Quorvane v${version.replaceAll(".", "\\.")}$`;

export function updateFixture() {
  const key = makeKey();
  const work = mkdtempSync(join(tmpdir(), "quorvane-update-"));
  const builtInKey = readFileSync(join(repoRoot, "config/update-pubkey.txt"), "utf8").trim();
  if (key.publicText.length !== builtInKey.length) throw new Error("the run's key must have the built-in key's length");
  const keyPatch = [builtInKey, key.publicText];
  const newFile = join(work, `quorvane-${NEXT}`);
  const newBytes = patchedCopy(binary, newFile, [keyPatch, ...versionReplacements(CUR, NEXT)]);
  return {
    key,
    work,
    newFile,
    newBytes,
    // This build with the run's key as the only file of a new install folder.
    install(name = "install") {
      const dir = join(work, name);
      mkdirSync(dir);
      const path = join(dir, "quorvane");
      return { dir, path, bytes: patchedCopy(binary, path, [keyPatch]) };
    },
    // The manifest of the next version; `over` replaces top-level members, `entry` this platform's.
    manifest(over = {}, entry = {}) {
      return {
        version: NEXT,
        notes: "Correcções de chamadas\nMais estabilidade",
        pub_date: "2026-12-01T10:00:00Z",
        platforms: { [PLATFORM]: { url: pkgUrl(), signature: signBytes(key, newBytes, { version: NEXT }), ...entry } },
        ...over,
      };
    },
    // Puts a manifest (a JSON value, or a text served as JSON) and the package on the update host.
    async serve(manifestBody, pkg = { file: newFile }) {
      await pbx.putUpdateFile(MANIFEST, typeof manifestBody === "string" ? { body: manifestBody, contentType: "application/json" } : { body: manifestBody });
      await pbx.putUpdateFile(PKG, pkg);
    },
  };
}

// Processes running the program at this path.
export const runningProgram = (path) =>
  readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .filter((d) => {
      try {
        return readlinkSync(`/proc/${d}/exe`) === path;
      } catch {
        return false;
      }
    });
