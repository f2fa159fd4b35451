import { afterEach, describe, expect, it, vi } from "vitest";
import { installShell, removeShell } from "../../test/fakeShell";

function fakeShell(startLinks: unknown = null) {
  const calls: string[] = [];
  const invoke = vi.fn(async (cmd: string, _args: any) => {
    calls.push(cmd);
    if (cmd === "deep_link.get_current") return startLinks;
    return null;
  });
  const { deliver } = installShell(invoke, { shellFlag: false });
  return { invoke, calls, emit: deliver };
}

async function load() {
  vi.resetModules();
  const bridge = await import("./autoLoginRequests");
  const log = await import("../lib/callDebug");
  return { ...bridge, log };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  removeShell();
});

describe("parseDeepLink", () => {
  it.each([
    ["quorvane://autologin?token=abc&tenant=acme", { action: "autologin", token: "abc", tenant: "acme" }],
    ["quorvane://autologin?token=a%2Bb%20c&tenant=x%C3%A7", { action: "autologin", token: "a+b c", tenant: "xç" }],
    ["quorvane://autologin?tenant=acme", { action: "autologin", tenant: "acme" }],
    ["quorvane://autologin", { action: "autologin" }],
    ["quorvane:autologin?token=t&tenant=u", { action: "autologin", token: "t", tenant: "u" }],
    ["quorvane:///autologin?token=t&tenant=u", { action: "autologin", token: "t", tenant: "u" }],
    ["quorvane://open", { action: "open" }],
    ["quorvane:open", { action: "open" }],
    ["quorvane://open/", { action: "open" }],
    ["quorvane://other?token=t&tenant=u", { action: null }],
    ["not a url", { action: null }],
    ["", { action: null }],
  ])("%s", async (link, expected) => {
    const { parseDeepLink } = await load();
    expect(parseDeepLink(link)).toEqual(expected);
  });
});

describe("handleLocalMessage", () => {
  it("hands a complete auto-login to the callback, tenant first", async () => {
    fakeShell();
    const { handleLocalMessage } = await load();
    const cb = vi.fn(async () => undefined);
    await handleLocalMessage(JSON.stringify({ action: "autologin", token: "tk", tenant: "acme", extra: 1 }), cb);
    expect(cb).toHaveBeenCalledWith("acme", "tk");
  });

  it.each([
    { action: "autologin", token: "tk" },
    { action: "autologin", tenant: "acme" },
    { action: "autologin", token: "", tenant: "acme" },
    { action: "autologin", token: 5, tenant: "acme" },
    { action: "reboot" },
    [1, 2],
    "autologin",
    null,
  ])("ignores %j", async (message) => {
    const shell = fakeShell();
    const { handleLocalMessage } = await load();
    const cb = vi.fn();
    await handleLocalMessage(JSON.stringify(message), cb);
    expect(cb).not.toHaveBeenCalled();
    expect(shell.calls).not.toContain("show_window");
  });

  it("shows the window for open", async () => {
    const shell = fakeShell();
    const { handleLocalMessage } = await load();
    await handleLocalMessage('{"action":"open"}', vi.fn());
    expect(shell.calls).toContain("show_window");
  });

  it.each(['{"action":"autologin","token":"SECRET-TOKEN"', "SECRET-TOKEN", '{"token":SECRET-TOKEN}', ""])(
    "fails on invalid JSON %j without quoting the text",
    async (text) => {
      fakeShell();
      const { handleLocalMessage } = await load();
      const err = await handleLocalMessage(text, vi.fn()).then(
        () => null,
        (e: Error) => e,
      );
      expect(err).toBeInstanceOf(Error);
      expect(err!.message).not.toMatch(/SECRET|TOKEN/);
      expect(err!.message).not.toBe("");
    },
  );
});

describe("AutoLoginListener", () => {
  it("outside the shell reads neither source", async () => {
    const { AutoLoginListener } = await load();
    const listener = new AutoLoginListener();
    const cb = vi.fn();
    const off = listener.listen(cb);
    off();
    expect(cb).not.toHaveBeenCalled();
  });

  it("signs in once with the start-up link and logs it without its query", async () => {
    const shell = fakeShell(["quorvane://autologin?token=SECRET&tenant=acme#frag"]);
    const { AutoLoginListener, log } = await load();
    const listener = new AutoLoginListener();
    const cb = vi.fn(async () => undefined);
    const off = listener.listen(cb);
    await vi.waitFor(() => expect(cb).toHaveBeenCalledWith("acme", "SECRET"));
    const messages = log.getCallDebugEntries().map((e) => `${e.tag} ${e.message}`);
    expect(messages).toContain("bridge deep link: quorvane://autologin");
    expect(messages.join("\n")).not.toContain("SECRET");
    const mirrored = shell.invoke.mock.calls.filter(([c]) => c === "append_call_debug").map(([, a]) => a.line);
    expect(mirrored.join("\n")).not.toContain("SECRET");
    off();
  });

  it("never reads the start-up link again: a second attach before the answer and a new callback", async () => {
    const shell = fakeShell(["quorvane://autologin?token=t&tenant=acme"]);
    const { AutoLoginListener } = await load();
    const listener = new AutoLoginListener();
    const first = vi.fn(async () => undefined);
    // Attached, detached and attached again before the shell has answered.
    listener.listen(first)();
    let off = listener.listen(first);
    await vi.waitFor(() => expect(first).toHaveBeenCalledTimes(1));
    off();
    const second = vi.fn(async () => undefined);
    off = listener.listen(second);
    await settle();
    await settle();
    expect(second).not.toHaveBeenCalled();
    expect(first).toHaveBeenCalledTimes(1);
    expect(shell.calls.filter((c) => c === "deep_link.get_current")).toHaveLength(1);
    off();
    // The count is the listener's own: another page's listener asks for its own links.
    const other = new AutoLoginListener();
    const third = vi.fn(async () => undefined);
    off = other.listen(third);
    await vi.waitFor(() => expect(third).toHaveBeenCalledWith("acme", "t"));
    expect(shell.calls.filter((c) => c === "deep_link.get_current")).toHaveLength(2);
    off();
  });

  it("a start-up answer that arrives while no bridge is installed waits for the next one", async () => {
    let answer: (links: unknown) => void = () => {};
    const shell = fakeShell();
    shell.invoke.mockImplementation(async (cmd: string) =>
      cmd === "deep_link.get_current" ? new Promise((r) => (answer = r)) : null,
    );
    const { AutoLoginListener } = await load();
    const listener = new AutoLoginListener();
    const gone = vi.fn();
    listener.listen(gone)();
    answer(["quorvane://autologin?token=t&tenant=acme"]);
    await settle();
    const later = vi.fn(async () => undefined);
    const off = listener.listen(later);
    await vi.waitFor(() => expect(later).toHaveBeenCalledWith("acme", "t"));
    expect(gone).not.toHaveBeenCalled();
    off();
  });

  it("routes run-time links and local messages, and logs a bad message once as ws erro", async () => {
    const shell = fakeShell();
    const { AutoLoginListener, log } = await load();
    const listener = new AutoLoginListener();
    const cb = vi.fn(async () => undefined);
    const off = listener.listen(cb);
    await vi.waitFor(() => expect(shell.calls.filter((c) => c === "event.listen")).toHaveLength(2));

    shell.emit("deep-link://new-url", ["quorvane://autologin?token=a&tenant=b", "quorvane://open"]);
    await vi.waitFor(() => expect(cb).toHaveBeenCalledWith("b", "a"));
    await vi.waitFor(() => expect(shell.calls).toContain("show_window"));

    shell.emit("ws-local:message", '{"action":"autologin","token":"c","tenant":"d"}');
    await vi.waitFor(() => expect(cb).toHaveBeenCalledWith("d", "c"));

    shell.emit("ws-local:message", '{"action":"autologin","token":"LEAKED');
    await vi.waitFor(() => expect(log.getCallDebugEntries().some((e) => e.message.startsWith("ws erro: "))).toBe(true));
    const errors = log.getCallDebugEntries().filter((e) => e.message.startsWith("ws erro: "));
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatchObject({ tag: "bridge", level: "error" });
    expect(errors[0].message).not.toContain("LEAKED");

    off();
    await vi.waitFor(() => expect(shell.calls.filter((c) => c === "event.unlisten")).toHaveLength(2));
    shell.emit("ws-local:message", '{"action":"autologin","token":"x","tenant":"y"}');
    await settle();
    expect(cb).not.toHaveBeenCalledWith("y", "x");
  });

  it("an auto-login message without tenant does nothing and logs nothing", async () => {
    const shell = fakeShell();
    const { AutoLoginListener, log } = await load();
    const listener = new AutoLoginListener();
    const cb = vi.fn();
    const off = listener.listen(cb);
    await vi.waitFor(() => expect(shell.calls.filter((c) => c === "event.listen")).toHaveLength(2));
    const before = log.getCallDebugEntries().length;
    shell.emit("ws-local:message", '{"action":"autologin","token":"x"}');
    await settle();
    expect(cb).not.toHaveBeenCalled();
    expect(log.getCallDebugEntries()).toHaveLength(before);
    off();
  });
});
