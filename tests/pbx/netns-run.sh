#!/usr/bin/env bash
# Runs CMD in a private network namespace: its own loopback (so the stand-in PBX's fixed ports,
# the local endpoint's and Kamailio's cannot collide with another run on this machine) and one
# interface with a private address and a default route, as a real computer has, so WebRTC
# gathers a host candidate. Nothing outside the namespace changes. Needs root.
#   usage: tests/pbx/netns-run.sh CMD [ARGS...]
#   e.g.   tests/pbx/netns-run.sh dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/phone.test.mjs
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 CMD [ARGS...]" >&2; exit 2; }
exec unshare -n bash -c '
  set -e
  ip link set lo up
  ip link add qv0 type veth peer name qv1
  ip addr add 10.213.0.1/24 dev qv0
  ip link set qv0 up
  ip link set qv1 up
  ip route add default dev qv0
  exec "$@"' netns-run "$@"
