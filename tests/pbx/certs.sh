#!/usr/bin/env bash
# Makes (once per run folder) a test CA and a server certificate for the host names of config/hosts.env.
# Prints the CA path. The server certificate is remade when the name list changes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
run="${PBX_RUN_DIR:-$repo/tests/.run/pbx}"
ip="${PBX_IP:-127.0.0.1}"
dir="$run/certs"
mkdir -p "$dir"

# hosts.env as CMake reads it: KEY=value at the start of a line, the last one wins.
val() { sed -n "s/^$1=//p" "$repo/config/hosts.env" | tr -d '\r' | tail -n1; }
api="$(val API_HOST)"; web="$(val PBX_WEB_HOST)"; upd="$(val UPDATE_HOST)"; maker="$(val MAKER_DOMAIN)"
stun="$(val STUN_HOST)"; stun="${stun%%:*}"
sans="DNS:$api,DNS:$web,DNS:$upd,DNS:$maker,DNS:*.$maker,DNS:localhost,IP:$ip"
[ -n "$stun" ] && sans="$sans,DNS:$stun"

lock="$dir/.lock"
exec 9>"$lock"
flock 9

if [ ! -s "$dir/ca.pem" ] || [ ! -s "$dir/ca-key.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" \
    -subj "/O=Quorvane Tests/CN=Quorvane Test PBX CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  rm -f "$dir/server.pem"
fi

if [ ! -s "$dir/server.pem" ] || [ "$(cat "$dir/server.sans" 2>/dev/null)" != "$sans" ]; then
  openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$dir/server-key.pem" -out "$dir/server.csr" \
    -subj "/O=Quorvane Tests/CN=$api" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$sans" > "$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" -CAcreateserial \
    -days 365 -sha256 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
  printf '%s' "$sans" > "$dir/server.sans"
fi
echo "$dir/ca.pem"
