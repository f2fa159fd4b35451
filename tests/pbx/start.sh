#!/usr/bin/env bash
# Starts the whole stand-in PBX in the background (HTTPS API + socket.io, control API, Kamailio)
# and waits until everything listens. Pids go to tests/.run/pbx/{server,kamailio}.pid.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
run="${PBX_RUN_DIR:-$repo/tests/.run/pbx}"
mkdir -p "$run"

if [ -s "$run/server.pid" ] && kill -0 "$(cat "$run/server.pid")" 2>/dev/null; then
  echo "stand-in PBX already running (pid $(cat "$run/server.pid"))"
else
  [ -d "$here/node_modules" ] || (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
  rm -f "$run/info.json"
  setsid node "$here/server.mjs" >"$run/server.log" 2>&1 </dev/null &
  echo $! >"$run/server.pid"
  pid=$!
  for _ in $(seq 1 200); do
    [ -s "$run/info.json" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "stand-in PBX failed to start:" >&2; tail -n 20 "$run/server.log" >&2; exit 1
    fi
    sleep 0.1
  done
  [ -s "$run/info.json" ] || { echo "stand-in PBX did not become ready; see $run/server.log" >&2; exit 1; }
fi

node -e '
const i = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const d = i.demo;
console.log(`API:              ${i.apiBase}   (socket.io origin ${i.socketOrigin})`);
console.log(`control API:      ${i.control}`);
console.log(`SIP WebSocket:    ${i.sip.wsUrl}   (REGISTER always 404: ${i.sip.refusingWsUrl}; realm ${i.sip.realm})`);
console.log(`caller page:      ${i.callerPage.join("  or  ")}`);
console.log(`CA certificate:   ${i.caPath}`);
console.log(`demo activation:  company "${d.tenantSlug}", code ${d.activationCode}  (contact-centre device: ${d.ccActivationCode})`);
console.log(`demo agent:       company "${d.tenantSlug}", agent ${d.agentCode}, password ${d.agentPassword}`);
console.log(`SIP users:        ${d.sipUsers.map((u) => u.user + "/" + u.password).join("  ")}`);
' "$run/info.json"
