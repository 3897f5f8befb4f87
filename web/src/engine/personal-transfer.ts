// Copies the finished times of the personal space into a team account, once
// the user has signed in to a server. The requests go straight to the server
// (never queued, never answered offline), one at a time, newest entry first;
// each carries the entry's id as its key, so a repeat is recognised.
//
// The personal document records which entries this server and member
// received, and a later run skips them: the server recognises a repeat only
// by the route the entry went by the first time, and an entry corrected
// since (a timer turned into a duration) would otherwise be created a second
// time. For the same reason every request is written down before it goes:
// if its answer is lost, or the window quits while it waits, the next run
// sends that same request again, as it went.
//
// Each write is the whole personal document, so the record changes in
// batches: one write puts the next requests down as sent and the answers
// received since the last write down as received, before the first of those
// requests goes. A write comes every `TRANSFER_BATCH` requests, or sooner
// once answers have waited `TRANSFER_BATCH_MS` to be written down, and one
// more at the end. A window that quits in between loses nothing and doubles
// nothing: what was answered but not yet recorded is still written down as
// sent, and goes again under its key.
import { translate } from '../foundation/i18n';
import type { EngineCore } from './context';
import { isRefusal } from '../foundation/failures';
import { readStore } from './store';
import { findActiveEntry } from './timer';
import { changeRecord, recordOf, type RecordChange, type TeamAccount } from './transfer-record';
import { targetOf, transferRequest } from './transfer-request';
import type { ApiRequest, Session } from '../foundation/records';
import type { SentTransfer } from './types';

/** Requests written down ahead at most, and the longest an answer waits to be recorded. */
export const TRANSFER_BATCH = 100;
export const TRANSFER_BATCH_MS = 1000;

async function teamAccount(core: EngineCore, apiFetch: ApiRequest): Promise<TeamAccount> {
  const connection = (await core.ctx.invoke('get_connection', {})) as { serverUrl?: unknown };
  const session = (await apiFetch('/me')) as Session;
  return { server: String(connection?.serverUrl ?? ''), memberId: String(session?.member?.id ?? '') };
}

/**
 * Sends the finished entries of the mapped projects; answers how many the
 * team account now holds from this run and earlier ones. Stops at the first
 * failed request and rejects with its error; what was accepted before stays
 * recorded, so running it again completes the transfer.
 */
export async function importPersonal(
  core: EngineCore,
  apiFetch: ApiRequest,
  mapping: Record<string, string>,
): Promise<number> {
  const document = (await readStore(core, true)).data;
  if (!document) return 0;
  if (findActiveEntry(document)) {
    throw new Error(translate('Terminez le chronomètre de l’espace local avant de transférer ses temps.'));
  }
  const chosen = document.entries
    .filter((entry) => entry.state === 'finished')
    .map((entry) => ({ entry, target: targetOf(mapping, entry.projectId) }))
    .filter(({ target }) => target !== '');
  if (chosen.length === 0) return 0;

  const account = await teamAccount(core, apiFetch);
  const record = recordOf(document.transfers, account);
  const received = new Set(record?.entryIds ?? []);
  /** Requests written down as sent, by entry: from earlier runs, then also this one's. */
  const written = new Map((record?.unanswered ?? []).map((request) => [request.entryId, request]));
  /** Written down by an earlier run: it may have reached the server then, whatever happens now. */
  const earlier = new Set(written.keys());
  // A request written down goes again exactly as it went, by the same
  // route, even if its entry was corrected since.
  const requests: SentTransfer[] = chosen
    .filter(({ entry }) => !received.has(entry.id))
    .map(({ entry, target }) => written.get(entry.id) ?? { entryId: entry.id, ...transferRequest(entry, target) });

  /** Answered since the last write. */
  let answered: string[] = [];
  let lastWrite = core.ctx.now();
  /** How many requests went (or began to go) in this run. */
  let sent = 0;

  const write = async (change: Omit<RecordChange, 'received'>) => {
    if (answered.length === 0 && change.sending.length === 0 && change.forgotten.length === 0) return;
    await changeRecord(core, account, { received: answered, ...change });
    answered = [];
    lastWrite = core.ctx.now();
  };
  /** The answers so far, and the next batch of requests written down ahead of them. */
  const recordBatch = async () => {
    const sending = requests.slice(sent, sent + TRANSFER_BATCH).filter((request) => !written.has(request.entryId));
    await write({ sending, forgotten: [] });
    for (const request of sending) written.set(request.entryId, request);
  };

  for (const request of requests) {
    const due =
      answered.length >= TRANSFER_BATCH || (answered.length > 0 && core.ctx.now() - lastWrite >= TRANSFER_BATCH_MS);
    if (!written.has(request.entryId) || due) await recordBatch();
    sent += 1;
    try {
      await apiFetch(request.path, 'POST', request.body, request.entryId);
    } catch (failure) {
      // A refusal was answered: nothing was applied, and the next run sends
      // the entry as it will be then (corrected, say, to fit). So is every
      // request written down in this run that never went. A failure that
      // may have been applied leaves its request written down, to go again
      // exactly as it went: its key names that body.
      const unsent = requests
        .slice(sent)
        .filter((later) => written.has(later.entryId) && !earlier.has(later.entryId))
        .map((later) => later.entryId);
      await write({ sending: [], forgotten: isRefusal(failure) ? [request.entryId, ...unsent] : unsent });
      throw failure;
    }
    answered.push(request.entryId);
  }
  await write({ sending: [], forgotten: [] });
  return chosen.length;
}
