import { afterEach, describe, expect, it } from "vitest";
import { elapsedSeconds, formatFieldValue, formatMmSs, outcomeColor } from "./format";

const nbsp = (s: string) => s.replace(/\u00a0/g, " ");
const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

describe("formatFieldValue", () => {
  it.each<[unknown, string, string]>([
    ["", "text", "—"],
    ["   ", "currency", "—"],
    [null, "text", "—"],
    [undefined, "number", "—"],
    ["1234.5", "currency", "R$ 1.234,50"],
    ["-0.5", "currency", "-R$ 0,50"],
    ["abc", "currency", "abc"],
    ["Infinity", "currency", "Infinity"],
    ["1", "boolean", "Sim"],
    ["true", "boolean", "Sim"],
    ["yes", "boolean", "Não"],
    ["false", "boolean", "Não"],
    ["1234567.12345", "number", "1.234.567,123"],
    ["42", "number", "42"],
    ["4x", "number", "4x"],
    ["never", "date", "never"],
    ["1990-02-30", "date", "1990-02-30"],
    ["Zé", "text", "Zé"],
    ["1234.5", "other", "1234.5"],
    [12, "number", "12"],
  ])("%j as %s → %s", (value, type, shown) => {
    expect(nbsp(formatFieldValue(value, type))).toBe(shown);
  });

  // A date alone is the same calendar day wherever the agent sits.
  it.each(["America/Sao_Paulo", "Pacific/Honolulu", "UTC", "Asia/Tokyo", "Pacific/Kiritimati"])(
    "a date-only value in %s",
    (tz) => {
      process.env.TZ = tz;
      expect(formatFieldValue("1990-05-12", "date")).toBe("12/05/1990");
      expect(formatFieldValue("2000-01-01", "date")).toBe("01/01/2000");
    },
  );

  it.each<[string, string, string]>([
    ["America/Sao_Paulo", "2024-03-05T01:30:00Z", "04/03/2024"],
    ["Asia/Tokyo", "2024-03-05T20:00:00Z", "06/03/2024"],
    ["UTC", "2024-03-05T12:00:00Z", "05/03/2024"],
  ])("a date-time in %s shows the local day (%s → %s)", (tz, value, shown) => {
    process.env.TZ = tz;
    expect(formatFieldValue(value, "date")).toBe(shown);
  });
});

describe("outcomeColor, formatMmSs, elapsedSeconds", () => {
  it.each([
    ["success", "#43A047"],
    ["callback", "#FFB300"],
    ["reject", "#E53935"],
    ["other", "var(--text-muted)"],
    ["toString", "var(--text-muted)"],
  ])("outcome %s → %s", (type, color) => expect(outcomeColor(type)).toBe(color));

  it.each([
    [0, "00:00"],
    [9, "00:09"],
    [75, "01:15"],
    [599, "09:59"],
    [6000, "100:00"],
    [-3, "00:00"],
  ])("%d s → %s", (s, shown) => expect(formatMmSs(s)).toBe(shown));

  const at = Date.parse("2026-12-17T12:00:00.000Z");
  it.each<[number | null, number | null, number]>([
    [null, at + 5000, 0],
    [at, at + 59_999, 59],
    [at, at + 60_000, 60],
    [at, at - 5000, 0],
  ])("from %s to %s → %d", (from, to, seconds) => expect(elapsedSeconds(from, to)).toBe(seconds));

  it("counts to now without an end", () => {
    expect(elapsedSeconds(Date.now() - 3_500)).toBe(3);
  });
});
