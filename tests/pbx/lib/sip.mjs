// Kamailio as the stand-in's SIP server: registrar and proxy for SIP over WebSocket on loopback.
// One process, two WebSocket ports: the main one, and one that answers every REGISTER with 404
// (a failing primary for fallback tests). `setRefuseRegister(true)` makes the main one refuse too.
import { spawn, execFile } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, existsSync, openSync, closeSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import { promisify } from 'node:util';

const execFileP = promisify(execFile);
const MODULES = '/usr/lib/x86_64-linux-gnu/kamailio/modules/';

export function kamailioConfig({ ip, port, refusingPort, realm, dbDir, ctlSocket }) {
  return `#!KAMAILIO
debug=2
log_stderror=yes
memdbg=5
memlog=5
children=2
tcp_children=4
auto_aliases=no
listen=tcp:${ip}:${port}
listen=tcp:${ip}:${refusingPort}
tcp_accept_no_cl=yes
tcp_connection_lifetime=3605
tcp_rd_buf_size=16384
dns=no
rev_dns=no
use_dns_cache=no

mpath="${MODULES}"
loadmodule "kex.so"
loadmodule "corex.so"
loadmodule "tm.so"
loadmodule "tmx.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "sanity.so"
loadmodule "ctl.so"
loadmodule "db_text.so"
loadmodule "auth.so"
loadmodule "auth_db.so"
loadmodule "xhttp.so"
loadmodule "websocket.so"
loadmodule "nathelper.so"

modparam("ctl", "binrpc", "unix:${ctlSocket}")
modparam("pv", "shvset", "refuse=i:0")
modparam("usrloc", "db_mode", 0)
modparam("registrar", "gruu_enabled", 0)
modparam("registrar", "max_expires", 3600)
modparam("nathelper|registrar", "received_avp", "$avp(RECEIVED)")
modparam("nathelper", "natping_interval", 0)
modparam("auth_db", "db_url", "text://${dbDir}")
modparam("auth_db", "calculate_ha1", yes)
modparam("auth_db", "password_column", "password")
modparam("auth_db", "load_credentials", "")
modparam("auth_db", "use_domain", 0)
modparam("websocket", "keepalive_mechanism", 0)

request_route {
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (!sanity_check("17895", "7")) { exit; }

  # WebSocket clients sit behind their connection: route back through it.
  if (nat_uac_test(64)) {
    force_rport();
    if (is_method("REGISTER")) {
      fix_nated_register();
    } else if (!add_contact_alias()) {
      sl_send_reply("400", "Bad Request");
      exit;
    }
  }

  if (is_method("CANCEL")) {
    if (t_check_trans()) { route(RELAY); }
    exit;
  }
  if (!is_method("ACK")) {
    if (t_precheck_trans()) { t_check_trans(); exit; }
    t_check_trans();
  }

  route(WITHINDLG);

  remove_hf("Route");
  if (is_method("INVITE|SUBSCRIBE|REFER")) { record_route(); }

  if (is_method("REGISTER")) { route(REGISTRAR); exit; }

  if (is_method("INVITE|REFER|MESSAGE|SUBSCRIBE")) {
    if (!proxy_authorize("$fd", "subscriber")) {
      proxy_challenge("$fd", "0");
      exit;
    }
    consume_credentials();
  }

  if ($rU == $null) { sl_send_reply("484", "Address Incomplete"); exit; }
  route(LOCATION);
}

route[REGISTRAR] {
  if ($Rp == ${refusingPort} || $shv(refuse) == 1) {
    sl_send_reply("404", "Not Found");
    exit;
  }
  if (!www_authorize("$td", "subscriber")) {
    if ($rc == -3) { sl_send_reply("404", "Not Found"); exit; }
    www_challenge("$td", "0");
    exit;
  }
  consume_credentials();
  if (!save("location")) { sl_reply_error(); }
}

route[LOCATION] {
  $var(rc) = lookup("location");
  if ($var(rc) < 0) {
    t_newtran();
    switch ($var(rc)) {
      case -1:
      case -3:
        t_reply("404", "Not Found");
        exit;
      case -2:
        t_reply("405", "Method Not Allowed");
        exit;
    }
  }
  route(RELAY);
}

route[WITHINDLG] {
  if (!has_totag()) return;
  if (loose_route()) {
    if (!handle_ruri_alias()) { sl_send_reply("400", "Bad Request"); exit; }
    route(RELAY);
    exit;
  }
  if (is_method("ACK")) {
    if (t_check_trans()) { route(RELAY); }
    exit;
  }
  sl_send_reply("404", "Not here");
  exit;
}

route[RELAY] {
  t_on_reply("REPLY");
  if (!t_relay()) { sl_reply_error(); }
  exit;
}

onreply_route[REPLY] {
  if (nat_uac_test(64)) { add_contact_alias(); }
}

event_route[xhttp:request] {
  set_reply_close();
  set_reply_no_connect();
  if ($hdr(Upgrade) =~ "websocket" && $hdr(Connection) =~ "Upgrade" && $rm =~ "GET") {
    if (ws_handle_handshake()) { exit; }
  }
  xhttp_reply("404", "Not Found", "", "");
}
`;
}

// db_text reloads a table whose mtime moved on; whole seconds, so each write gets a later one.
let lastMtime = 0;

// db_text subscriber table from the fixture's extensions.
export function writeSubscribers(dbDir, extensions, realm) {
  mkdirSync(dbDir, { recursive: true });
  writeFileSync(join(dbDir, 'version'), 'table_name(string) table_version(int)\nsubscriber:7\n');
  const esc = (s) => String(s).replace(/[\\:\n]/g, (c) => (c === '\n' ? '' : '\\' + c));
  const rows = extensions
    .filter((e) => e && e.number && e.password)
    .map((e, i) => `${i + 1}:${esc(e.number)}:${esc(realm)}:${esc(e.password)}:::`);
  const body = 'id(int,auto) username(string) domain(string) password(string) ha1(string,null) ha1b(string,null)\n' + rows.join('\n') + (rows.length ? '\n' : '');
  const file = join(dbDir, 'subscriber');
  if (existsSync(file) && readFileSync(file, 'utf8') === body) return false;
  writeFileSync(file, body);
  lastMtime = Math.max(Math.floor(Date.now() / 1000), lastMtime + 1);
  utimesSync(file, lastMtime, lastMtime);
  return true;
}

export function waitPort(host, port, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    const tryOnce = () => {
      const s = net.connect({ host, port });
      s.once('connect', () => { s.destroy(); resolve(); });
      s.once('error', () => {
        s.destroy();
        if (Date.now() > end) reject(new Error(`nothing listens on ${host}:${port}`));
        else setTimeout(tryOnce, 50);
      });
    };
    tryOnce();
  });
}

export class Kamailio {
  constructor({ runDir, ip, port, refusingPort, realm }) {
    Object.assign(this, { ip, port, refusingPort, realm });
    this.dir = join(runDir, 'kamailio');
    this.dbDir = join(this.dir, 'db');
    this.ctlSocket = join(this.dir, 'kamailio_ctl');
    this.cfgFile = join(this.dir, 'kamailio.cfg');
    this.logFile = join(this.dir, 'kamailio.log');
    this.proc = null;
  }

  async start(extensions) {
    mkdirSync(this.dbDir, { recursive: true });
    writeSubscribers(this.dbDir, extensions, this.realm);
    writeFileSync(this.cfgFile, kamailioConfig(this));
    const log = openSync(this.logFile, 'a');
    this.proc = spawn('kamailio', ['-DD', '-E', '-f', this.cfgFile, '-Y', this.dir, '-P', join(this.dir, 'kamailio.pid'),
      '-w', this.dir, '-m', '64', '-M', '8'], { stdio: ['ignore', log, log] });
    closeSync(log);
    const exited = new Promise((_, reject) => this.proc.once('exit', (c) => reject(new Error(`kamailio exited (${c}); see ${this.logFile}`))));
    await Promise.race([Promise.all([waitPort(this.ip, this.port), waitPort(this.ip, this.refusingPort)]), exited]);
    exited.catch(() => {});
    return this.proc.pid;
  }

  // Users change: rewrite the table, which db_text reloads; a new realm needs a restart.
  async syncUsers(extensions, realm = this.realm) {
    if (realm === this.realm) return writeSubscribers(this.dbDir, extensions, realm) && false;
    this.realm = realm;
    await this.stop();
    await this.start(extensions);
    return true;
  }

  async rpc(...args) {
    const { stdout } = await execFileP('kamcmd', ['-s', `unix:${this.ctlSocket}`, ...args]);
    return stdout;
  }

  async setRefuseRegister(on) { await this.rpc('pv.shvSet', 'refuse', 'int', on ? '1' : '0'); }

  // Registered AORs with their contacts.
  async locations() {
    const out = await this.rpc('ul.dump');
    const result = {};
    let aor = null;
    for (const line of out.split('\n')) {
      let m = /AoR:\s*(\S+)/.exec(line);
      if (m) { aor = m[1]; result[aor] = []; continue; }
      m = /Address:\s*(\S+)/.exec(line);
      if (m && aor) result[aor].push(m[1]);
    }
    return result;
  }

  async stop() {
    const p = this.proc;
    if (!p || p.exitCode !== null) { this.proc = null; return; }
    const done = new Promise((r) => p.once('exit', r));
    p.kill('SIGTERM');
    const t = setTimeout(() => p.kill('SIGKILL'), 3000);
    await done;
    clearTimeout(t);
    this.proc = null;
  }
}
