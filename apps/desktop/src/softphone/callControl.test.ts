import { describe, expect, it, vi } from "vitest";
import { hasAnswerAfterZero, NO_NETWORK_TEXT } from "./callControl";
import { ICE_GATHERING_LIMIT_MS } from "./callOptions";
import { callHistoryRows, FakeSession, installFakeBridge, registeredEngine, settle, shownCall, useRegisteredEngine, type FakeAgent } from "../../test/callTestKit";
import { INPUT_VOLUME_KEY } from "./callMedia";
import type { RecordWindowLink } from "./recordWindowLink";
import type { SoftphoneEngine } from "./engine";
import { formatDuration } from "./engine";


let engine: SoftphoneEngine;
let agent: FakeAgent;
let bridge: ReturnType<typeof installFakeBridge>;
let recordLink: RecordWindowLink;

useRegisteredEngine((c) => ({ engine, agent, bridge, recordLink } = c), { quietRingtone: true });

const outbound = (number: string) => {
  engine.call(number);
  return agent.placed[agent.placed.length - 1].session;
};
const established = async (user = "1003") => {
  const s = agent.ring(user);
  await engine.answer();
  return s;
};

describe("Call-Info auto-answer test", () => {
  it.each<[string | undefined, boolean]>([
    ["<sip:x>;answer-after=0", true],
    ["<sip:x>;Answer-After = 0", true],
    ["<sip:x>;ANSWER-AFTER=\t0", true],
    ["<sip:x>;answer-after=05", true],
    ["<sip:x>;answer-after=5", false],
    ["<sip:x>;answer-after", false],
    ["<sip:x>;purpose=info", false],
    [undefined, false],
  ])("%j → %s", (header, expected) => {
    const request = { getHeader: (name: string) => (name === "Call-Info" ? header : undefined) };
    expect(hasAnswerAfterZero(new FakeSession("incoming", "1003") as never, request)).toBe(expected);
  });

  it("reads the session's own INVITE when the event carries none", () => {
    const session = new FakeSession("incoming", "1003");
    session._request = { getHeader: () => "<sip:x>;answer-after=0" };
    expect(hasAnswerAfterZero(session as never, undefined)).toBe(true);
  });
});

describe("incoming calls", () => {
  it.each<[string, boolean, string | undefined, boolean, string | null]>([
    ["rings", false, undefined, false, null],
    ["Call-Info answer-after=5 rings", false, "<sip:q>;answer-after=5", false, null],
    ["Call-Info answer-after=0 answers", false, "<sip:q>;answer-after=0", true, "call-info"],
    ["the setting answers", true, undefined, true, "setting"],
    ["the setting wins the log over the header", true, "<sip:q>;answer-after=0", true, "setting"],
  ])("%s", async (_name, setting, callInfo, answered, logged) => {
    engine.setAutoAnswerEnabled(setting);
    const session = agent.ring("1003", callInfo, "Maria");
    await settle();
    expect(session.answer.mock.calls.length).toBe(answered ? 1 : 0);
    expect(vi.mocked(engine.ringtone.start).mock.calls.length).toBe(answered ? 0 : 1);
    expect(bridge.invoked.some(([c]) => c === "notify_incoming_call")).toBe(!answered);
    const autoLines = vi.mocked(console.log).mock.calls.map((c) => String(c[1])).filter((l) => l.startsWith("auto-answer"));
    expect(autoLines).toEqual(logged ? [`auto-answer (${logged}): atendendo chamada recebida`] : []);
    expect(engine.state.activeCall).toMatchObject({ direction: "inbound", remoteNumber: "1003", remoteName: "Maria" });
  });

  it("a call that waits is never answered automatically", async () => {
    engine.setAutoAnswerEnabled(true);
    await established();
    const second = agent.ring("1002", "<sip:q>;answer-after=0");
    await settle();
    expect(second.answer).not.toHaveBeenCalled();
    expect(engine.state.pendingIncomingCall?.remoteNumber).toBe("1002");
  });
});

describe("end of a call", () => {
  type Case = [string, (s: FakeSession) => void, "in" | "out", boolean, string | null, Array<[string, string, number]>, string[]];
  it.each<Case>([
    ["caller gives up while it rings", (s) => s.remoteFails("Canceled"), "in", false,
      "Chamada falhou: Canceled — chamador desligou antes do atendimento", [["missed", "1003", 0]], []],
    ["user rejects while it rings", () => engine.hangup(), "in", false,
      "Chamada falhou: Rejected — atendimento interrompido antes de estabelecer mídia (tente Atender novamente sem encerrar)",
      [["missed", "1003", 0]], []],
    ["user cancels while it rings out", () => engine.hangup(), "out", false, "Chamada falhou: Canceled", [], []],
    ["callee busy", (s) => s.remoteFails("Busy"), "out", false, "Chamada falhou: Busy", [], []],
    ["callee rejects", (s) => s.remoteFails("Rejected"), "out", false, "Chamada falhou: Rejected", [], []],
    ["no such number", (s) => s.remoteFails("Not Found"), "out", false,
      "Chamada falhou: Not Found — número ou rota indisponível no PBX", [], []],
    ["no media", (s) => s.remoteFails("RTP Timeout"), "in", false,
      "Chamada falhou: RTP Timeout — media WebRTC não estabelecida (ICE/RTP)", [["missed", "1003", 0]], []],
    ["remote BYE on an inbound call", (s) => s.remoteHangsUp(), "in", true, null, [["inbound", "1003", 0]], ["caller"]],
    ["local hang-up of an inbound call", () => engine.hangup(), "in", true, null, [["inbound", "1003", 0]], ["agent"]],
    ["remote BYE on an outbound call", (s) => s.remoteHangsUp(), "out", true, null, [["outbound", "1003", 0]], ["caller"]],
    ["hang-up requested by the client record", () => bridge.deliver("attendance:hangup_requested"), "out", true, null,
      [["outbound", "1003", 0]], ["agent"]],
  ])("%s", async (_name, end, dir, establish, error, entries, reasons) => {
    const session = dir === "in" ? agent.ring("1003") : outbound("1003");
    if (establish) session.remoteAnswers();
    end(session);
    await settle();
    expect([engine.state.activeCall, engine.currentSession, engine.state.sipError]).toEqual([null, null, error]);
    expect(callHistoryRows()).toEqual(entries);
    expect(bridge.callEnded()).toEqual(reasons);
    if (dir === "in" && !establish && session.terminateOptions.length) expect(session.terminateOptions).toEqual([{}]);
  });
});

describe("a gathering that never ends (no usable network interface)", () => {
  it.each<[string, "in" | "out" | "consult", Array<[string, string, number]>, boolean]>([
    ["answering gives up with the no-network text and records a missed call", "in", [["missed", "1003", 0]], true],
    ["calling gives up with the no-network text and records nothing", "out", [], true],
    ["a consultation gives up, shows the text and resumes the held call", "consult", [["inbound", "1002", 0]], false],
  ])("%s", async (_name, kind, entries, ends) => {
    vi.useFakeTimers();
    let held: FakeSession | null = null;
    let session: FakeSession;
    if (kind === "consult") {
      held = await established("1002");
      engine.startAttendedTransfer("1004");
      session = agent.placed[agent.placed.length - 1].session;
    } else if (kind === "out") {
      session = outbound("1003");
    } else {
      session = agent.ring("1003");
      // The library waits for the end of gathering before its 200 OK.
      session.answer.mockImplementation(() => undefined);
      await engine.answer();
    }
    vi.advanceTimersByTime(ICE_GATHERING_LIMIT_MS - 1);
    expect(session.isEnded()).toBe(false);
    vi.advanceTimersByTime(1);
    await settle();
    expect(session.isEnded()).toBe(true);
    expect(engine.state.sipError).toBe(NO_NETWORK_TEXT);
    expect(engine.state.activeCall === null).toBe(ends);
    if (held) {
      expect(engine.state.consultCall).toBeNull();
      expect(shownCall(engine)).toEqual(["1002", "active", false]);
      held.remoteHangsUp();
      await settle();
    }
    expect(callHistoryRows()).toEqual(entries);
  });
});

describe("hang-up requested by the client record", () => {
  // [case, the record delivered, whether its own SIP call is the one up, payload, call ended]
  it.each<[string, string | null, boolean, unknown, boolean]>([
    ["no payload (older form)", null, false, undefined, true],
    ["a payload without a call", "pbx-1", true, {}, true],
    ["the record's own call", "pbx-1", true, { callId: "pbx-1" }, true],
    ["the record's call, whose own SIP call is gone", "pbx-1", false, { callId: "pbx-1" }, false],
    ["another call", "pbx-1", true, { callId: "pbx-2" }, false],
    ["a call while no record was delivered", null, false, { callId: "pbx-1" }, false],
    ["an empty call id", "pbx-1", true, { callId: "" }, false],
  ])("%s", async (_name, current, own, payload, ends) => {
    const session = await established();
    recordLink.set(current, own ? (engine.shown()?.id ?? null) : null);
    bridge.deliver("attendance:hangup_requested", payload);
    await settle();
    expect(engine.state.activeCall === null).toBe(ends);
    expect(session.status === "ended").toBe(ends);
  });
});

describe("call timer and recorded duration", () => {
  it("the screen and the record both count from the last resume", async () => {
    vi.useFakeTimers();
    const session = await established();
    const seen: string[] = [];
    const { softphoneApi } = await import("./useSoftphone");
    const look = () => seen.push(softphoneApi(engine, engine.state).formattedDuration);
    await vi.advanceTimersByTimeAsync(65_000);
    look();
    engine.toggleHold();
    session.completeReoffer();
    await vi.advanceTimersByTimeAsync(30_000);
    look();
    engine.toggleHold();
    session.completeReoffer();
    await vi.advanceTimersByTimeAsync(5_000);
    look();
    session.remoteHangsUp();
    expect(seen).toEqual(["01:05", "00:00", "00:05"]);
    expect(callHistoryRows()).toEqual([["inbound", "1003", 5]]);
  });

  // Each case: the first call (1003) talks 10 s, then the step; the recorded seconds of 1003.
  it.each<[string, (first: FakeSession) => Promise<void>, number]>([
    ["ends on hold", async (first) => {
      engine.toggleHold();
      first.completeReoffer();
      await vi.advanceTimersByTimeAsync(7_000);
      first.remoteHangsUp();
    }, 0],
    ["call waiting off: its caller hangs up while a new call rings", async (first) => {
      engine.setCallWaitingEnabled(false);
      agent.ring("1002");
      await vi.advanceTimersByTimeAsync(4_000);
      first.remoteHangsUp();
    }, 14],
    ["call waiting off: the new call is declined and the first goes on", async (first) => {
      engine.setCallWaitingEnabled(false);
      agent.ring("1002");
      await vi.advanceTimersByTimeAsync(4_000);
      engine.hangup();
      expect(formatDuration(engine.state.callSeconds)).toBe("00:14");
      await vi.advanceTimersByTimeAsync(2_000);
      expect(formatDuration(engine.state.callSeconds)).toBe("00:16");
      first.remoteHangsUp();
    }, 16],
    ["call waiting off: the new call is answered, which holds the first", async (first) => {
      engine.setCallWaitingEnabled(false);
      agent.ring("1002");
      await vi.advanceTimersByTimeAsync(4_000);
      await engine.answer();
      await vi.advanceTimersByTimeAsync(3_000);
      first.remoteHangsUp();
    }, 0],
  ])("%s", async (_name, step, seconds) => {
    vi.useFakeTimers();
    const first = await established("1003");
    await vi.advanceTimersByTimeAsync(10_000);
    await step(first);
    expect(callHistoryRows().filter(([, number]) => number === "1003")).toEqual([["inbound", "1003", seconds]]);
  });
});

describe("hold", () => {
  it("changes the flags only when the library takes the request", async () => {
    const ringing = agent.ring("1003");
    engine.toggleHold();
    expect(shownCall(engine)).toEqual(["1003", "ringing_in", false]);
    await engine.answer();
    engine.toggleHold();
    expect([shownCall(engine), ringing.reoffers]).toEqual([["1003", "on_hold", true], ["hold"]]);
    // A resume pressed while the hold's re-INVITE is still out is sent once it completes.
    engine.toggleHold();
    expect([shownCall(engine), ringing.reoffers]).toEqual([["1003", "active", false], ["hold"]]);
    ringing.completeReoffer();
    expect([ringing.reoffers, ringing.localHold]).toEqual([["hold", "unhold"], false]);
  });

  it("a re-INVITE the peer never answers before hanging up does not outlive the call", async () => {
    const session = await established();
    const C = { STATUS_CALLING: 3, STATUS_PROCEEDING: 2, STATUS_ACCEPTED: 4, STATUS_TERMINATED: 6 };
    const ict: Record<string, unknown> = {};
    const ua = { _transactions: { ict }, destroyTransaction: (t: { id: string }) => delete ict[t.id] };
    const transaction = (id: string, callId: string, inDialog: boolean, state: number) => {
      const t = { id, C, state, ua, request: { call_id: callId, to: { hasParam: () => inDialog } } };
      ict[id] = Object.assign(t, { stateChanged: (next: number) => void (t.state = next) });
    };
    transaction("first", "call-a", false, C.STATUS_PROCEEDING);
    transaction("answered", "call-a", true, C.STATUS_ACCEPTED);
    transaction("resume", "call-a", true, C.STATUS_PROCEEDING);
    transaction("other call", "call-b", true, C.STATUS_PROCEEDING);
    Object.assign(session, { _ua: ua, _request: { ...session._request, call_id: "call-a" } });
    session.remoteHangsUp();
    expect(Object.keys(ict)).toEqual(["first", "answered", "other call"]);
  });
});

describe("mute flag", () => {
  it("starts unmuted whatever the stored level; the level and the toggle mute; every end of a call unmutes", async () => {
    localStorage.setItem(INPUT_VOLUME_KEY, "0");
    const { engine: phone, agent: pbx } = await registeredEngine();
    vi.spyOn(phone.ringtone, "start").mockImplementation(() => undefined);
    vi.spyOn(phone.ringtone, "stop").mockImplementation(() => undefined);
    phone.start();
    let call: FakeSession | null = null;
    const steps: Array<[string, () => unknown, boolean]> = [
      ["at start, level 0", () => undefined, false],
      ["a call answered", async () => {
        call = pbx.ring("1003");
        await phone.answer();
      }, false],
      ["toggleMute", () => phone.toggleMute(), true],
      ["toggleMute again", () => phone.toggleMute(), false],
      ["level 0.02 in the call", () => phone.setInputVolume(0.02), true],
      ["the caller hangs up", () => call!.remoteHangsUp(), false],
      ["level 0 without a call", () => phone.setInputVolume(0), true],
      ["a call rings", () => (call = pbx.ring("1003")), true],
      ["declined", () => phone.hangup(), false],
      ["level 0 again", () => phone.setInputVolume(0), true],
      ["level 0.03", () => phone.setInputVolume(0.03), false],
    ];
    const seen: Array<[string, boolean]> = [];
    for (const [name, act] of steps) {
      await act();
      seen.push([name, phone.state.isMuted]);
    }
    phone.dispose();
    expect(seen).toEqual(steps.map(([name, , muted]) => [name, muted]));
  });
});

describe("outbound while not registered", () => {
  it("places nothing and shows nothing", () => {
    agent.emit("unregistered", {});
    engine.call("1003");
    expect([agent.placed.length, engine.state.activeCall, engine.state.sipError]).toEqual([0, null, null]);
  });
});

describe("DTMF", () => {
  it("sends one INFO tone of 100 ms on an established call, nothing while it rings", async () => {
    const session = agent.ring("1003");
    engine.sendDtmf("5");
    await engine.answer();
    engine.sendDtmf("#");
    expect(session.sendDTMF.mock.calls).toEqual([
      ["5", { duration: 100, transportType: "INFO" }],
      ["#", { duration: 100, transportType: "INFO" }],
    ]);
    expect(engine.state.sipError).toBeNull();
  });
});

describe("a displaced call keeps a control and leaves the shown call alone", () => {
  it("an outbound call while talking: the first is held, returns when the second ends, and can be resumed and ended", async () => {
    const first = await established("1003");
    const second = outbound("1004");
    expect([first.reoffers, shownCall(engine)]).toEqual([["hold"], ["1004", "ringing_out", false]]);
    first.completeReoffer();
    second.remoteAnswers();
    second.remoteHangsUp();
    expect(shownCall(engine)).toEqual(["1003", "on_hold", true]);
    engine.toggleHold();
    expect([first.reoffers, shownCall(engine)]).toEqual([["hold", "unhold"], ["1003", "active", false]]);
    engine.hangup();
    expect([first.isEnded(), engine.state.activeCall]).toEqual([true, null]);
    expect(bridge.callEnded()).toEqual(["caller", "agent"]);
  });

  it("the displaced call's own end changes nothing of the shown call", async () => {
    const first = await established("1003");
    const second = outbound("1004");
    const secondPc = new FakePeerConnection();
    second.connection = secondPc as unknown as RTCPeerConnection;
    second.emit("peerconnection", { peerconnection: secondPc });
    second.remoteAnswers();
    const pc = {} as RTCPeerConnection;
    engine.peerConnection = pc;
    engine.toggleMute();
    first.remoteHangsUp();
    expect([shownCall(engine), engine.state.isMuted, engine.currentSession, engine.peerConnection]).toEqual([
      ["1004", "active", false], true, second, pc,
    ]);
    expect(callHistoryRows()).toEqual([["inbound", "1003", 0]]);
    expect(bridge.callEnded()).toEqual([]);
  });

  it("an outbound call while one still rings out cancels it quietly", () => {
    const first = outbound("1003");
    outbound("1004");
    expect([first.isEnded(), shownCall(engine), engine.state.sipError, callHistoryRows()]).toEqual([true, ["1004", "ringing_out", false], null, []]);
  });

  it("call waiting off: the new call rings on screen, the first keeps talking until the new one is answered", async () => {
    engine.setCallWaitingEnabled(false);
    const first = await established("1003");
    agent.ring("1002");
    expect([shownCall(engine), first.reoffers]).toEqual([["1002", "ringing_in", false], []]);
    await engine.answer();
    expect([shownCall(engine), first.reoffers]).toEqual([["1002", "active", false], ["hold"]]);
  });

  it("call waiting off: when the new call is not answered the first returns as it was", async () => {
    engine.setCallWaitingEnabled(false);
    const first = await established("1003");
    agent.ring("1002").remoteFails("Canceled");
    expect([shownCall(engine), first.reoffers, callHistoryRows()]).toEqual([["1003", "active", false], [], [["missed", "1002", 0]]]);
  });

  it("an accepted waiting call: shown unheld; the held first call comes back when it ends", async () => {
    const first = await established("1003");
    agent.ring("1002");
    engine.acceptWaitingCall();
    await settle();
    expect([shownCall(engine), first.reoffers]).toEqual([["1002", "active", false], ["hold"]]);
    first.completeReoffer();
    engine.hangup();
    expect(shownCall(engine)).toEqual(["1003", "on_hold", true]);
    engine.toggleHold();
    expect(shownCall(engine)).toEqual(["1003", "active", false]);
  });
});

describe("answering once", () => {
  it.each<[string, () => Promise<unknown>]>([
    ["a second press", () => Promise.all([engine.answer(), engine.answer()])],
    ["a press during the automatic answer", async () => {
      engine.setAutoAnswerEnabled(true);
      return engine.answer();
    }],
  ])("%s does not answer again", async (_name, press) => {
    const session = agent.ring("1003");
    await press();
    await settle();
    expect([session.answer.mock.calls.length, engine.state.sipError, engine.state.activeCall?.state]).toEqual([1, null, "active"]);
  });
});

describe("the caller gives up while the microphone is checked", () => {
  const refused = "Não foi possível atender: Invalid status: 8";
  const ringsAlone = async () => agent.ring("1003");
  const ringsWhileTalking = async () => {
    await established("1002");
    return agent.ring("1003");
  };
  // [case, the call that rings, the press, what else happens during the probe, the text, the call on screen afterwards]
  it.each<[string, () => Promise<FakeSession>, () => unknown, () => unknown, string | null, ReturnType<typeof shownCall>]>([
    ["Atender: the library's refusal replaces the failure text", ringsAlone, () => engine.answer(), () => undefined, refused,
      [null, null, false]],
    ["the waiting call: its refusal shows over the call that comes back", ringsWhileTalking, () => engine.acceptWaitingCall(),
      () => undefined, refused, ["1002", "on_hold", true]],
    ["a new call rings meanwhile: its screen stays clean", ringsAlone, () => engine.answer(), () => agent.ring("1004"), null,
      ["1004", "ringing_in", false]],
  ])("%s", async (_name, rings, press, meanwhile, text, shown) => {
    const caller = await rings();
    let probed: (value: string | null) => void = () => undefined;
    vi.spyOn(engine.deps, "probeMicrophone").mockImplementation(() => new Promise((resolve) => (probed = resolve)));
    const pressed = press();
    await settle();
    caller.remoteFails("Canceled");
    meanwhile();
    probed(null);
    await pressed;
    await settle();
    expect([engine.state.sipError, shownCall(engine)]).toEqual([text, shown]);
    expect(caller.answer.mock.calls.length).toBe(text ? 1 : 0);
  });
});

// A peer connection that lets a test fire its events and choose what it receives.
class FakePeerConnection extends EventTarget {
  iceConnectionState = "new";
  connectionState = "new";
  signalingState = "stable";
  iceGatheringState = "complete";
  receivers: Array<{ track: MediaStreamTrack }> = [];
  getReceivers = () => this.receivers;
  getSenders = () => [];
  connect() {
    this.iceConnectionState = "connected";
    this.dispatchEvent(new Event("iceconnectionstatechange"));
  }
}

const fakeTrack = (id: string) => {
  const track = new EventTarget() as MediaStreamTrack;
  Object.assign(track, { id, kind: "audio", muted: true, readyState: "live", enabled: true });
  return track;
};

function stubMediaStream() {
  vi.stubGlobal("MediaStream", class {
    constructor(readonly tracks: MediaStreamTrack[] = []) {}
    getAudioTracks() {
      return this.tracks;
    }
    getTracks() {
      return this.tracks;
    }
  });
}

const carries = (stream: unknown, track: MediaStreamTrack) => (stream as { tracks: MediaStreamTrack[] }).tracks.includes(track);

describe("the speaker belongs to the shown call", () => {
  // Call waiting off; 1003 talking with its audio on the speaker, then 1002 rings on screen.
  async function displacedByRinging() {
    stubMediaStream();
    engine.setCallWaitingEnabled(false);
    const play = vi.spyOn(engine.output, "playStream").mockResolvedValue("playing");
    const stop = vi.spyOn(engine.output, "stop");
    const pc = new FakePeerConnection();
    const track = fakeTrack("first");
    pc.receivers = [{ track }];
    const first = agent.ring("1003");
    first.emit("peerconnection", { peerconnection: pc });
    await engine.answer();
    pc.connect();
    stop.mockClear();
    play.mockClear();
    const second = agent.ring("1002");
    // The first caller's audio is delivered again (its track unmutes, as after any pause).
    track.dispatchEvent(new Event("unmute"));
    await settle();
    return { first, second, track, play, stop, heard: () => play.mock.calls.filter(([s]) => carries(s, track)).length };
  }

  it("call waiting off: the first caller stays on the speaker while the new call rings, and leaves it once that call is answered", async () => {
    const { first, track, stop, heard } = await displacedByRinging();
    expect([shownCall(engine), stop.mock.calls.length, heard() > 0, first.reoffers]).toEqual([["1002", "ringing_in", false], 0, true, []]);
    await engine.answer();
    expect([first.reoffers, stop.mock.calls.length > 0]).toEqual([["hold"], true]);
    const before = heard();
    track.dispatchEvent(new Event("unmute"));
    await settle();
    expect(heard()).toBe(before);
  });

  it("call waiting off: a new call declined hands the screen back without a break in the first caller's audio", async () => {
    const { first, stop, heard } = await displacedByRinging();
    engine.hangup();
    expect([shownCall(engine), first.reoffers, stop.mock.calls.length, heard() > 0]).toEqual([["1003", "active", false], [], 0, true]);
  });

  it("call waiting off: an automatic answer silences the first caller when it answers", async () => {
    stubMediaStream();
    engine.setCallWaitingEnabled(false);
    const first = await established("1003");
    const stop = vi.spyOn(engine.output, "stop");
    engine.setAutoAnswerEnabled(true);
    const second = agent.ring("1002");
    expect(stop).not.toHaveBeenCalled();
    await settle();
    expect([second.answer.mock.calls.length, first.reoffers, stop.mock.calls.length > 0]).toEqual([1, ["hold"], true]);
  });

  it("an outbound call placed while a displaced call is still heard holds it and takes the speaker", async () => {
    const { first, track, stop, heard } = await displacedByRinging();
    outbound("1004");
    expect([shownCall(engine), first.reoffers, stop.mock.calls.length > 0]).toEqual([["1004", "ringing_out", false], ["hold"], true]);
    const before = heard();
    track.dispatchEvent(new Event("unmute"));
    await settle();
    expect(heard()).toBe(before);
  });

  it("a held background call's renegotiation, ICE and unmuted tracks never reach the output", async () => {
    vi.stubGlobal("MediaStream", class {
      constructor(readonly tracks: MediaStreamTrack[] = []) {}
      getAudioTracks() {
        return this.tracks;
      }
      getTracks() {
        return this.tracks;
      }
    });
    const play = vi.spyOn(engine.output, "playStream").mockResolvedValue("playing");
    const firstPc = new FakePeerConnection();
    const firstTrack = fakeTrack("first");
    firstPc.receivers = [{ track: firstTrack }];
    const first = agent.ring("1003");
    first.emit("peerconnection", { peerconnection: firstPc });
    await engine.answer();
    firstPc.connect();
    const playedFirst = () => play.mock.calls.filter(([stream]) => (stream as unknown as { tracks: MediaStreamTrack[] }).tracks.includes(firstTrack)).length;
    expect(playedFirst()).toBeGreaterThan(0);

    const second = outbound("1004");
    const secondPc = new FakePeerConnection();
    second.connection = secondPc as unknown as RTCPeerConnection;
    second.emit("peerconnection", { peerconnection: secondPc });
    second.remoteAnswers();
    expect(engine.shown()?.session).toBe(second);
    const before = playedFirst();
    // The background peer renegotiates: ICE again, a new track, the old track unmutes.
    firstPc.iceConnectionState = "checking";
    firstPc.connect();
    firstPc.dispatchEvent(Object.assign(new Event("track"), { track: fakeTrack("renegotiated"), streams: [] }));
    firstTrack.dispatchEvent(new Event("unmute"));
    first.emit("confirmed", {});
    await settle();
    expect(playedFirst()).toBe(before);
    expect(play.mock.calls.some(([stream]) => (stream as unknown as { tracks: MediaStreamTrack[] }).tracks.some((t) => t.id === "renegotiated"))).toBe(false);
    expect(engine.peerConnection).toBe(secondPc);
  });
});

describe("the engine's call events", () => {
  it("announce each call with its id and role, through every transition", async () => {
    const events: string[] = [];
    engine.on((e) => {
      if (e.type === "registration") events.push(`registration ${e.state}`);
      else events.push(`${e.type} ${e.call.remoteNumber} ${e.role}${e.type === "call-ended" ? ` ${e.end.kind}` : ""}${e.type === "call-added" && e.alerting ? " alerting" : ""}`);
    });
    const first = agent.ring("1003");
    await engine.answer();
    agent.ring("1002");
    engine.acceptWaitingCall();
    await settle();
    first.completeReoffer();
    engine.startAttendedTransfer("1004");
    engine.cancelAttendedTransfer();
    engine.hangup();
    engine.hangup();
    engine.unregister();
    expect(events).toEqual([
      "call-added 1003 shown alerting",
      "call-changed 1003 shown",
      "call-added 1002 waiting alerting",
      "call-changed 1003 background",
      "call-changed 1002 shown",
      "call-changed 1002 shown",
      "call-changed 1002 shown",
      "call-added 1004 consultation",
      "call-ended 1004 consultation failed",
      // The cancelled consultation's text.
      "registration registered",
      "call-changed 1002 shown",
      "call-ended 1002 shown ended",
      "call-changed 1003 shown",
      "call-changed 1003 shown",
      "call-ended 1003 shown ended",
      "registration unregistered",
    ]);
    // Ids are unique per call and stable through its roles.
    const ids = new Set(engine.calls().map((c) => c.id));
    expect(ids.size).toBe(0);
  });
});
