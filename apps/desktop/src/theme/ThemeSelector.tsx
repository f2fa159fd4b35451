import { Palette } from "lucide-react";
import type { CSSProperties } from "react";
import { useAppTheme } from "./AppThemeProvider";
import { themeOptions } from "./theme";

const groupBase: CSSProperties = { display: "flex", alignItems: "center", gap: "6px", zIndex: 2 };
const groupCorner: CSSProperties = { ...groupBase, position: "absolute", top: "12px", right: "12px" };
const groupInline: CSSProperties = { ...groupBase, position: "relative" };

const track: CSSProperties = {
  display: "flex",
  padding: "2px",
  borderRadius: "8px",
  background: "var(--theme-selector-track-bg)",
  border: "1px solid var(--theme-selector-track-border)",
};

const optionBase: CSSProperties = {
  border: "none",
  borderRadius: "6px",
  padding: "4px 8px",
  fontSize: "10px",
  cursor: "pointer",
  transition: "background .15s, color .15s",
};

export function ThemeSelector({ compact = false }: { compact?: boolean }) {
  const { themeId, setThemeId } = useAppTheme();
  return (
    <div role="group" aria-label="Tema visual" style={compact ? groupInline : groupCorner}>
      <Palette size={13} aria-hidden="true" style={{ color: "var(--theme-selector-icon)", flexShrink: 0 }} />
      <div style={track}>
        {themeOptions.map((option) => {
          const active = option.id === themeId;
          return (
            <button
              key={option.id}
              type="button"
              aria-pressed={active}
              onClick={() => setThemeId(option.id)}
              style={{
                ...optionBase,
                fontWeight: active ? 600 : 400,
                background: active ? "var(--theme-selector-option-active-bg)" : "transparent",
                color: active ? "var(--theme-selector-option-active-fg)" : "var(--theme-selector-option-inactive-fg)",
              }}
            >
              {option.label}
            </button>
          );
        })}
      </div>
    </div>
  );
}

export default ThemeSelector;
