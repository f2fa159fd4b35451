// Peer phones for the call tests and the call benchmark: the stand-in's caller page, one
// browser context each, registered once.
import { CONTROL_URL } from "../../pbx/lib/client.mjs";
import { fromPlaywright } from "./scenarios.mjs";

// Makes the page answer the next `window.__refuseRefer` REFERs with 403 itself, before JsSIP
// sees them (JsSIP accepts every REFER with 202). Installed before the page opens its socket.
const REFUSE_REFER = `(() => {
  window.__refuseRefer = 0;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    set onmessage(fn) {
      super.onmessage = (e) => {
        if (window.__refuseRefer > 0 && typeof e.data === "string" && e.data.startsWith("REFER ")) {
          window.__refuseRefer--;
          const keep = e.data.split("\\r\\n").filter((l) => /^(Via|v|From|f|To|t|Call-ID|i|CSeq):/i.test(l));
          this.send(["SIP/2.0 403 Forbidden", ...keep, "Content-Length: 0", "", ""].join("\\r\\n"));
          return;
        }
        fn(e);
      };
    }
    get onmessage() { return super.onmessage; }
  };
  return true;
})()`;

export async function peerPage(browser, info, user) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${CONTROL_URL}/caller/`);
  await page.waitForFunction(() => !!window.caller);
  const peer = fromPlaywright(page);
  await peer(REFUSE_REFER);
  const u = info.demo.sipUsers.find((x) => x.user === user);
  await peer(`window.caller.register(${JSON.stringify({ user, password: u.password, realm: info.sip.realm, wsServer: info.sip.wsUrl })}).then(() => true)`);
  peer.user = user;
  peer.context = context;
  return peer;
}

// Index of the next event, to wait for events after it.
export const mark = (peer) => peer("window.caller.events.length");
export const waitEvent = (peer, type, since, match) =>
  peer(`window.caller.waitFor(${JSON.stringify(type)}, { since: ${since}, timeoutMs: 15000${match ? `, match: ${JSON.stringify(match)}` : ""} })`);
export const stats = (peer, id) => peer(`window.caller.stats(${id ?? ""})`);
