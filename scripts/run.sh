#!/usr/bin/env bash
# Builds Quorvane and runs it against the local stand-in PBX (HTTPS API,
# realtime channels, Kamailio). The stand-in's host names and test CA are
# only visible inside a private namespace made for this run (root needed).
#   QUORVANE_DISPLAY=:NN  the virtual display's number when there is no desktop (default :55)
#   QUORVANE_RUN_DIR=DIR  where the run keeps its keyring, the stand-in's data and logs
#                         (default tests/.run/demo; delete it to start afresh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [ "$(id -u)" != 0 ]; then
  exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,QUORVANE_DISPLAY,QUORVANE_RUN_DIR "$0" "$@"
fi

"$root/scripts/install-deps.sh"
# Only the program and its pages: the tests and benchmarks are test.sh's.
"$root/scripts/build.sh" quorvane
(cd tests/pbx && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; })

run_dir="${QUORVANE_RUN_DIR:-$root/tests/.run/demo}"
mkdir -p "$run_dir"
run_dir="$(cd "$run_dir" && pwd)"
# The demo's stand-in has a run folder of its own: the tests reset theirs, this one keeps the
# enrolled devices across runs.
export PBX_RUN_DIR="$run_dir/pbx"
program="$root/build/quorvane"
# Marks this run's program processes, a restarted one (an update's "Reiniciar") included.
export QUORVANE_DEMO_RUN="$$.$(date +%s%N)"

trap 'tests/pbx/stop.sh >/dev/null 2>&1 || true; [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display="${QUORVANE_DISPLAY:-:55}"
  case "$display" in :[0-9]*) ;; *) echo "QUORVANE_DISPLAY must look like :55, not \"$display\"" >&2; exit 2;; esac
  # Another X server may answer on that number already; then this one cannot start.
  taken=
  xdpyinfo -display "$display" >/dev/null 2>&1 && taken=1
  # Xvfb's own messages go to a file; they are shown when it cannot start.
  Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$run_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  ready=
  for _ in $(seq 100); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "The virtual display $display could not start (another X server on it? choose one with QUORVANE_DISPLAY=:NN):" >&2
      cat "$run_dir/xvfb.log" >&2
      exit 1
    fi
    if [ -z "$taken" ] && xdpyinfo -display "$display" >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.1
  done
  if [ -z "$ready" ]; then
    echo "The virtual display $display did not come up in 10 s (choose another with QUORVANE_DISPLAY=:NN):" >&2
    cat "$run_dir/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY="$display"
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
  echo "No desktop found: Quorvane runs in the virtual display $DISPLAY (its messages: $run_dir/xvfb.log)."
  echo "  To see and use it: x11vnc -display $DISPLAY -localhost -nopw -forever  (Debian package x11vnc),"
  echo "  then a VNC viewer on localhost:5900 (from another computer: ssh -L 5900:localhost:5900 this-machine)."
  echo "  A screenshot: import -display $DISPLAY -window root quorvane.png"
fi

# The web engine opens the microphone through PulseAudio or ALSA. Without any capture device
# (a server, a virtual machine) a synthetic microphone stands in, or registration fails.
has_capture() {
  compgen -G '/dev/snd/pcmC*D*c' >/dev/null && return 0
  command -v pactl >/dev/null && pactl list short sources 2>/dev/null | grep -qv '\.monitor' && return 0
  return 1
}
if ! has_capture; then
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --use-fake-device-for-media-stream"
  echo "No sound capture device found: a synthetic microphone stands in."
fi

tests/pbx/start.sh

# As root the web engine's sandbox cannot start; it is only ever off for root.
export QTWEBENGINE_DISABLE_SANDBOX=1
# The program may start itself again (an update's "Reiniciar"): the run, its keyring and the
# stand-in last until the last process of it ends.
waiter="$root/scripts/wait-program.sh"
mark="QUORVANE_DEMO_RUN=$QUORVANE_DEMO_RUN"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # The device token and a saved password live in the desktop keyring. A session bus made for
  # this run has none, so an unlocked one starts in it (files under the run folder).
  mkdir -p "$run_dir/keyring"
  keyring='printf quorvane-demo | XDG_DATA_HOME="$0" gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    k=$!
    for _ in $(seq 50); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
      sleep 0.1
    done
    waiter="$1"; mark="$2"; shift 2
    "$@"; s=$?
    "$waiter" "$1" "$mark"
    kill "$k" 2>/dev/null; exit "$s"'
  tests/pbx/with-hosts.sh dbus-run-session -- bash -c "$keyring" "$run_dir/keyring" "$waiter" "$mark" "$program" "$@" || status=$?
else
  tests/pbx/with-hosts.sh "$program" "$@" || status=$?
fi
"$waiter" "$program" "$mark"
exit "${status:-0}"
