#!/usr/bin/env node
// Counts a JUnit XML report (CTest, Vitest and node:test write one each).
//   node scripts/junit-totals.mjs REPORT.xml
// Prints "PASSED FAILED SKIPPED" on stdout. A missing, malformed or empty
// report is an error (exit 2): a run that left no readable account of itself
// must not pass.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

export function countJunit(xml) {
  const stack = [];
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  let sawRoot = false;
  let current = null; // outcome of the open <testcase>
  let i = 0;
  while (i < xml.length) {
    const lt = xml.indexOf("<", i);
    if (lt < 0) break;
    if (xml.startsWith("<!--", lt)) {
      const end = xml.indexOf("-->", lt + 4);
      if (end < 0) throw new Error("unterminated comment");
      i = end + 3;
      continue;
    }
    if (xml.startsWith("<![CDATA[", lt)) {
      const end = xml.indexOf("]]>", lt + 9);
      if (end < 0) throw new Error("unterminated CDATA section");
      i = end + 3;
      continue;
    }
    if (xml.startsWith("<?", lt) || xml.startsWith("<!", lt)) {
      const end = xml.indexOf(">", lt);
      if (end < 0) throw new Error("unterminated declaration");
      i = end + 1;
      continue;
    }
    // A tag: find its end outside quoted attribute values.
    let j = lt + 1;
    let quote = "";
    while (j < xml.length) {
      const c = xml[j];
      if (quote) {
        if (c === quote) quote = "";
      } else if (c === '"' || c === "'") {
        quote = c;
      } else if (c === ">") {
        break;
      }
      j++;
    }
    if (j >= xml.length) throw new Error("unterminated tag");
    const body = xml.slice(lt + 1, j);
    i = j + 1;
    const closing = body.startsWith("/");
    const selfClosing = body.endsWith("/");
    const name = /^\/?\s*([A-Za-z_][\w.:-]*)/.exec(body)?.[1];
    if (!name) throw new Error(`bad tag <${body.slice(0, 40)}>`);
    if (closing) {
      if (stack.pop() !== name) throw new Error(`unbalanced </${name}>`);
      if (name === "testcase") {
        if (current === "failed") failed++;
        else if (current === "skipped") skipped++;
        else passed++;
        current = null;
      }
      continue;
    }
    if (stack.length === 0) {
      if (name !== "testsuites" && name !== "testsuite") throw new Error(`unexpected root <${name}>`);
      sawRoot = true;
    }
    if (name === "testcase") {
      if (current !== null) throw new Error("nested <testcase>");
      if (selfClosing) {
        passed++;
        continue;
      }
      current = "passed";
    } else if (current !== null && stack[stack.length - 1] === "testcase") {
      if (name === "failure" || name === "error") current = "failed";
      else if (name === "skipped" && current !== "failed") current = "skipped";
    }
    if (!selfClosing) stack.push(name);
  }
  if (!sawRoot) throw new Error("no <testsuites> or <testsuite> element");
  if (stack.length) throw new Error(`unclosed <${stack[stack.length - 1]}>`);
  if (passed + failed + skipped === 0) throw new Error("the report lists no test");
  return { passed, failed, skipped };
}

if (import.meta.url === pathToFileURL(resolve(process.argv[1] ?? "")).href) {
  const file = process.argv[2];
  try {
    const { passed, failed, skipped } = countJunit(readFileSync(file, "utf8"));
    process.stdout.write(`${passed} ${failed} ${skipped}\n`);
  } catch (err) {
    process.stderr.write(`unreadable test report ${file}: ${err.message}\n`);
    process.exit(2);
  }
}
