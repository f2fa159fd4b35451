import { expect, it } from "vitest";
import { projectVersion } from "../../../../scripts/project-version.mjs";
import { buildVersion, versionLabel } from "./version";

const version = projectVersion();

it.each([
  [undefined, `v${version}`],
  ["", version],
  ["versão ", `versão ${version}`],
])("versionLabel(%j) is %s", (prefix, expected) => {
  expect(buildVersion).toMatch(/^\d+\.\d+\.\d+$/);
  expect(buildVersion).toBe(version);
  expect(versionLabel(prefix)).toBe(expected);
});
