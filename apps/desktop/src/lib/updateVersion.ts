// Version texts and manifest addresses of the self-update: pure helpers.

export interface ParsedVersion {
  major: number;
  minor: number;
  patch: number;
  dev: number | null;
}

const RELEASE = /^(\d+)\.(\d+)\.(\d+)$/;
const DEV = /^(\d+)\.(\d+)\.(\d+)-dev\.(\d+)$/;

export function parseAppVersion(text: string): ParsedVersion | null {
  let rest = String(text).trim();
  if (rest.startsWith("v") || rest.startsWith("V")) rest = rest.slice(1);
  const dev = DEV.exec(rest);
  if (dev) return { major: Number(dev[1]), minor: Number(dev[2]), patch: Number(dev[3]), dev: Number(dev[4]) };
  const release = RELEASE.exec(rest);
  if (release) return { major: Number(release[1]), minor: Number(release[2]), patch: Number(release[3]), dev: null };
  return null;
}

export function compareAppVersions(a: ParsedVersion, b: ParsedVersion): number {
  if (a.major !== b.major) return a.major - b.major;
  if (a.minor !== b.minor) return a.minor - b.minor;
  if (a.patch !== b.patch) return a.patch - b.patch;
  // A release ranks above every dev build of the same three numbers.
  const ad = a.dev ?? Number.MAX_SAFE_INTEGER;
  const bd = b.dev ?? Number.MAX_SAFE_INTEGER;
  return ad === bd ? 0 : ad < bd ? -1 : 1;
}

export function isNewerVersion(a: string, b: string): boolean {
  const pa = parseAppVersion(a);
  const pb = parseAppVersion(b);
  return !!pa && !!pb && compareAppVersions(pa, pb) > 0;
}

export type UpdateChannel = "DEV" | "PROD";

export function updateChannelOf(address: string): UpdateChannel {
  return address.includes("-dev.json") ? "DEV" : "PROD";
}

export function releaseBaseOf(address: string): string {
  const ending = /\/dev\//i.test(address) ? /\/[^/]*-dev\.json$/i : /\/[^/]*\.json$/i;
  return address.replace(ending, "");
}
