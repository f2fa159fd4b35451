// The environment the quorvane binary runs in for tests and benchmarks: a private profile
// (home, local app data, runtime folder), a display, no GPU and, when a port is given, the
// web engine's remote debugging on loopback. `extra` wins; a null value removes a variable.
export function launchEnv({ display, profile, debugPort = null, extra = {}, base = process.env }) {
  const env = {
    ...base,
    DISPLAY: display ?? "",
    HOME: profile.home,
    LOCALAPPDATA: profile.localAppData,
    XDG_RUNTIME_DIR: profile.runtime,
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
    ...(debugPort ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` } : {}),
    ...extra,
  };
  for (const [k, v] of Object.entries(env)) if (v === null || v === undefined) delete env[k];
  return env;
}
