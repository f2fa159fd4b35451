// How the client record shows its values: client fields, outcome colours and times.

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

function readsAsNumber(text: string): number | null {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isFinite(n) ? n : null;
}

function formatDate(text: string): string | null {
  // A calendar date alone is that day everywhere; reading it as UTC midnight and
  // showing local time would move it a day back west of Greenwich.
  const day = DATE_ONLY.exec(text.trim());
  if (day) {
    const at = Date.UTC(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
    if (Number.isNaN(at)) return null;
    const check = new Date(at);
    if (check.getUTCDate() !== Number(day[3]) || check.getUTCMonth() !== Number(day[2]) - 1) return null;
    return check.toLocaleDateString("pt-BR", { timeZone: "UTC" });
  }
  const at = Date.parse(text);
  if (Number.isNaN(at)) return null;
  return new Date(at).toLocaleDateString("pt-BR");
}

export function formatFieldValue(value: unknown, fieldType: unknown): string {
  if (value === null || value === undefined) return "—";
  const text = String(value);
  if (text.trim() === "") return "—";
  switch (fieldType) {
    case "currency": {
      const n = readsAsNumber(text);
      return n === null ? text : n.toLocaleString("pt-BR", { style: "currency", currency: "BRL" });
    }
    case "date":
      return formatDate(text) ?? text;
    case "boolean":
      return text === "true" || text === "1" ? "Sim" : "Não";
    case "number": {
      const n = readsAsNumber(text);
      return n === null ? text : n.toLocaleString("pt-BR", { maximumFractionDigits: 3 });
    }
    default:
      return text;
  }
}

const OUTCOME_COLORS: Record<string, string> = {
  success: "#43A047",
  callback: "#FFB300",
  reject: "#E53935",
};

export const MUTED_OUTCOME_COLOR = "var(--text-muted)";

export function hasOwnOutcomeColor(type: unknown): boolean {
  return typeof type === "string" && Object.prototype.hasOwnProperty.call(OUTCOME_COLORS, type);
}

export function outcomeColor(type: unknown): string {
  return hasOwnOutcomeColor(type) ? OUTCOME_COLORS[type as string] : MUTED_OUTCOME_COLOR;
}

export function formatMmSs(totalSeconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(totalSeconds) ? totalSeconds : 0));
  const minutes = Math.floor(whole / 60);
  const seconds = whole % 60;
  return `${String(minutes).padStart(2, "0")}:${String(seconds).padStart(2, "0")}`;
}

export function elapsedSeconds(bridgedAt: Date | number | null | undefined, end?: Date | number | null): number {
  if (bridgedAt === null || bridgedAt === undefined) return 0;
  const start = bridgedAt instanceof Date ? bridgedAt.getTime() : bridgedAt;
  if (!Number.isFinite(start)) return 0;
  const stop = end === null || end === undefined ? Date.now() : end instanceof Date ? end.getTime() : end;
  return Math.max(0, Math.floor((stop - start) / 1000));
}

// The session's bridgedAt as a moment, or none when it does not read as one.
export function parseBridgedAt(text: unknown): number | null {
  if (typeof text !== "string" || !text.trim()) return null;
  const at = Date.parse(text);
  return Number.isNaN(at) ? null : at;
}
