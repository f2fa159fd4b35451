#!/usr/bin/env bash
# Waits until no process of PROGRAM (by its path) whose environment holds MARK ("NAME=value")
# is left: a program that starts itself again lives on in a new process.
#   usage: scripts/wait-program.sh PROGRAM MARK
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PROGRAM MARK" >&2; exit 2; }
program="$1" mark="$2"
running() {
  local d exe
  for d in /proc/[0-9]*; do
    exe="$(readlink "$d/exe" 2>/dev/null)" || continue
    # A program replaced by an update still reads as its path (with " (deleted)" for the old file).
    [ "${exe% (deleted)}" = "$program" ] || continue
    tr '\0' '\n' <"$d/environ" 2>/dev/null | grep -qxF -- "$mark" && return 0
  done
  return 1
}
while running; do sleep 0.5; done
