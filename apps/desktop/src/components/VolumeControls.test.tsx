import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { VolumeControls, VolumeSlider } from "./VolumeControls";

afterEach(cleanup);

it.each([
  [0.854, "85", "85%"],
  [0, "0", "0%"],
  [1, "100", "100%"],
  [0.005, "1", "1%"],
])("value %s: input %s, fill and label %s", (value, inputValue, percent) => {
  render(<VolumeControls outputVolume={value} inputVolume={value} onOutputChange={vi.fn()} onInputChange={vi.fn()} />);
  for (const slider of screen.getAllByLabelText("Volume") as HTMLInputElement[]) {
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["0", "100", "1", inputValue]);
  }
  expect(screen.getAllByTestId("volume-fill").map((f) => f.style.width)).toEqual([percent, percent]);
  expect([screen.getByTestId("volume-output").textContent, screen.getByTestId("volume-input").textContent]).toEqual([percent, percent]);
});

it("reports the slider position divided by 100", () => {
  const onChange = vi.fn();
  render(<VolumeSlider value={0.5} onChange={onChange} />);
  fireEvent.change(screen.getByLabelText("Volume"), { target: { value: "73" } });
  expect(onChange).toHaveBeenCalledWith(0.73);
});
