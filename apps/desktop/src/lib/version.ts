// The version shown beside the product name; the same text the shell's "app_version" reports.
import { version } from "../../package.json";

export const buildVersion: string = version;

export function versionLabel(prefix = "v"): string {
  return `${prefix}${buildVersion}`;
}
