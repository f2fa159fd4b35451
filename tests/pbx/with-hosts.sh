#!/usr/bin/env bash
# Runs CMD in a private mount namespace where the stand-in PBX host names resolve to its loopback
# address and its test CA is trusted (OpenSSL store, CA bundle, NSS database for Chromium/Qt WebEngine).
# Nothing outside the namespace changes, so the product needs no bypass of name checks or TLS checks.
#   usage: tests/pbx/with-hosts.sh CMD [ARGS...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 CMD [ARGS...]" >&2; exit 2; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
run="${PBX_RUN_DIR:-$repo/tests/.run/pbx}"
ip="${PBX_IP:-127.0.0.1}"
case "$ip" in 127.*) ;; *) echo "PBX_IP must be a loopback address" >&2; exit 2;; esac

ca="$("$here/certs.sh")"
# hosts.env as CMake reads it: KEY=value at the start of a line, the last one wins.
val() { sed -n "s/^$1=//p" "$repo/config/hosts.env" | tr -d '\r' | tail -n1; }
stun="$(val STUN_HOST)"; stun="${stun%%:*}"
names="$(val API_HOST) $(val PBX_WEB_HOST) $(val UPDATE_HOST) $(val MAKER_DOMAIN) $stun"

# One trust folder per CA and address; built once under a lock, then only read.
fp="$(openssl x509 -in "$ca" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | cut -c1-16)"
trust="$run/trust-$fp-$ip"
exec 8>"$run/.trust.lock"
flock 8
if [ ! -e "$trust/.done" ]; then
  rm -rf "$trust"; mkdir -p "$trust/nssdb"
  { cat /etc/hosts; printf '\n# stand-in PBX\n%s %s\n' "$ip" "$names"; } > "$trust/hosts"
  cp -a /etc/ssl/certs "$trust/ssl-certs"
  rm -f "$trust/ssl-certs/ca-certificates.crt"
  { cat /etc/ssl/certs/ca-certificates.crt 2>/dev/null || true; cat "$ca"; } > "$trust/ssl-certs/ca-certificates.crt"
  cp "$ca" "$trust/ssl-certs/quorvane-test-pbx-ca.pem"
  openssl rehash "$trust/ssl-certs" >/dev/null 2>&1
  certutil -N -d "sql:$trust/nssdb" --empty-password
  certutil -A -d "sql:$trust/nssdb" -n "Quorvane Test PBX CA" -t "C,," -i "$ca"
  touch "$trust/.done"
fi
flock -u 8

home="${HOME:-/root}"
mkdir -p "$home/.pki/nssdb"

exec unshare -m --propagation private env \
  PBX_TRUST="$trust" PBX_HOME="$home" PBX_CA_CERT="$ca" PBX_IP="$ip" \
  bash -c '
    set -e
    mount --bind "$PBX_TRUST/hosts" /etc/hosts
    mount --bind "$PBX_TRUST/ssl-certs" /etc/ssl/certs
    mount --bind "$PBX_TRUST/nssdb" "$PBX_HOME/.pki/nssdb"
    export SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt SSL_CERT_DIR=/etc/ssl/certs
    export NODE_EXTRA_CA_CERTS="$PBX_CA_CERT" PBX_WITH_HOSTS=1
    unset PBX_TRUST PBX_HOME
    exec "$@"' with-hosts "$@"
