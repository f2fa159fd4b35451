// The real binary on a display whose OpenGL can only be software (Xvfb): it
// takes the cheap set-up by itself, still draws the page and still carries
// WebRTC audio.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { startXvfb } from "./lib/x11.mjs";
import { Quorvane } from "./lib/quorvane.mjs";
import { connectPage } from "./lib/cdp.mjs";
import { processTree } from "../../bench/lib.mjs";
import { until } from "./lib/wait.mjs";

// Zygote children rewrite their title into one text: split on blanks as well.
const cmdline = (pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/);

test("software-only GL: no GL in the shell, Chromium's low-end set-up, the page draws and a WebRTC call carries audio", async (t) => {
  const x = await startXvfb();
  const app = await Quorvane.start({
    display: x.display,
    // No rendering switch of the test's own: only what a call needs without audio hardware.
    env: { QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream --allow-loopback-in-peer-connection" },
  });
  t.after(async () => {
    await app.stop();
    x.stop();
  });
  const page = await connectPage(app.debugPort, "index.html", 60000);
  t.after(() => page.close());
  await page.waitFor(`document.readyState === "complete" && !!document.body`, 30000);

  // The renderer runs with the low-end switches; the shell never loaded a GL driver.
  const renderer = await until(
    () => processTree(app.proc.pid).map(cmdline).find((args) => args.includes("--type=renderer")),
    "the renderer process",
    20000,
  );
  assert.ok(renderer.includes("--js-flags=--lite-mode"), renderer.join(" "));
  assert.ok(renderer.includes("--enable-low-end-device-mode"), renderer.join(" "));
  const maps = readFileSync(`/proc/${app.proc.pid}/maps`, "utf8");
  assert.doesNotMatch(maps, /libLLVM|swrast_dri|_dri\.so/);

  // The page still reaches the screen: two blocks of colour, read back from the X server.
  await page.eval(`(() => {
    for (const [left, color] of [[0, "rgb(255, 0, 0)"], [120, "rgb(0, 255, 0)"]]) {
      const d = document.createElement("div");
      d.style.cssText = "position:fixed;z-index:2147483647;top:0;width:120px;height:100px;left:" + left + "px;background:" + color;
      document.body.appendChild(d);
    }
  })()`);
  const pixel = (px, py) =>
    execFileSync("import", ["-window", "root", "-crop", `1x1+${px}+${py}`, "-depth", "8", "txt:-"], {
      env: { ...process.env, DISPLAY: x.display },
      encoding: "utf8",
    });
  const windowOrigin = () => {
    const info = execFileSync("xdotool", ["search", "--name", "^Quorvane v", "getwindowgeometry"], {
      env: { ...process.env, DISPLAY: x.display },
      encoding: "utf8",
    });
    const m = /Position: (\d+),(\d+)/.exec(info);
    return m ? [Number(m[1]), Number(m[2])] : null;
  };
  const [ox, oy] = await until(windowOrigin, "the main window", 20000);
  await until(() => /#FF0000/i.test(pixel(ox + 60, oy + 50)) && /#00FF00/i.test(pixel(ox + 180, oy + 50)), "the page's colours on screen", 20000);

  // A call between two peer connections in the page: microphone (fake device) out, audio decoded in.
  const started = await page.eval(`(async () => {
    const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
    const a = new RTCPeerConnection();
    const b = new RTCPeerConnection();
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
    const remote = new Promise((resolve) => (b.ontrack = (e) => resolve(e.track)));
    for (const track of mic.getTracks()) a.addTrack(track, mic);
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    const track = await remote;
    const audio = new Audio();
    audio.srcObject = new MediaStream([track]);
    await audio.play();
    window.__call = { a, b, mic, audio };
    return track.kind;
  })()`);
  assert.deepEqual(started, { value: "audio" });
  await until(async () => {
    const r = await page.eval(`(async () => {
      const stats = await window.__call.b.getStats();
      for (const s of stats.values())
        if (s.type === "inbound-rtp" && s.kind === "audio") return s.packetsReceived > 50 && s.totalAudioEnergy > 0;
      return false;
    })()`);
    return r.value === true;
  }, "audio packets decoded with sound in them", 30000);
  await page.eval(`(() => { const c = window.__call; c.a.close(); c.b.close(); c.mic.getTracks().forEach((t) => t.stop()); c.audio.pause(); })()`);
});
