import { describe, expect, it } from "vitest";
import { getSocketOrigin, resolveSocketOrigin } from "./socketOrigin";

describe("resolveSocketOrigin", () => {
  it.each([
    ["https://rt.example.com", "https://api.example.com/api", "https://rt.example.com"],
    ["  https://rt.example.com/  ", "https://api.example.com/api", "https://rt.example.com"],
    ["", "https://api.example.com/api", "https://api.example.com"],
    ["   ", "https://api.example.com/api/", "https://api.example.com"],
    [undefined, "https://api.example.com/v2/api", "https://api.example.com/v2"],
  ])("compiled %j with base %s gives %s", (compiled, base, expected) => {
    expect(resolveSocketOrigin(compiled, base)).toBe(expected);
  });

  it("defaults to the API host's origin in this build", () => {
    expect(getSocketOrigin()).toBe("https://api.ombrisel.com.br");
  });
});
