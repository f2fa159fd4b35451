import { describe, expect, it } from "vitest";
import { compareAppVersions, isNewerVersion, parseAppVersion, releaseBaseOf, updateChannelOf } from "./updateVersion";

describe("version texts", () => {
  it.each([
    ["1.0.96", { major: 1, minor: 0, patch: 96, dev: null }],
    ["v1.0.96", { major: 1, minor: 0, patch: 96, dev: null }],
    ["  V1.0.96 ", { major: 1, minor: 0, patch: 96, dev: null }],
    ["1.0.96-dev.3", { major: 1, minor: 0, patch: 96, dev: 3 }],
    ["1.0", null],
    ["1.0.96-beta.1", null],
    ["1.0.96.1", null],
    ["vv1.0.96", null],
    ["1.0.x", null],
    ["", null],
  ])("%j parses as %j", (text, parsed) => {
    expect(parseAppVersion(text)).toEqual(parsed);
  });

  it.each([
    ["1.0.96-dev.3", "1.0.95", true],
    ["1.0.95-dev.9", "1.0.95", false],
    ["1.0.95", "1.0.95-dev.9", true],
    ["1.0.95", "1.0.95", false],
    ["1.10.0", "1.9.9", true],
    ["2.0.0", "1.99.99", true],
    ["1.0.96-dev.10", "1.0.96-dev.9", true],
    ["1.0.97", "1.0", false],
    ["1.0.96-beta.1", "1.0.95", false],
  ])("%s newer than %s: %s", (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });

  it("compares to zero for the same version", () => {
    expect(compareAppVersions(parseAppVersion("v1.2.3")!, parseAppVersion("1.2.3")!)).toBe(0);
  });
});

describe("manifest addresses", () => {
  it.each([
    ["https://updates.example/quorvane/latest-dev.json", "DEV"],
    ["https://updates.example/quorvane/ombrisel.json", "PROD"],
    ["https://updates.example/quorvane/latest.json", "PROD"],
  ])("channel of %s is %s", (url, channel) => {
    expect(updateChannelOf(url)).toBe(channel);
  });

  it.each([
    ["https://updates.example/quorvane/ombrisel.json", "https://updates.example/quorvane"],
    ["https://updates.example/quorvane/LATEST.JSON", "https://updates.example/quorvane"],
    ["https://updates.example/dev/latest-dev.json", "https://updates.example/dev"],
    ["https://updates.example/Dev/latest-DEV.json", "https://updates.example/Dev"],
    ["https://updates.example/dev/latest.json", "https://updates.example/dev/latest.json"],
    ["https://updates.example/quorvane/", "https://updates.example/quorvane/"],
  ])("release base of %s is %s", (url, base) => {
    expect(releaseBaseOf(url)).toBe(base);
  });
});
