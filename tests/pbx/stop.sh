#!/usr/bin/env bash
# Stops the stand-in PBX started by start.sh (by the pids it recorded).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
run="${PBX_RUN_DIR:-$repo/tests/.run/pbx}"

stop_pid() {
  local pid="$1"
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
}

for f in server kamailio; do
  if [ -s "$run/$f.pid" ]; then stop_pid "$(cat "$run/$f.pid")"; rm -f "$run/$f.pid"; fi
done
rm -f "$run/info.json"
echo "stand-in PBX stopped"
