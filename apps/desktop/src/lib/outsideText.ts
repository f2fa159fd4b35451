// Outside text on its way to a log line or an error text: no URL keeps its query or fragment
// (a one-time token travels there), and no control character survives to forge a line.

const CLOSERS = ")]}>\"'.,;:";

function isSpace(c: number): boolean {
  return c === 0x20 || (c >= 0x09 && c <= 0x0d) || c === 0xa0 || c === 0x2028 || c === 0x2029;
}

// One whitespace-free run: an address (with a scheme, or a path from "/") loses what follows
// its "?" or "#", up to the punctuation that closes the run.
function redactRun(run: string): string {
  let cut = -1;
  for (let i = 0; i < run.length; i++) {
    const c = run[i];
    if (c === "?" || c === "#") {
      cut = i;
      break;
    }
  }
  if (cut <= 0) return run;
  const head = run.slice(0, cut);
  let lead = 0;
  while (lead < head.length && "([{<\"'=:".includes(head[lead])) lead++;
  if (!head.includes("://") && head[lead] !== "/") return run;
  let end = run.length;
  while (end > cut + 1 && CLOSERS.includes(run[end - 1])) end--;
  return head + run.slice(end);
}

// Linear in the text's length: a scan over whitespace-separated runs, no pattern matching.
export function withoutUrlQueries(text: string): string {
  if (!text.includes("?") && !text.includes("#")) return text;
  let out = "";
  let i = 0;
  const n = text.length;
  while (i < n) {
    let j = i;
    while (j < n && !isSpace(text.charCodeAt(j))) j++;
    if (j > i) out += redactRun(text.slice(i, j));
    let k = j;
    while (k < n && isSpace(text.charCodeAt(k))) k++;
    out += text.slice(j, k);
    i = k;
  }
  return out;
}

const NAMED: Record<number, string> = { 0x09: "\\t", 0x0a: "\\n", 0x0d: "\\r" };

function isControl(c: number): boolean {
  return c < 0x20 || c === 0x7f || (c >= 0x80 && c <= 0x9f) || c === 0x2028 || c === 0x2029;
}

// Control characters (C0, DEL, C1 and the two Unicode line separators) written as escapes.
export function escapeControls(text: string): string {
  let out = "";
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (!isControl(c)) continue;
    out += text.slice(from, i) + (NAMED[c] ?? `\\u${c.toString(16).padStart(4, "0")}`);
    from = i + 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

// What a diagnostic entry keeps of a text.
export function loggableText(text: string): string {
  return escapeControls(withoutUrlQueries(text));
}
