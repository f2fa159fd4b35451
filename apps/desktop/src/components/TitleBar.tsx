import { Minus, Square, X, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { currentWindow, windowControls } from "../lib/bridge";
import { versionLabel } from "../lib/version";
import { hideMainWindow } from "../lib/windowHide";
import { useAppTheme } from "../theme";
import { AppLogo } from "./AppLogo";

import type { RegisterState } from "../softphone/types";

export type { RegisterState };

export const titleBarStateColors: Record<RegisterState, string> = {
  registered: "#4CAF50",
  registering: "#FF9800",
  failed: "#F44336",
  unregistered: "#37474F",
};

export function titleBarStateColor(state: string): string {
  return Object.prototype.hasOwnProperty.call(titleBarStateColors, state)
    ? titleBarStateColors[state as RegisterState]
    : titleBarStateColors.unregistered;
}

// True (the native frame) until the shell says otherwise; a refused question keeps the frame.
export function useNativeDecorations(): boolean {
  const [decorated, setDecorated] = useState(true);
  const asked = useRef(false);
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    if (!asked.current) {
      asked.current = true;
      let ask: Promise<boolean>;
      try {
        ask = currentWindow().isDecorated();
      } catch (err) {
        ask = Promise.reject(err);
      }
      ask.then(
        (answer) => mounted.current && setDecorated(answer !== false),
        () => mounted.current && setDecorated(true),
      );
    }
    return () => {
      mounted.current = false;
    };
  }, []);
  return decorated;
}

interface WindowButtonProps {
  icon: LucideIcon;
  iconSize: number;
  hoverBackground: string;
  hoverColor: string;
  label: string;
  onClick: () => void;
}

function WindowButton({ icon: Icon, iconSize, hoverBackground, hoverColor, label, onClick }: WindowButtonProps) {
  const { theme } = useAppTheme();
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      data-window-button={label}
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        width: 26,
        height: 26,
        borderRadius: 5,
        border: "none",
        padding: 0,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        background: hover ? hoverBackground : "transparent",
        color: hover ? hoverColor : theme.text.faint,
        transition: "all 0.15s",
      }}
    >
      <Icon size={iconSize} />
    </button>
  );
}

export interface TitleBarProps {
  registerState: string;
  extensionNumber?: string | null;
}

// Frameless top bar. The bar element itself is the drag region; the left group lets presses
// through to it, and the buttons sit outside the marker so clicks on them never drag.
export function TitleBar({ registerState, extensionNumber }: TitleBarProps) {
  const { theme } = useAppTheme();
  const hide = () => void hideMainWindow();
  return (
    <div
      data-quorvane-drag-region=""
      style={{
        height: 36,
        background: theme.bg.titlebar,
        borderBottom: `1px solid ${theme.border.default}`,
        display: "flex",
        alignItems: "center",
        justifyContent: "space-between",
        padding: "0 10px",
        flexShrink: 0,
      }}
    >
      <div
        data-testid="titlebar-identity"
        style={{ display: "flex", alignItems: "center", gap: 8, pointerEvents: "none", minWidth: 0, flexShrink: 1 }}
      >
        <AppLogo size={22} />
        <span
          style={{
            fontSize: 12,
            fontWeight: 500,
            color: theme.text.secondary,
            letterSpacing: "0.01em",
            whiteSpace: "nowrap",
          }}
        >
          Quorvane{" "}
          <span style={{ fontSize: 10, color: theme.text.muted, fontFamily: "var(--font-mono)", fontWeight: 400 }}>
            {versionLabel()}
          </span>
        </span>
        {extensionNumber ? (
          <>
            <span style={{ fontSize: 14, color: theme.border.default }}>·</span>
            <span
              data-testid="titlebar-state-dot"
              style={{
                width: 7,
                height: 7,
                borderRadius: "50%",
                flexShrink: 0,
                background: titleBarStateColor(registerState),
              }}
            />
            <span style={{ fontSize: 11, color: theme.text.muted, fontFamily: "var(--font-mono)" }}>
              {extensionNumber}
            </span>
          </>
        ) : null}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 2, flexShrink: 0 }}>
        <WindowButton
          icon={Minus}
          iconSize={10}
          label="minimize"
          hoverBackground={theme.border.default}
          hoverColor={theme.text.secondary}
          onClick={() => void windowControls.minimize().catch(() => undefined)}
        />
        <WindowButton
          icon={Square}
          iconSize={9}
          label="hide"
          hoverBackground={theme.border.default}
          hoverColor={theme.text.secondary}
          onClick={hide}
        />
        <WindowButton icon={X} iconSize={10} label="close" hoverBackground="#C62828" hoverColor="#ffcdd2" onClick={hide} />
      </div>
    </div>
  );
}

export default TitleBar;
