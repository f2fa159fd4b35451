// The only place that reaches into JsSIP's private fields. Checked against JsSIP 3.13.8:
// re-check these shapes when the library is upgraded.
import type { CallSession, SipRequestLike } from "./types";

// The library's INVITE client transaction, as far as ending it goes.
interface ClientInvite {
  readonly C: { STATUS_CALLING: number; STATUS_PROCEEDING: number; STATUS_TERMINATED: number };
  state: number;
  request: { call_id?: string; to?: { hasParam?(name: string): boolean } };
  ua: { destroyTransaction(transaction: unknown): void };
  B?: ReturnType<typeof setTimeout>;
  D?: ReturnType<typeof setTimeout>;
  M?: ReturnType<typeof setTimeout>;
  stateChanged(state: number): void;
}
type LibrarySession = {
  _ua?: { _transactions?: { ict?: Record<string, ClientInvite> } };
  _request?: SipRequestLike & { call_id?: string };
};

// The INVITE that offered an incoming session, for its headers; the library keeps it private.
export function initialRequest(session: CallSession): SipRequestLike | null {
  return (session as unknown as LibrarySession)._request || null;
}

// A peer that hangs up while answering our re-INVITE may never send its final response, and
// past a provisional one the library's transaction has no timeout of its own: it would keep
// the ended session (peer connection, streams) reachable until the proxy gives up, minutes
// later. With the dialog gone no answer can change anything, so the transaction is closed here.
// The library offers no public way to do it.
export function closeOpenReinvites(session: CallSession): void {
  const internal = session as unknown as LibrarySession;
  const table = internal._ua?._transactions?.ict;
  const callId = internal._request?.call_id;
  if (!table || !callId) return;
  for (const transaction of Object.values(table)) {
    const { C, request } = transaction;
    // Only in-dialog INVITEs (To tag) without a final response; the first INVITE is the library's.
    if (request?.call_id !== callId || !request.to?.hasParam?.("tag")) continue;
    if (transaction.state !== C.STATUS_CALLING && transaction.state !== C.STATUS_PROCEEDING) continue;
    clearTimeout(transaction.B);
    clearTimeout(transaction.D);
    clearTimeout(transaction.M);
    transaction.stateChanged(C.STATUS_TERMINATED);
    transaction.ua.destroyTransaction(transaction);
  }
}

