#!/usr/bin/env bash
# Builds everything and runs every test: native units (CTest), web units
# (Vitest) and the end-to-end suites (real binary under Xvfb, real Chromium,
# the stand-in PBX with Kamailio). Ends with one "N passed, N failed" line.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [ "$(id -u)" != 0 ]; then exec sudo --preserve-env=CI "$0" "$@"; fi
export QTWEBENGINE_DISABLE_SANDBOX=1  # the tests run as root on CI

"$root/scripts/install-deps.sh" || exit 1
"$root/scripts/build.sh" || exit 1
for dir in tests/e2e tests/pbx; do
  if [ -f "$dir/package-lock.json" ]; then (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) || exit 1; fi
done

passed=0
failed=0
logs="$root/tests/.run/logs"
mkdir -p "$logs"

# Adds a phase's JUnit report to the totals. The report decides, not the
# reporter's wording on screen; a missing or unreadable report, or a non-zero
# exit with no failure in it, counts as a failure.
tally() { # NAME EXIT_CODE REPORT
  local name="$1" code="$2" report="$3" counts p f s
  if counts=$(node "$root/scripts/junit-totals.mjs" "$report"); then
    read -r p f s <<<"$counts"
    if [ "$code" -ne 0 ] && [ "$f" -eq 0 ]; then
      echo "$name: exited with code $code but its report lists no failure"; f=1
    fi
  else
    p=0; f=1
  fi
  echo "$name: $p passed, $f failed, $s skipped"
  passed=$((passed + p)); failed=$((failed + f))
}

echo "== type check (tsc, strict, no unused locals)"
# The product, its unit tests and the test pages built from its sources.
for project in apps/desktop/tsconfig.json tests/e2e/tsconfig.json; do
  if (cd apps/desktop && npx tsc --noEmit -p "$root/$project"); then
    passed=$((passed + 1))
  else
    echo "type check failed: $project"; failed=$((failed + 1))
  fi
done

echo "== web lint (eslint)"
# Who may import whom in the web half, and React's rules of hooks (apps/desktop/eslint.config.js).
if (cd apps/desktop && npx eslint --max-warnings 0 .); then
  passed=$((passed + 1))
else
  echo "lint failed: apps/desktop"; failed=$((failed + 1))
fi

echo "== native format (clang-format) and checks (clang-tidy)"
# Our own C++ only: the program, its native tests and the benchmarks. A format
# failure is mended by running clang-format -i on the files it names.
mapfile -t native_sources < <(find src tests/native bench -name node_modules -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
if clang-format --dry-run --Werror "${native_sources[@]}"; then
  passed=$((passed + 1))
else
  echo "format check failed"; failed=$((failed + 1))
fi
if run-clang-tidy -quiet -p build -j"$(nproc)" "$root/(src|tests/native|bench)/.*\.cpp\$" >"$logs/tidy.log" 2>&1; then
  passed=$((passed + 1))
else
  grep -E "(error|warning):" "$logs/tidy.log"; echo "tidy check failed (log: $logs/tidy.log)"; failed=$((failed + 1))
fi

echo "== native units (ctest)"
rm -f "$logs/ctest.xml"
(cd build && ctest --output-on-failure -j"$(nproc)" --output-junit "$logs/ctest.xml") 2>&1 | tee "$logs/ctest.log"
tally ctest "${PIPESTATUS[0]}" "$logs/ctest.xml"

echo "== web units (vitest)"
rm -f "$logs/vitest.xml"
(cd apps/desktop && npx vitest run --reporter=default --reporter=junit --outputFile.junit="$logs/vitest.xml") 2>&1 | tee "$logs/vitest.log"
tally vitest "${PIPESTATUS[0]}" "$logs/vitest.xml"

echo "== script units (node:test)"
rm -f "$logs/scripts.xml"
node --test --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=junit --test-reporter-destination="$logs/scripts.xml" tests/scripts/*.test.mjs 2>&1 | tee "$logs/scripts.log"
tally scripts "${PIPESTATUS[0]}" "$logs/scripts.xml"

echo "== end-to-end (real binary, Chromium, stand-in PBX)"
# One file at a time: the stand-in PBX owns port 443 while a file runs.
rm -f "$logs/e2e.xml"
e2e_cmd=(node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout
  --test-reporter=junit --test-reporter-destination="$logs/e2e.xml")
e2e_files=(tests/e2e/*.test.mjs)
[ -f tests/pbx/pbx.test.mjs ] && e2e_files+=(tests/pbx/pbx.test.mjs)
runner=(dbus-run-session --)
[ -x tests/pbx/with-hosts.sh ] && runner+=(tests/pbx/with-hosts.sh)
"${runner[@]}" "${e2e_cmd[@]}" "${e2e_files[@]}" 2>&1 | tee "$logs/e2e.log"
tally e2e "${PIPESTATUS[0]}" "$logs/e2e.xml"

echo
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
