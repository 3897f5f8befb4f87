// The personal document's record of what one team account received from the
// personal space, and of the requests sent whose answer is not known yet.
// A transfer changes it in batches: each change is one compare-and-set write
// of the whole personal document, so a long history costs a few writes, not
// two per entry.
import { deepCopy, type EngineCore } from './context';
import { mutateStore } from './store';
import type { SentTransfer, TransferRecord } from './types';

/** Which team account receives the transfer. */
export interface TeamAccount {
  server: string;
  memberId: string;
}

export function recordOf(records: TransferRecord[] | undefined, account: TeamAccount): TransferRecord | undefined {
  return records?.find((record) => record.server === account.server && record.memberId === account.memberId);
}

/** One change of the record, written at once. */
export interface RecordChange {
  /** Entries the server answered: from now on they are never sent again. */
  received: string[];
  /** Requests about to go, written down before they do. */
  sending: SentTransfer[];
  /** Entries whose written-down request no longer holds: refused, or never sent. */
  forgotten: string[];
}

/** Applies `change` to `record`; the same change applied twice leaves it as once. */
export function applyRecordChange(record: TransferRecord, change: RecordChange): void {
  const known = new Set(record.entryIds);
  for (const id of change.received) {
    if (known.has(id)) continue;
    known.add(id);
    record.entryIds.push(id);
  }
  const settled = new Set([...change.received, ...change.forgotten, ...change.sending.map((sent) => sent.entryId)]);
  const unanswered = (record.unanswered ?? []).filter((sent) => !settled.has(sent.entryId));
  unanswered.push(...change.sending.map((sent) => deepCopy(sent)));
  if (unanswered.length > 0) record.unanswered = unanswered;
  else delete record.unanswered;
}

/** Writes `change` into the record of `account`, making the record when there is none yet. */
export async function changeRecord(core: EngineCore, account: TeamAccount, change: RecordChange): Promise<void> {
  await mutateStore(
    core,
    (document) => {
      document.transfers ??= [];
      let record = recordOf(document.transfers, account);
      if (!record) {
        record = { server: account.server, memberId: account.memberId, entryIds: [] };
        document.transfers.push(record);
      }
      applyRecordChange(record, change);
    },
    // Only this space's bookkeeping changed: no window has anything to redraw.
    false,
    true,
    { ifPresent: true },
  );
}
