import logoUrl from "../assets/logo-ombrisel-safe.png";

const LOGO_WIDTH = 614;
const LOGO_HEIGHT = 421;

// Math.round rounds halves up for the positive values used here.
export function appLogoBox(size: number) {
  const pad = Math.max(2, Math.round(size * 0.06));
  const imageHeight = Math.max(1, size - 2 * pad);
  const imageWidth = Math.round((imageHeight * LOGO_WIDTH) / LOGO_HEIGHT);
  return { pad, imageWidth, imageHeight, boxWidth: imageWidth + 2 * pad, boxHeight: size };
}

export function AppLogo({ size = 56 }: { size?: number }) {
  const { imageWidth, imageHeight, boxWidth, boxHeight } = appLogoBox(size);
  return (
    <div
      style={{
        width: boxWidth,
        minWidth: boxWidth,
        maxWidth: boxWidth,
        height: boxHeight,
        minHeight: boxHeight,
        maxHeight: boxHeight,
        flexShrink: 0,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        overflow: "visible",
        lineHeight: 0,
      }}
    >
      <img
        src={logoUrl}
        alt="Ombrisel"
        width={imageWidth}
        height={imageHeight}
        draggable={false}
        style={{ width: imageWidth, height: imageHeight, objectFit: "contain", objectPosition: "center", display: "block" }}
      />
    </div>
  );
}

export default AppLogo;
