#!/usr/bin/env bash
# Builds Quorvane and runs it against the local stand-in PBX (HTTPS API,
# realtime channels, Kamailio). The stand-in's host names and test CA are
# only visible inside a private namespace made for this run (root needed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [ "$(id -u)" != 0 ]; then exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR "$0" "$@"; fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
(cd tests/pbx && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; })

tests/pbx/start.sh
trap 'tests/pbx/stop.sh >/dev/null 2>&1 || true; [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop here: run in a virtual display (screenshots: import -display :55 -window root shot.png).
  Xvfb :55 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:55
  # A machine without a desktop usually has no sound card either: a synthetic microphone stands in.
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu --use-fake-device-for-media-stream"
  echo "No display found: Quorvane runs in the virtual display $DISPLAY."
fi

# As root the web engine's sandbox cannot start; it is only ever off for root.
export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # The device token and a saved password live in the desktop keyring. A session bus made for
  # this run has none, so an unlocked one starts in it (files under tests/.run/demo-keyring).
  mkdir -p "$root/tests/.run/demo-keyring"
  keyring='printf quorvane-demo | XDG_DATA_HOME="$0" gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    k=$!
    for _ in $(seq 50); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
      sleep 0.1
    done
    "$@"; s=$?; kill "$k" 2>/dev/null; exit "$s"'
  tests/pbx/with-hosts.sh dbus-run-session -- bash -c "$keyring" "$root/tests/.run/demo-keyring" "$root/build/quorvane" "$@"
else
  tests/pbx/with-hosts.sh "$root/build/quorvane" "$@"
fi
