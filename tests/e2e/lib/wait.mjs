// The one poll of the end-to-end suites: `fn` is asked every `intervalMs` until it gives a
// truthy value, which is returned. A throw counts as "not yet". On time-out the error names
// `what`, the last answer or error seen, and what `explain()` adds.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A probe that never answers (a page stuck in a loop) must not hold the wait past its bound;
// one that answers a little late still counts.
const PROBE_GRACE_MS = 10000;

export function answeredBy(promise, at, what = "an answer") {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer for ${what}`)), Math.max(0, at - Date.now()));
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export async function until(fn, what, timeoutMs = 20000, explain = async () => "", intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await answeredBy(Promise.resolve().then(fn), deadline + PROBE_GRACE_MS, what);
      if (last) return last;
    } catch (err) {
      last = { error: err instanceof Error ? err.message : String(err) };
    }
    if (Date.now() > deadline) {
      const more = await answeredBy(Promise.resolve().then(explain), Date.now() + PROBE_GRACE_MS, "the explanation").catch(() => "");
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
