#!/usr/bin/env bash
# Builds the web UI and the native executable into build/.
#   scripts/build.sh            everything: the program, the tests, the benchmarks
#   scripts/build.sh TARGET...  only those CMake targets (run.sh builds "quorvane")
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/apps/desktop"
[ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund

# The pages are built again only when what they are built from changed, and only the files whose
# content changed are replaced in dist/: the program embeds dist/ and is relinked whenever a file
# there is newer, so a start with nothing changed builds nothing.
next=node_modules/.cache/quorvane-pages
stamp=node_modules/.cache/quorvane-pages.stamp
inputs="$(
  {
    find . -path ./node_modules -prune -o -path ./dist -prune -o -type f -print0 | sort -z | xargs -0 sha256sum
    sha256sum node_modules/.package-lock.json "$root/CMakeLists.txt" "$root/config/hosts.env" "$root/scripts/"*.mjs
    env | grep '^VITE_' | sort || true
  } | sha256sum | cut -d' ' -f1
)"
pages_hash() { if [ -d dist ]; then (cd dist && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) | sha256sum | cut -d' ' -f1; fi; }
if [ "$(cat "$stamp" 2>/dev/null)" != "$inputs $(pages_hash)" ]; then
  npx vite build --logLevel warn --outDir "$next" --emptyOutDir
  mkdir -p dist
  removed=
  while IFS= read -r -d '' f; do
    cmp -s "$next/$f" "dist/$f" || { mkdir -p "$(dirname "dist/$f")"; cp "$next/$f" "dist/$f"; }
  done < <(cd "$next" && find . -type f -print0)
  while IFS= read -r -d '' f; do
    [ -e "$next/$f" ] || { rm -f "dist/$f"; removed=1; }
  done < <(cd dist && find . -type f -print0)
  find dist -mindepth 1 -type d -empty -delete
  # A page removed leaves no newer file behind: the embedded copy is made again.
  [ -z "$removed" ] || rm -f "$root/build/generated/embedded_assets.cpp"
  echo "$inputs $(pages_hash)" > "$stamp"
fi
cd "$root"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "$@"
else
  cmake --build build -j"$(nproc)"
fi
