import { describe, expect, it, vi } from "vitest";
import { callHistoryRows, FakeSession, installFakeBridge, settle, shownCall, useRegisteredEngine, type FakeAgent } from "../../test/callTestKit";
import type { SoftphoneEngine } from "./engine";


let engine: SoftphoneEngine;
let agent: FakeAgent;
let bridge: ReturnType<typeof installFakeBridge>;

useRegisteredEngine((c) => ({ engine, agent, bridge } = c), { quietRingtone: true });

const logged = () => vi.mocked(console.log).mock.calls.map((c) => String(c[1]));
async function talking(user = "1003") {
  const session = agent.ring(user);
  await engine.answer();
  return session;
}
function consulting(target = "1004") {
  engine.startAttendedTransfer(` ${target} `);
  return agent.placed[agent.placed.length - 1].session;
}
type Handlers = Record<string, (...args: unknown[]) => void>;
const referHandlers = (s: FakeSession): Handlers => (s.refer.mock.calls.at(-1)![1] as { eventHandlers: Handlers }).eventHandlers;

describe("waiting call", () => {
  it("is offered with its banner and a notification, and rejecting it answers 480 and records one missed call", async () => {
    const first = await talking();
    const waiting = agent.ring("1002", undefined, "Ana");
    await settle();
    expect(engine.state.pendingIncomingCall).toMatchObject({ direction: "inbound", remoteNumber: "1002", remoteName: "Ana", state: "ringing_in" });
    expect(bridge.invoked).toContainEqual(["notify_incoming_call", { callerName: "Ana", callerNumber: "1002" }]);
    vi.mocked(engine.ringtone.stop).mockClear();
    engine.rejectWaitingCall();
    expect([waiting.terminateOptions, engine.state.pendingIncomingCall, callHistoryRows()]).toEqual([[{}], null, [["missed", "1002", 0]]]);
    expect(engine.ringtone.stop).toHaveBeenCalled();
    expect([shownCall(engine), first.isEnded()]).toEqual([["1003", "active", false], false]);
  });

  it("whose caller gives up is recorded once and leaves the current call alone", async () => {
    await talking();
    agent.ring("1002").remoteFails("Canceled");
    expect([engine.state.pendingIncomingCall, callHistoryRows(), shownCall(engine)]).toEqual([null, [["missed", "1002", 0]], ["1003", "active", false]]);
  });

  it("accepted while the call on screen still rings out: that call is cancelled, never answered unseen", async () => {
    engine.call("1003");
    const ringingOut = agent.placed[agent.placed.length - 1].session;
    agent.ring("1002");
    engine.acceptWaitingCall();
    await settle();
    expect([ringingOut.isEnded(), ringingOut.reoffers, shownCall(engine), engine.state.sipError]).toEqual([
      true, [], ["1002", "active", false], null,
    ]);
    // Nothing of it is left to come back: the new call's end leaves the phone idle, and a
    // cancelled outbound call records nothing.
    engine.hangup();
    expect([engine.state.activeCall, callHistoryRows()]).toEqual([null, [["inbound", "1002", 0]]]);
  });

  it("a third call while one waits is refused busy instead of ringing on unseen", async () => {
    await talking();
    agent.ring("1002");
    const third = agent.ring("1004");
    expect([third.terminateOptions, engine.state.pendingIncomingCall?.remoteNumber, callHistoryRows()]).toEqual([
      [{ status_code: 486, reason_phrase: "Busy Here" }], "1002", [["missed", "1004", 0]],
    ]);
  });
});

describe("blind transfer", () => {
  it.each<[string, string | null, string]>([
    ["requestSucceeded", null, "REFER cego aceite pelo PBX"],
    ["requestFailed", "Transferência cega recusada pelo PBX.", "REFER cego recusado"],
    ["failed", "Transferência cega falhou.", "REFER cego falhou"],
  ])("REFER to sip:target@realm; %s → %j", async (event, text, line) => {
    const session = await talking();
    engine.transfer("1004");
    expect(session.refer.mock.calls[0][0]).toBe("sip:1004@pbx.example");
    referHandlers(session)[event]({});
    const lines = [...logged(), ...vi.mocked(console.error).mock.calls.map((c) => String(c[1]))];
    expect([engine.state.sipError, lines.includes(line), session.isEnded()]).toEqual([text, true, false]);
  });
});

describe("attended transfer", () => {
  it("rings, refuses to complete before the answer, then REFERs with Replaces and leaves the end to the PBX", async () => {
    vi.useFakeTimers();
    const held = await talking();
    await vi.advanceTimersByTimeAsync(3000);
    const consult = consulting();
    expect([agent.placed[0].target, engine.state.consultCall, shownCall(engine)]).toEqual([
      "sip:1004@pbx.example", { remoteNumber: "1004", state: "ringing_out" }, ["1003", "on_hold", true],
    ]);
    engine.startAttendedTransfer("1002");
    expect([agent.placed.length, vi.mocked(console.warn).mock.calls.map((c) => c[1])]).toEqual([1, ["consulta já em curso"]]);

    engine.completeAttendedTransfer();
    expect([engine.state.sipError, held.refer.mock.calls.length]).toEqual(["Aguarde o destino atender antes de completar.", 0]);

    held.completeReoffer();
    consult.remoteAnswers();
    expect(engine.state.consultCall).toEqual({ remoteNumber: "1004", state: "active" });
    engine.completeAttendedTransfer();
    expect(held.refer.mock.calls[0][0]).toBe("sip:1004@pbx.example");
    expect((held.refer.mock.calls[0][1] as { replaces: unknown }).replaces).toBe(consult);

    // The PBX joins the two and ends both of the agent's legs.
    consult.remoteHangsUp();
    expect([engine.state.consultCall, shownCall(engine)]).toEqual([null, ["1003", "on_hold", true]]);
    // It ends on hold, where its timer does not run.
    held.remoteHangsUp();
    expect([engine.state.activeCall, callHistoryRows(), bridge.callEnded()]).toEqual([null, [["inbound", "1003", 0]], ["caller"]]);
  });

  it.each<[string, string]>([
    ["requestFailed", "O PBX recusou a transferência (REFER)."],
    ["failed", "Transferência atendida falhou."],
  ])("a REFER answered by %s leaves both legs up and a second try possible", async (event, text) => {
    const held = await talking();
    const consult = consulting();
    held.completeReoffer();
    consult.remoteAnswers();
    engine.completeAttendedTransfer();
    referHandlers(held)[event]({});
    expect([engine.state.sipError, engine.recordOf(consult as never)?.completing, engine.state.consultCall?.state, shownCall(engine)]).toEqual([
      text, false, "active", ["1003", "on_hold", true],
    ]);
    // With the flag clear again, the consultation's end now resumes the call.
    consult.remoteHangsUp();
    expect(shownCall(engine)).toEqual(["1003", "active", false]);
  });

  it("a busy target resumes the held call, once its hold re-INVITE has completed", async () => {
    const held = await talking();
    consulting().remoteFails("Busy");
    expect([engine.state.sipError, engine.state.consultCall, shownCall(engine)]).toEqual([
      "Consulta ao 1004 falhou: Busy", null, ["1003", "active", false],
    ]);
    expect(held.reoffers).toEqual(["hold"]);
    held.completeReoffer();
    expect([held.reoffers, held.localHold]).toEqual([["hold", "unhold"], false]);
  });

  // A consultation given up while it rings failed (Canceled) and says so; one the target had
  // answered ends with a BYE and says nothing.
  it.each<[string, () => void, boolean, string | null]>([
    ["hang-up while it rings", () => engine.hangup(), false, "Consulta ao 1004 falhou: Canceled"],
    ["cancel while it rings", () => engine.cancelAttendedTransfer(), false, "Consulta ao 1004 falhou: Canceled"],
    ["hang-up once answered", () => engine.hangup(), true, null],
    ["cancel once answered", () => engine.cancelAttendedTransfer(), true, null],
  ])("%s ends only the consultation, with its error text if any", async (_name, act, answered, text) => {
    const held = await talking();
    const consult = consulting();
    held.completeReoffer();
    if (answered) consult.remoteAnswers();
    act();
    expect([consult.isEnded(), held.isEnded(), engine.state.sipError, engine.state.consultCall, shownCall(engine)]).toEqual([
      true, false, text, null, ["1003", "active", false],
    ]);
  });

  it("a consultation given up while the transfer completes shows nothing", async () => {
    const held = await talking();
    const consult = consulting();
    held.completeReoffer();
    consult.remoteAnswers();
    engine.completeAttendedTransfer();
    consult.remoteFails("Canceled");
    expect([engine.state.sipError, engine.state.consultCall, shownCall(engine)]).toEqual([null, null, ["1003", "on_hold", true]]);
  });

  it("the caller hanging up while the consultation rings cancels it, which says so", async () => {
    const held = await talking();
    const consult = consulting();
    held.remoteHangsUp();
    expect([consult.isEnded(), engine.state.consultCall, engine.state.activeCall, engine.state.sipError]).toEqual([
      true, null, null, "Consulta ao 1004 falhou: Canceled",
    ]);
    expect(bridge.callEnded()).toEqual(["caller"]);
  });

  it("completing without a live consultation says so", async () => {
    await talking();
    engine.completeAttendedTransfer();
    expect(engine.state.sipError).toBe("Não há consulta activa para completar a transferência.");
  });
});

describe("another call during a consultation", () => {
  // 1003 talking, consultation to 1004 answered and talking.
  async function consultationUp() {
    const held = await talking();
    const consult = consulting();
    held.completeReoffer();
    consult.remoteAnswers();
    return { held, consult };
  }

  it("an accepted waiting call holds the consultation too; its controls act on it alone; the transfer comes back with its call", async () => {
    const { held, consult } = await consultationUp();
    agent.ring("1002");
    engine.acceptWaitingCall();
    await settle();
    // The consulted party must not hear the new conversation.
    expect([consult.reoffers, shownCall(engine), engine.state.consultCall]).toEqual([["hold"], ["1002", "active", false], null]);
    // The transfer buttons are not this call's: completing names no consultation and sends nothing.
    engine.completeAttendedTransfer();
    const newCall = engine.shown()!.session as unknown as FakeSession;
    expect([engine.state.sipError, newCall.refer.mock.calls.length, held.refer.mock.calls.length]).toEqual([
      "Não há consulta activa para completar a transferência.", 0, 0,
    ]);
    // Hanging up ends the call on screen, not the consultation.
    engine.hangup();
    expect([newCall.isEnded(), consult.isEnded(), held.isEnded()]).toEqual([true, false, false]);
    // Its call returns held, with the consultation back on the line.
    consult.completeReoffer();
    expect([shownCall(engine), engine.state.consultCall, consult.reoffers]).toEqual([
      ["1003", "on_hold", true], { remoteNumber: "1004", state: "active" }, ["hold", "unhold"],
    ]);
    engine.completeAttendedTransfer();
    expect(held.refer.mock.calls[0][0]).toBe("sip:1004@pbx.example");
    expect((held.refer.mock.calls[0][1] as { replaces: unknown }).replaces).toBe(consult);
  });

  it("a call placed during the consultation holds it as well", async () => {
    const { held, consult } = await consultationUp();
    engine.call("1005");
    const other = agent.placed[agent.placed.length - 1].session;
    other.remoteAnswers();
    expect([consult.reoffers, held.isEnded(), shownCall(engine), engine.state.consultCall]).toEqual([["hold"], false, ["1005", "active", false], null]);
  });

  it.each<[string, () => void]>([
    ["Recusar", () => engine.hangup()],
    ["Cancelar consulta", () => engine.cancelAttendedTransfer()],
  ])("with call waiting off, %s on the ringing new call leaves the consultation alone", async (_name, press) => {
    engine.setCallWaitingEnabled(false);
    const { held, consult } = await consultationUp();
    const ringing = agent.ring("1002");
    expect([shownCall(engine), engine.state.consultCall]).toEqual([["1002", "ringing_in", false], null]);
    press();
    expect([ringing.isEnded() || _name !== "Recusar", consult.isEnded(), held.isEnded()]).toEqual([true, false, false]);
    if (_name === "Recusar") expect(engine.state.consultCall).toEqual({ remoteNumber: "1004", state: "active" });
  });

  it("the consultation ending while its call waits in the background does not resume the call on screen", async () => {
    const { held, consult } = await consultationUp();
    agent.ring("1002");
    engine.acceptWaitingCall();
    await settle();
    consult.remoteHangsUp();
    expect([shownCall(engine), held.reoffers, engine.state.sipError]).toEqual([["1002", "active", false], ["hold"], null]);
    engine.hangup();
    expect(shownCall(engine)).toEqual(["1003", "on_hold", true]);
  });
});

describe("Replaces form on the wire", () => {
  it("the pinned library writes the consultation's dialog as one URL-encoded Replaces value", async () => {
    const path = "jssip/lib/RTCSession/ReferSubscriber.js";
    const { default: ReferSubscriber } = await import(/* @vite-ignore */ path);
    let headers: string[] = [];
    const held = {
      _ua: { _configuration: { uri: { _scheme: "sip", _user: "1001", _host: "pbx.example" } } },
      contact: "<sip:1001@x.invalid;transport=ws>",
      sendRequest: (_method: string, options: { extraHeaders: string[] }) => {
        headers = options.extraHeaders;
        return { cseq: 7 };
      },
    };
    // Our consultation is the UAC: from-tag is ours, to-tag the target's.
    const consult = { _request: { call_id: "a1b2/c3@d" }, _from_tag: "ours", _to_tag: "theirs" };
    new ReferSubscriber(held).sendRefer("sip:1004@pbx.example", { replaces: consult });
    expect(headers).toContain(
      `Refer-To: <sip:1004@pbx.example?Replaces=${encodeURIComponent("a1b2/c3@d;to-tag=theirs;from-tag=ours")}>`,
    );
    expect(headers).toContain("Referred-By: <sip:1001@pbx.example>");
  });
});
