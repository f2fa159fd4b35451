import { expect, it } from "vitest";
import { buildVersion, versionLabel } from "./version";

it.each([
  [undefined, "v1.0.95"],
  ["", "1.0.95"],
  ["versão ", "versão 1.0.95"],
])("versionLabel(%j) is %s", (prefix, expected) => {
  expect(buildVersion).toBe("1.0.95");
  expect(versionLabel(prefix)).toBe(expected);
});
