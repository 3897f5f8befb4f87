// Which window sends a timer's upload. Both windows upload the same queue;
// a timer's change sent from a view the other window has moved past, or
// while an earlier upload of the timer is still on its way from it, could
// reach the server after a newer one and undo it. So a window claims the
// upload in the store before sending it, and the other waits for its answer.
import { isActive } from './timer';
import { markSent, uploadToResend } from './upload-records';
import type { LocalDocument, PendingMutation } from './types';

/**
 * How long a window's claim to be sending an upload holds for the other
 * window, in ms: past the request's own time limit (75 s), the claim is one
 * a closed window left behind.
 */
export const SEND_CLAIM_MS = 90_000;
/**
 * How long a pass waits before looking again at an upload the other window
 * is sending, in ms: the first wait, doubled at each look up to the last.
 * Each look reads and writes the whole store.
 */
export const CLAIM_WAITS_MS = { first: 100, last: 2000 };

/** A change a later timer action may replace: one of a running or paused timer. */
export function isReplaceable(item: PendingMutation): boolean {
  return item.entry.kind === 'timer' && isActive(item.entry);
}

/**
 * Whether the uploads of this change are claimed before they go: a change
 * that may still be replaced, or one with earlier uploads that may be on
 * their way. A finished timer's change with no earlier upload goes from
 * either window: both send the same body under the same key.
 */
export function needsClaim(item: PendingMutation): boolean {
  return isReplaceable(item) || (item.unconfirmed ?? []).some((record) => record.mutationId !== item.mutationId);
}

export type ClaimOutcome = 'claimed' | 'busy' | 'moved';

/**
 * Claims, in the store, the sending of `upload` (the change's own key, or an
 * earlier upload of it sent again) by this window. The change must still be
 * the entry's queued one (the other window may have replaced it, and sent
 * the replacement), and no upload of the entry may be on its way from the
 * other window: an earlier one could reach the server after a newer one and
 * undo it; the same one, refused there, could still be applied after a
 * newer one. `upload` must still be the one to go next: the earlier upload
 * to send again, if any, else the change itself, whose claim marks it as
 * possibly sent.
 */
export function claimSend(
  document: LocalDocument,
  head: PendingMutation,
  upload: string,
  windowId: string,
  now: number,
): ClaimOutcome {
  const item = document.pending.find((candidate) => candidate.entry.id === head.entry.id);
  if (item?.mutationId !== head.mutationId) return 'moved';
  const sentElsewhere = (item.unconfirmed ?? []).some(
    ({ sending }) => sending !== undefined && sending.by !== windowId && Math.abs(now - sending.at) < SEND_CLAIM_MS,
  );
  if (sentElsewhere) return 'busy';
  // Decided from the pass's view, checked against the store as it is now:
  // which upload goes next may have changed (an earlier one answered or
  // refused meanwhile).
  const resend = uploadToResend(item);
  if ((resend?.mutationId ?? item.mutationId) !== upload) return 'moved';
  (resend ?? markSent(item)).sending = { by: windowId, at: now };
  return 'claimed';
}

/**
 * Ends the claims on the upload `mutationId` once it has an answer: every
 * claim when the server took it (a copy still on its way from the other
 * window is answered as a repeat), else only this window's (`by`): the other
 * window's copy may still be applied.
 */
export function releaseSend(document: LocalDocument, mutationId: string, by?: string): void {
  for (const item of document.pending) {
    for (const record of item.unconfirmed ?? []) {
      if (record.mutationId === mutationId && (by === undefined || record.sending?.by === by)) delete record.sending;
    }
  }
}
