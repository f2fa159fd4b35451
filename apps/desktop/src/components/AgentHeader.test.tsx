import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { AgentHeader, agentInitials, registrationStatusStyle, type QuickBarProps } from "./AgentHeader";

const QuickBar = (props: QuickBarProps) => <div data-testid="quickbar" data-props={Object.keys(props).sort().join(",")} />;

function css(color: string): string {
  const probe = document.createElement("div");
  probe.style.color = color;
  return probe.style.color;
}

afterEach(cleanup);

const noop = () => undefined;
function renderHeader(props: Partial<Parameters<typeof AgentHeader>[0]> = {}) {
  const onLogout = vi.fn();
  const { container } = render(
    <AgentHeader
      agentName="Carla Mendes"
      extensionNumber="1001"
      registerState="registered"
      onLogout={onLogout}
      dnd={false}
      autoAnswer={false}
      callForward={false}
      onToggleDnd={noop}
      onToggleAA={noop}
      onToggleForward={noop}
      onOpenSettings={noop}
      quickBar={QuickBar}
      {...props}
    />,
  );
  return { onLogout, q: (cls: string) => container.querySelector(`.qv-agent-header__${cls}`) as HTMLElement };
}

describe("agentInitials", () => {
  it.each([
    ["Carla Mendes", "CM"],
    ["ana maria souza", "AM"],
    ["Bruno", "B"],
    ["", ""],
    ["  duplo  espaço ", "DE"],
  ])("%j → %j", (name, initials) => expect(agentInitials(name)).toBe(initials));
});

describe("AgentHeader status pill", () => {
  it.each([
    ["registered", "Online", "#4CAF50", "rgba(76,175,80,0.12)", "rgba(76,175,80,0.25)", "#81C784"],
    ["registering", "Registrando...", "#FF9800", "rgba(255,152,0,0.12)", "rgba(255,152,0,0.25)", "#FFB74D"],
    ["failed", "Erro SIP", "#F44336", "rgba(244,67,54,0.12)", "rgba(244,67,54,0.25)", "#EF9A9A"],
    ["unregistered", "Offline", "#37474F", "rgba(55,71,79,0.2)", "#37474F", "#546E7A"],
    ["toString", "Offline", "#37474F", "rgba(55,71,79,0.2)", "#37474F", "#546E7A"],
    ["desconhecido", "Offline", "#37474F", "rgba(55,71,79,0.2)", "#37474F", "#546E7A"],
  ])("%s → %s", (state, label, dot, background, border, labelColor) => {
    expect(registrationStatusStyle(state).label).toBe(label);
    const { q } = renderHeader({ registerState: state });
    const pill = q("status");
    expect(pill.getAttribute("title")).toBe(label);
    expect([pill.style.background, pill.style.borderColor]).toEqual([css(background), css(border)]);
    expect(q("status-dot").style.background).toBe(css(dot));
    expect(q("status-label").textContent).toBe(label);
    expect(q("status-label").style.color).toBe(css(labelColor));
  });
});

describe("AgentHeader identity and actions", () => {
  it.each([
    ["1001", "Ramal 1001"],
    ["", "—"],
  ])("extension %j reads %j", (ext, text) => {
    const { q } = renderHeader({ extensionNumber: ext });
    expect(q("ext").textContent).toBe(text);
  });

  it("shows the name with its tooltip and hides the avatar from assistive technology", () => {
    const { q } = renderHeader();
    expect(q("name").textContent).toBe("Carla Mendes");
    expect(q("name").getAttribute("title")).toBe("Carla Mendes");
    expect(q("avatar").textContent).toBe("CM");
    expect(q("avatar").getAttribute("aria-hidden")).toBe("true");
  });

  it("signs out at once from the 'Sair' button", () => {
    const { onLogout } = renderHeader();
    fireEvent.click(screen.getByTitle("Sair"));
    expect(onLogout).toHaveBeenCalledTimes(1);
  });

  it.each([
    [undefined, true],
    [true, true],
    [false, false],
  ])("showQuickBar=%s → quick bar shown %s with the seven settings props", (show, shown) => {
    renderHeader({ showQuickBar: show });
    const bar = screen.queryByTestId("quickbar");
    expect(bar !== null).toBe(shown);
    if (bar)
      expect(bar.getAttribute("data-props")).toBe(
        "autoAnswer,callForward,dnd,onOpenSettings,onToggleAA,onToggleDnd,onToggleForward",
      );
  });
});
