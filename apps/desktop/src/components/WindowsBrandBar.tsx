import { versionLabel } from "../lib/version";
import { useAppTheme } from "../theme";
import { AppLogo } from "./AppLogo";

// Shown under the native Windows frame, which already owns the window buttons and dragging.
export function WindowsBrandBar() {
  const { theme } = useAppTheme();
  return (
    <div
      style={{
        minHeight: 44,
        background: theme.bg.titlebar,
        borderBottom: `1px solid ${theme.border.default}`,
        display: "flex",
        alignItems: "center",
        gap: 10,
        padding: "10px 12px",
        flexShrink: 0,
        overflow: "visible",
      }}
    >
      <AppLogo size={20} />
      <span style={{ fontSize: 12, fontWeight: 500, color: theme.text.secondary, whiteSpace: "nowrap" }}>
        Quorvane{" "}
        <span style={{ fontSize: 10, color: theme.text.muted, fontFamily: "var(--font-mono)", fontWeight: 400 }}>
          {versionLabel()}
        </span>
      </span>
    </div>
  );
}

export default WindowsBrandBar;
