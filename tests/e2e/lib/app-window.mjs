// Helpers shared by the suites that drive the application's own main page.
import { cpSync, existsSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import { makeProfile } from "./quorvane.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it gives a truthy value; on time-out the error carries `explain()`.
export async function until(fn, what, timeoutMs = 20000, explain = async () => "") {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn().catch(() => false);
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}\n${await explain().catch(() => "")}`);
    await sleep(100);
  }
}

// A private profile whose NSS database trusts the stand-in's CA: it lives in this
// namespace's database, and the shell reads the one under its own HOME.
export function trustingProfile() {
  const profile = makeProfile();
  const nss = join(homedir(), ".pki/nssdb");
  if (existsSync(nss)) cpSync(nss, join(profile.home, ".pki/nssdb"), { recursive: true });
  return profile;
}
