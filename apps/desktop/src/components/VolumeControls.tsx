import { Mic, Volume2 } from "lucide-react";

export function volumePercent(value: number): number {
  return Math.round(value * 100);
}

export interface VolumeSliderProps {
  value: number;
  onChange: (value: number) => void;
}

export function VolumeSlider({ value, onChange }: VolumeSliderProps) {
  const percent = volumePercent(value);
  return (
    <div style={{ position: "relative", flex: 1, minWidth: 0, height: 16, display: "flex", alignItems: "center" }}>
      <div style={{ width: "100%", height: 3, borderRadius: 999, background: "rgba(255,255,255,0.08)", overflow: "hidden" }}>
        <div data-testid="volume-fill" style={{ width: `${percent}%`, height: "100%", background: "#1976D2" }} />
      </div>
      <input
        type="range"
        min={0}
        max={100}
        step={1}
        aria-label="Volume"
        value={percent}
        onChange={(e) => onChange(Number(e.target.value) / 100)}
        style={{ position: "absolute", inset: 0, width: "100%", height: "100%", margin: 0, opacity: 0, cursor: "pointer" }}
      />
    </div>
  );
}

const percentStyle = {
  fontSize: 10,
  fontFamily: "var(--font-mono)",
  width: 28,
  textAlign: "right" as const,
  flexShrink: 0,
  color: "var(--text-muted)",
};

export interface VolumeControlsProps {
  outputVolume: number;
  inputVolume: number;
  onOutputChange: (value: number) => void;
  onInputChange: (value: number) => void;
}

export function VolumeControls({ outputVolume, inputVolume, onOutputChange, onInputChange }: VolumeControlsProps) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 6, color: "var(--text-muted)" }}>
      <Volume2 size={13} style={{ flexShrink: 0 }} />
      <VolumeSlider value={outputVolume} onChange={onOutputChange} />
      <span data-testid="volume-output" style={percentStyle}>
        {volumePercent(outputVolume)}%
      </span>
      <Mic size={13} style={{ flexShrink: 0, marginLeft: 6 }} />
      <VolumeSlider value={inputVolume} onChange={onInputChange} />
      <span data-testid="volume-input" style={percentStyle}>
        {volumePercent(inputVolume)}%
      </span>
    </div>
  );
}

export default VolumeControls;
