// The one poll of the end-to-end suites: `fn` is asked every `intervalMs` until it gives a
// truthy value, which is returned. A throw counts as "not yet". On time-out the error names
// `what`, the last answer or error seen, and what `explain()` adds.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(fn, what, timeoutMs = 20000, explain = async () => "", intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = { error: err instanceof Error ? err.message : String(err) };
    }
    if (Date.now() > deadline) {
      const more = await Promise.resolve()
        .then(explain)
        .catch(() => "");
      throw new Error(`timed out waiting for ${what} (last: ${describe(last)})${more ? `\n${more}` : ""}`);
    }
    await sleep(intervalMs);
  }
}

function describe(value) {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}
