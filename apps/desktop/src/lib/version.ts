// The version shown beside the product name; the same text the shell's "app_version" reports.
// The build puts the CMake project version here.
declare const __QUORVANE_VERSION__: string;

export const buildVersion: string = __QUORVANE_VERSION__;

export function versionLabel(prefix = "v"): string {
  return `${prefix}${buildVersion}`;
}
