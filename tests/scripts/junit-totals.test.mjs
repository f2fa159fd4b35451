// The totals of the test run come from JUnit reports; these cases pin what
// counts as passed, failed and unreadable.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { countJunit } from "../../scripts/junit-totals.mjs";

const script = resolve(dirname(fileURLToPath(import.meta.url)), "../../scripts/junit-totals.mjs");

const counted = [
  [
    "ctest report",
    `<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux" tests="3" failures="1" disabled="0" skipped="1" hostname="" time="0" timestamp="">
  <testcase name="A.ok" classname="A.ok" time="0.1" status="run"><system-out>x &lt; y</system-out></testcase>
  <testcase name="A.bad" classname="A.bad" time="0.1" status="fail"><failure message="Failed"/><system-out>expected "a>b"</system-out></testcase>
  <testcase name="A.off" classname="A.off" time="0" status="notrun"><skipped message="Disabled"/></testcase>
</testsuite>`,
    { passed: 1, failed: 1, skipped: 1 },
  ],
  [
    "vitest report with self-closing cases",
    `<?xml version="1.0" encoding="UTF-8" ?>
<testsuites name="vitest tests" tests="3" failures="0" errors="1" time="1">
  <testsuite name="src/a.test.ts" tests="3"><testcase classname="a" name="one" time="0.01"/>
    <testcase classname="a" name="two" time="0.01"><error message="boom" type="Error"><![CDATA[Error: </testcase> in text]]></error></testcase>
    <testcase classname="a" name="three" time="0"><skipped/></testcase>
  </testsuite>
</testsuites>`,
    { passed: 1, failed: 1, skipped: 1 },
  ],
  [
    "node:test report with nested suites and a comment",
    `<?xml version="1.0" encoding="utf-8"?>
<testsuites>
  <!-- <testcase name="not a test"/> -->
  <testsuite name="file" tests="2" failures="1" skipped="0">
    <testsuite name="group"><testcase name="passes" time="0.1" classname="test"/>
      <testcase name="with a 'quote' > and more" time="0.2" classname="test"><failure type="testCodeFailure" message="x">stack</failure></testcase>
    </testsuite>
  </testsuite>
</testsuites>`,
    { passed: 1, failed: 1, skipped: 0 },
  ],
];

for (const [name, xml, expected] of counted) {
  test(`counts a ${name}`, () => assert.deepEqual(countJunit(xml), expected));
}

const unreadable = [
  ["an empty file", ""],
  ["plain text", "Tests  12 passed (12)"],
  ["a report cut short", `<testsuites><testsuite><testcase name="a"/>`],
  ["a report that lists no test", `<testsuites><testsuite name="x"></testsuite></testsuites>`],
  ["another root element", `<results><testcase name="a"/></results>`],
  ["unbalanced tags", `<testsuites><testcase name="a"></testsuite></testsuites>`],
];

for (const [name, xml] of unreadable) {
  test(`refuses ${name}`, () => assert.throws(() => countJunit(xml)));
}

test("the command prints the counts, and fails on a missing or bad report", () => {
  const dir = mkdtempSync(join(tmpdir(), "junit-totals-"));
  const good = join(dir, "good.xml");
  writeFileSync(good, counted[0][1]);
  assert.equal(execFileSync(process.execPath, [script, good], { encoding: "utf8" }), "1 1 1\n");
  const bad = join(dir, "bad.xml");
  writeFileSync(bad, "<testsuites>");
  for (const file of [bad, join(dir, "missing.xml")]) {
    const r = spawnSync(process.execPath, [script, file], { encoding: "utf8" });
    assert.equal(r.status, 2);
    assert.equal(r.stdout, "");
    assert.match(r.stderr, /unreadable test report/);
  }
});
