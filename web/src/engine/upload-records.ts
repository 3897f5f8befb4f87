// What the queue remembers of the uploads of one entry that may have reached
// the server without their answer reaching us (`unconfirmed` on the queued
// item, oldest first). Each record holds the very body its key went with: a
// key is only ever sent again with that body, for a server that checks its
// keys refuses another body under a key it applied, and one that does not
// answers the first body's result as if it were the new one's.
import { deepCopy } from './context';
import type { PendingMutation, UploadRecord } from './types';

/** Earlier uploads of one entry kept at most. */
export const UNCONFIRMED_LIMIT = 100;

/** The record of the queued change itself, once it may have been sent. */
export function ownRecord(item: PendingMutation): UploadRecord | undefined {
  return item.unconfirmed?.find((record) => record.mutationId === item.mutationId);
}

/** The change's own record, added when missing: from now on it may be sent, under its key, as it stands. */
export function markSent(item: PendingMutation): UploadRecord {
  const own = ownRecord(item);
  if (own) return own;
  const record: UploadRecord = {
    mutationId: item.mutationId,
    baseVersion: item.baseVersion,
    entry: deepCopy(item.entry),
  };
  item.unconfirmed = [...(item.unconfirmed ?? []), record].slice(-UNCONFIRMED_LIMIT);
  return record;
}

/** Uploads of the entry before the queued change, oldest first. */
export function earlierRecords(item: PendingMutation): UploadRecord[] {
  return (item.unconfirmed ?? []).filter((record) => record.mutationId !== item.mutationId);
}

/**
 * The earlier upload to send again, exactly as it went, before the queued
 * change goes: the newest one, unless the server refused it, and only while
 * the change itself has not gone out. Sent again, an upload the server
 * applied is answered as a repeat, with the version it made; one it did not
 * apply is applied now, which does no harm, since nothing newer of the entry
 * has gone out and the queued change follows it. Once the change may have
 * gone out, no earlier upload goes again: it could land on top of it.
 */
export function uploadToResend(item: PendingMutation): UploadRecord | undefined {
  const records = item.unconfirmed ?? [];
  const newest = records.at(-1);
  if (!newest || newest.mutationId === item.mutationId || newest.refused) return undefined;
  return newest;
}

/** Drops records matching `drop`, and the list itself once empty. */
function keepRecords(item: PendingMutation, keep: (record: UploadRecord, index: number) => boolean): void {
  const left = (item.unconfirmed ?? []).filter(keep);
  if (left.length > 0) item.unconfirmed = left;
  else delete item.unconfirmed;
}

/**
 * Forgets the uploads of an item up to and including `mutationId`, once an
 * answer to that one is known: the server has moved past what the older ones
 * carried. Uploads sent after it may still hold a newer version, and stay.
 */
export function forgetUploadsUpTo(item: PendingMutation, mutationId: string): void {
  const at = (item.unconfirmed ?? []).findIndex((record) => record.mutationId === mutationId);
  if (at >= 0) keepRecords(item, (_record, index) => index > at);
}

/** Forgets every upload of an item: the server is known to hold a state of ours that the item follows. */
export function forgetUploads(item: PendingMutation): void {
  delete item.unconfirmed;
}

/**
 * Moves a queued change onto a version the server holds, never back; answers
 * false when the change already starts from that version or a later one. A
 * change that may have gone out under its key takes a new key, since its body
 * changes; its earlier body stays among the uploads unless it can no longer
 * apply. An upload based on a version the server has passed never applies
 * again (versions only grow), so it is forgotten.
 */
export function rebase(item: PendingMutation, version: number, uuid: () => string): boolean {
  if (item.baseVersion !== null && item.baseVersion !== undefined && item.baseVersion >= version) return false;
  if (ownRecord(item)) item.mutationId = uuid();
  item.baseVersion = version;
  keepRecords(item, (record) => record.baseVersion === null || record.baseVersion >= version);
  return true;
}

/**
 * Gives a change that went out a new key: the server answered its key in a
 * way that no longer holds (a repeat older than a version known since), and
 * the change must go again against the version known to be there.
 */
export function renewKey(item: PendingMutation, uuid: () => string): void {
  forgetUploadsUpTo(item, item.mutationId);
  item.mutationId = uuid();
}
