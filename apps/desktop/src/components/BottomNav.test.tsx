import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BottomNav, navigationTabs, type TabId } from "./BottomNav";

afterEach(cleanup);

describe("navigationTabs", () => {
  it.each([
    [false, ["dialer:Discar", "history:Registros", "blf:BLF", "settings:Config"]],
    [true, ["dialer:Discar", "attendance:Atendimento", "history:Registros", "blf:BLF", "settings:Config"]],
  ])("attendance wanted=%s", (wanted, expected) => {
    expect(navigationTabs(wanted).map((t) => `${t.id}:${t.label}`)).toEqual(expected);
  });
});

describe("BottomNav", () => {
  const nav = (props: Partial<Parameters<typeof BottomNav>[0]> = {}) => {
    const onChange = vi.fn();
    render(<BottomNav active="dialer" onChange={onChange} {...props} />);
    return { onChange, tab: (label: string) => screen.getByTitle(label) };
  };

  it("is labelled and marks the active tab", () => {
    const { tab } = nav({ active: "blf" });
    expect(screen.getByRole("navigation").getAttribute("aria-label")).toBe("Navegação principal");
    expect(tab("BLF").className).toBe("qv-nav__tab qv-nav__tab--active");
    expect(tab("BLF").getAttribute("aria-current")).toBe("page");
    expect(tab("Discar").className).toBe("qv-nav__tab");
    expect(tab("Discar").hasAttribute("aria-current")).toBe(false);
  });

  it("reports every click, the active tab included", () => {
    const { onChange, tab } = nav();
    fireEvent.click(tab("Discar"));
    fireEvent.click(tab("Config"));
    expect(onChange.mock.calls).toEqual([["dialer"], ["settings"]]);
  });

  it.each([
    [0, null],
    [1, "1"],
    [9, "9"],
    [10, "9+"],
    [42, "9+"],
  ])("%i missed calls show %s", (count, badge) => {
    const { tab } = nav({ missedCount: count });
    const el = tab("Registros").querySelector(".qv-nav__badge");
    expect(el?.textContent ?? null).toBe(badge);
    if (el) expect(el.getAttribute("aria-label")).toBe(`${count} perdidas`);
  });

  it.each<[TabId, boolean, boolean]>([
    ["dialer", true, true],
    ["attendance", true, false],
    ["dialer", false, false],
  ])("active=%s attendanceActive=%s → attention %s", (active, attendanceActive, attention) => {
    const { tab } = nav({ active, showAttendance: true, attendanceActive });
    const t = tab("Atendimento");
    expect(t.classList.contains("qv-nav__tab--attention")).toBe(attention);
    expect(t.querySelector(".qv-nav__dot") !== null).toBe(attention);
  });

  it("offers no attendance tab unless asked", () => {
    nav({ attendanceActive: true });
    expect(screen.queryByTitle("Atendimento")).toBeNull();
    expect(screen.getAllByRole("button")).toHaveLength(4);
  });
});
