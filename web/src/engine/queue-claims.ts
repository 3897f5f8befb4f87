// Which window sends a timer's change. Both windows upload the same queue;
// a timer's change sent from a view the other window has moved past, or
// while an earlier change of the timer is still on its way from it, could
// reach the server after a newer one and undo it. So a window claims such a
// change in the store before sending it, and the other waits for its answer.
import { deepCopy } from './context';
import { isActive } from './timer';
import type { LocalDocument, PendingMutation, UploadRecord } from './types';

/** Earlier uploads of one entry kept for recovery at most. */
export const UNCONFIRMED_LIMIT = 100;

/**
 * How long a window's claim to be sending a change holds for the other
 * window, in ms: past the request's own time limit (75 s), the claim is one
 * a closed window left behind.
 */
export const SEND_CLAIM_MS = 90_000;
/**
 * How long a pass waits before looking again at a change the other window
 * is sending, in ms: the first wait, doubled at each look up to the last.
 * Each look reads and writes the whole store.
 */
export const CLAIM_WAITS_MS = { first: 100, last: 2000 };

/** A change a later timer action may replace: one of a running or paused timer. */
export function isReplaceable(item: PendingMutation): boolean {
  return item.entry.kind === 'timer' && isActive(item.entry);
}

/** The record of the queued change itself among the entry's uploads, once it may have been sent. */
export function ownRecord(item: PendingMutation): UploadRecord | undefined {
  return item.unconfirmed?.find((record) => record.mutationId === item.mutationId);
}

/** The own record of a queued timer change, added when missing: it may be sent from now on. */
export function markSent(item: PendingMutation): UploadRecord {
  const own = ownRecord(item);
  if (own) return own;
  const records = item.unconfirmed ?? [];
  const record: UploadRecord = {
    mutationId: item.mutationId,
    baseVersion: item.baseVersion,
    entry: deepCopy(item.entry),
  };
  item.unconfirmed = [...records, record].slice(-UNCONFIRMED_LIMIT);
  return record;
}

/**
 * Claims, in the store, the sending of a timer's change by this window. The
 * change must still be the entry's queued one (the other window may have
 * replaced it, and sent the replacement), and no change of the entry may be
 * on its way from the other window: an earlier one could reach the server
 * after this newer one and undo it; the same one, refused there, could still
 * be applied after a newer one.
 */
export function claimSend(document: LocalDocument, head: PendingMutation, windowId: string, now: number) {
  const item = document.pending.find((candidate) => candidate.entry.id === head.entry.id);
  if (item?.mutationId !== head.mutationId) return 'moved';
  const sentElsewhere = (item.unconfirmed ?? []).some(
    ({ sending }) => sending !== undefined && sending.by !== windowId && Math.abs(now - sending.at) < SEND_CLAIM_MS,
  );
  if (sentElsewhere) return 'busy';
  markSent(item).sending = { by: windowId, at: now };
  return 'claimed';
}

/**
 * Ends the claims on the upload `mutationId` once it has an answer: every
 * claim when the server took it (a copy still on its way from the other
 * window is answered as a replay), else only this window's (`by`): the other
 * window's copy may still be applied.
 */
export function releaseSend(document: LocalDocument, mutationId: string, by?: string): void {
  for (const item of document.pending) {
    for (const record of item.unconfirmed ?? []) {
      if (record.mutationId === mutationId && (by === undefined || record.sending?.by === by)) delete record.sending;
    }
  }
}
