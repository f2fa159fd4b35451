// The shared test support: the hosts.env grammar (one for CMake, the scripts and Node), the
// static file server, the median and the binary's launch environment.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseHostsEnv, readHostsEnv, viteDefines } from "../support/hosts.mjs";
import { serveStatic } from "../support/serve.mjs";
import { median } from "../support/stats.mjs";
import { launchEnv } from "../support/launch.mjs";
import { createFakeBridge } from "../support/bridge.mjs";
import { repoRoot } from "./lib/quorvane.mjs";

const SAMPLE = [
  "# comment",
  "MAKER_DOMAIN=example.test",
  "",
  "API_HOST=api.example.test",
  "PBX_WEB_HOST=pbx.example.test\r",
  "STUN_HOST=stun.example.test:3478",
  "EMPTY_VALUE=",
  "UPDATE_HOST=old.example.test",
  "UPDATE_HOST=updates.example.test",
  "QUOTED=\"as written\" ",
].join("\n");
const PARSED = {
  MAKER_DOMAIN: "example.test",
  API_HOST: "api.example.test",
  PBX_WEB_HOST: "pbx.example.test",
  STUN_HOST: "stun.example.test:3478",
  EMPTY_VALUE: "",
  UPDATE_HOST: "updates.example.test",
  QUOTED: "\"as written\" ",
};

test("hosts.env: KEY=value lines as CMake reads them, the last one wins", () => {
  assert.deepEqual(parseHostsEnv(SAMPLE), PARSED);
  const real = readHostsEnv();
  for (const key of ["MAKER_DOMAIN", "PBX_WEB_HOST", "API_HOST", "UPDATE_HOST", "STUN_HOST"]) assert.match(real[key], /^[a-z0-9.-]+$/, key);
});

test("hosts.env: a line outside the grammar is an error naming the line", () => {
  for (const line of ["  API_HOST=x", "API_HOST = x", "api_host=x", "API-HOST=x", "API_HOST"]) {
    assert.throws(() => parseHostsEnv(`# ok\n${line}\n`, "h.env"), new RegExp(`^Error: h\\.env:2: expected KEY=value`), line);
  }
});

test("hosts.env: CMake and the shell scripts read the same values", () => {
  const repo = mkdtempSync(join(tmpdir(), "hosts-env-"));
  mkdirSync(join(repo, "config"));
  writeFileSync(join(repo, "config/hosts.env"), SAMPLE);
  const want = { ...PARSED, MISSING: "" };
  const keys = Object.keys(want);

  writeFileSync(join(repo, "print.cmake"), `include(${join(repoRoot, "cmake/hosts.cmake")})
foreach(k ${keys.join(" ")})
  message(NOTICE "\${k}=[\${QUORVANE_\${k}}]")
endforeach()
`);
  // message() writes to stderr.
  const cmake = spawnSync("cmake", ["-P", "print.cmake"], { cwd: repo, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  assert.equal(cmake.status, 0, cmake.stderr);
  const fromCmake = Object.fromEntries([...cmake.stderr.matchAll(/^(\w+)=\[(.*)\]$/gm)].map((m) => [m[1], m[2]]));
  assert.deepEqual(fromCmake, want, "cmake/hosts.cmake");
  for (const script of ["tests/pbx/with-hosts.sh", "tests/pbx/certs.sh"]) {
    const val = /^val\(\) \{.*\}$/m.exec(readFileSync(join(repoRoot, script), "utf8"))?.[0];
    assert.ok(val, script);
    const out = execFileSync("bash", ["-c", `${val}\nfor k in "$@"; do printf '%s\\0' "$(val "$k")"; done`, "val", ...keys], {
      env: { PATH: process.env.PATH, repo }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"],
    });
    assert.deepEqual(Object.fromEntries(out.split("\0").slice(0, -1).map((v, i) => [keys[i], v])), want, script);
  }
});

test("Vite defines come from the host names unless the environment sets them", () => {
  const hosts = parseHostsEnv(SAMPLE);
  const d = viteDefines(hosts, {});
  assert.equal(d["import.meta.env.VITE_API_BASE_URL"], JSON.stringify("https://api.example.test/api"));
  assert.equal(d["import.meta.env.VITE_PBX_WEB_HOST"], JSON.stringify("pbx.example.test"));
  assert.equal(d["import.meta.env.VITE_SOCKET_ORIGIN"], JSON.stringify(""));
  assert.equal(d["import.meta.env.VITE_STUN_HOST"], JSON.stringify("stun.example.test:3478"));
  assert.equal(d["import.meta.env.VITE_UPDATE_MANIFEST_URL"], JSON.stringify("https://updates.example.test/quorvane/ombrisel.json"));
  assert.equal(viteDefines(hosts, { VITE_STUN_HOST: "other" })["import.meta.env.VITE_STUN_HOST"], JSON.stringify("other"));
});

test("median of odd and even counts", () => {
  for (const [xs, want] of [[[5], 5], [[3, 1, 2], 2], [[4, 1, 3, 2], 2.5], [[10, 20], 15], [[7, 7, 1, 100], 7]]) {
    assert.equal(median(xs), want, JSON.stringify(xs));
  }
  assert.throws(() => median([]), /no values/);
});

test("static server: files under its folder only", async (t) => {
  const root = mkdtempSync(join(tmpdir(), "serve-"));
  mkdirSync(join(root, "site/assets"), { recursive: true });
  writeFileSync(join(root, "site/index.html"), "<p>home</p>");
  writeFileSync(join(root, "site/assets/a b.js"), "1");
  mkdirSync(join(root, "site-secret"));
  writeFileSync(join(root, "site-secret/key.txt"), "secret");
  writeFileSync(join(root, "outside.txt"), "secret");
  const { server, url } = await serveStatic(join(root, "site"));
  t.after(() => server.close());
  // Raw request paths: fetch would normalise the dot segments away.
  const get = (path) =>
    new Promise((ok, fail) => {
      const { hostname, port } = new URL(url);
      request({ hostname, port, path }, (res) => {
        let body = "";
        res.on("data", (c) => (body += c)).on("end", () => ok({ status: res.statusCode, type: res.headers["content-type"], body }));
      }).on("error", fail).end();
    });
  assert.deepEqual(await get("/"), { status: 200, type: "text/html; charset=utf-8", body: "<p>home</p>" });
  assert.deepEqual(await get("/assets/a%20b.js?v=1"), { status: 200, type: "text/javascript; charset=utf-8", body: "1" });
  for (const path of ["/missing.js", "/assets", "/../outside.txt", "/%2e%2e/outside.txt", "/..%2Foutside.txt", "/../site-secret/key.txt"]) {
    assert.equal((await get(path)).status, 404, path);
  }
  assert.equal((await get("/%E0%A4%A")).status, 400);
});

test("launch environment: private profile, no GPU, debugging only with a port, overrides win", () => {
  const profile = { home: "/p/home", localAppData: "/p/appdata", runtime: "/p/run" };
  const env = launchEnv({ display: ":9", profile, base: { PATH: "/bin", KEEP: "1", DROP: "x" }, extra: { DROP: null, EXTRA: "y" } });
  assert.deepEqual(env, {
    PATH: "/bin", KEEP: "1", DISPLAY: ":9", HOME: "/p/home", LOCALAPPDATA: "/p/appdata", XDG_RUNTIME_DIR: "/p/run",
    QTWEBENGINE_DISABLE_SANDBOX: "1", QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu", EXTRA: "y",
  });
  assert.equal(launchEnv({ display: ":9", profile, debugPort: 9222, base: {} }).QTWEBENGINE_REMOTE_DEBUGGING, "127.0.0.1:9222");
});

test("fake bridge records commands, answers the permission query and delivers events", async () => {
  const fake = createFakeBridge({ skip: ["append_call_debug"] });
  assert.equal(await fake.bridge.invoke("notification.is_permission_granted", {}), true);
  assert.equal(await fake.bridge.invoke("append_call_debug", { line: "x" }), null);
  const seen = [];
  fake.bridge.onEvent((name, payload) => seen.push([name, payload]));
  fake.deliver("deep_link", { url: "quorvane://x" });
  fake.deliver("focus");
  assert.deepEqual(fake.invoked, [["notification.is_permission_granted", {}]]);
  assert.deepEqual(seen, [["deep_link", { url: "quorvane://x" }], ["focus", null]]);
  const record = fake.invoked;
  fake.reset();
  assert.equal(record.length, 0);
});
