import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { AppLogo, appLogoBox } from "./AppLogo";

afterEach(cleanup);

it.each([
  [20, 2, 23, 16, 27],
  [22, 2, 26, 18, 30],
  [56, 3, 73, 50, 79],
  [64, 4, 82, 56, 90],
  [1, 2, 1, 1, 5],
])("size %i: pad %i, image %i × %i, box %i wide", (size, pad, w, h, boxW) => {
  expect(appLogoBox(size)).toEqual({ pad, imageWidth: w, imageHeight: h, boxWidth: boxW, boxHeight: size });
  render(<AppLogo size={size} />);
  const img = screen.getByAltText("Ombrisel") as HTMLImageElement;
  expect([img.style.width, img.style.height, img.draggable]).toEqual([`${w}px`, `${h}px`, false]);
  const box = img.parentElement!;
  expect([box.style.width, box.style.minWidth, box.style.maxWidth, box.style.height]).toEqual([
    `${boxW}px`,
    `${boxW}px`,
    `${boxW}px`,
    `${size}px`,
  ]);
  expect(img.getAttribute("src")).toMatch(/logo-ombrisel-safe.*\.png$/);
});

it("defaults to size 56", () => {
  render(<AppLogo />);
  expect((screen.getByAltText("Ombrisel") as HTMLImageElement).style.width).toBe("73px");
});
