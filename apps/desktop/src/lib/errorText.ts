// The text of a failure, wherever one is shown or logged. The shell's bridge rejects with bare
// texts, so a text counts as the failure's own words.
export function errorText(err: unknown, fallback?: string): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  return fallback ?? String(err);
}
