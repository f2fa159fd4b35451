// config/hosts.env, read the way CMake reads it: "KEY=value" at the start of a line, KEY in
// capitals and underscores, the value taken as written up to the end of the line. Blank lines and
// "#" comments are skipped; any other line is an error here (CMake would silently drop it).
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { projectVersion } from "./project-version.mjs";

export const HOSTS_ENV = resolve(import.meta.dirname, "../config/hosts.env");

export function parseHostsEnv(text, name = "hosts.env") {
  const out = {};
  text.split(/\r?\n/).forEach((line, i) => {
    const m = /^([A-Z_]+)=(.*)$/.exec(line);
    if (m) out[m[1]] = m[2];
    else if (line.trim() !== "" && !line.startsWith("#")) throw new Error(`${name}:${i + 1}: expected KEY=value, got ${JSON.stringify(line)}`);
  });
  return out;
}

export function readHostsEnv(file = HOSTS_ENV) {
  return parseHostsEnv(readFileSync(file, "utf8"), file);
}

// The build-time values the web UI reads from import.meta.env; VITE_* variables of the
// environment override the ones derived from the host names.
export function viteDefines(hosts = readHostsEnv(), env = process.env) {
  const pick = (key, fallback) => env[key] ?? fallback;
  const values = {
    VITE_API_BASE_URL: pick("VITE_API_BASE_URL", `https://${hosts.API_HOST}/api`),
    VITE_PBX_WEB_HOST: pick("VITE_PBX_WEB_HOST", hosts.PBX_WEB_HOST),
    VITE_SOCKET_ORIGIN: pick("VITE_SOCKET_ORIGIN", ""),
    VITE_STUN_HOST: pick("VITE_STUN_HOST", hosts.STUN_HOST),
    VITE_UPDATE_MANIFEST_URL: `https://${hosts.UPDATE_HOST}/quorvane/ombrisel.json`,
  };
  return {
    __QUORVANE_VERSION__: JSON.stringify(projectVersion()),
    ...Object.fromEntries(Object.entries(values).map(([k, v]) => [`import.meta.env.${k}`, JSON.stringify(v ?? "")])),
  };
}
