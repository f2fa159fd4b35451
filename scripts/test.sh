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

echo "== type check (tsc, strict)"
# The product, its unit tests and the test pages built from its sources.
for project in apps/desktop/tsconfig.json tests/e2e/tsconfig.json; do
  if (cd apps/desktop && npx tsc --noEmit -p "$root/$project"); then
    passed=$((passed + 1))
  else
    echo "type check failed: $project"; failed=$((failed + 1))
  fi
done

echo "== native units (ctest)"
(cd build && ctest --output-on-failure -j"$(nproc)") 2>&1 | tee "$logs/ctest.log"
total=$(sed -nE 's/.* tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/p' "$logs/ctest.log" | tail -1)
bad=$(sed -nE 's/.* tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/p' "$logs/ctest.log" | tail -1)
passed=$((passed + ${total:-0} - ${bad:-0})); failed=$((failed + ${bad:-1}))

echo "== web units (vitest)"
(cd apps/desktop && npx vitest run --reporter=default) 2>&1 | tee "$logs/vitest.log"
vp=$(sed -nE 's/\x1b\[[0-9;]*m//g; s/^ +Tests +([0-9]+) passed.*/\1/p' "$logs/vitest.log" | tail -1)
vf=$(sed -nE 's/\x1b\[[0-9;]*m//g; s/^ +Tests +([0-9]+) failed.*/\1/p' "$logs/vitest.log" | tail -1)
[ -n "$vp$vf" ] || vf=1
passed=$((passed + ${vp:-0})); failed=$((failed + ${vf:-0}))

echo "== end-to-end (real binary, Chromium, stand-in PBX)"
# One file at a time: the stand-in PBX owns port 443 while a file runs.
e2e_cmd=(node --test --test-concurrency=1 --test-reporter=spec)
e2e_files=(tests/e2e/*.test.mjs)
[ -f tests/pbx/pbx.test.mjs ] && e2e_files+=(tests/pbx/pbx.test.mjs)
runner=(dbus-run-session --)
[ -x tests/pbx/with-hosts.sh ] && runner+=(tests/pbx/with-hosts.sh)
"${runner[@]}" "${e2e_cmd[@]}" "${e2e_files[@]}" 2>&1 | tee "$logs/e2e.log"
ep=$(sed -nE 's/^ℹ pass ([0-9]+)$/\1/p' "$logs/e2e.log" | tail -1)
ef=$(sed -nE 's/^ℹ fail ([0-9]+)$/\1/p' "$logs/e2e.log" | tail -1)
[ -n "$ep$ef" ] || ef=1
passed=$((passed + ${ep:-0})); failed=$((failed + ${ef:-0}))

echo
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
