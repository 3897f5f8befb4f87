// Copies the finished times of the personal space into a team account, once
// the user has signed in to a server. The requests go straight to the server
// (never queued, never answered offline), one at a time, newest entry first;
// each carries the entry's id as its key, so a repeat is recognised. After
// each accepted answer the personal document records that this server and
// member received the entry, and a later run skips it: the server recognises
// a repeat only by the route the entry went by the first time, and an entry
// corrected since (a timer turned into a duration) would otherwise be created
// a second time. For the same reason each request is written down before it
// goes: if its answer is lost, the next run sends that same request again.
// Nothing else of the personal document changes.
import { translate } from '../foundation/i18n';
import { deepCopy, type EngineCore } from './context';
import { mutateStore, readStore } from './store';
import { findActiveEntry } from './timer';
import type { ApiRequest, Session, TimeEntry } from '../foundation/records';
import type { SentTransfer, TransferRecord } from './types';

/** Which team account receives the transfer. */
interface TeamAccount {
  server: string;
  memberId: string;
}

/** The team project a personal project goes to; "" when it stays behind. */
function targetOf(mapping: Record<string, string>, projectId: string): string {
  if (typeof mapping !== 'object' || mapping === null || !Object.hasOwn(mapping, projectId)) return '';
  const target = mapping[projectId];
  return typeof target === 'string' ? target : '';
}

function isoInstant(epochSeconds: number | null): string {
  return new Date((epochSeconds ?? 0) * 1000).toISOString();
}

/** The route and body that deliver one finished entry. */
export function transferRequest(entry: TimeEntry, projectId: string): { path: string; body: unknown } {
  if (entry.kind === 'timer') {
    return {
      path: '/sync/time-entry',
      body: {
        mutationId: entry.id,
        baseVersion: null,
        entry: {
          id: entry.id,
          projectId,
          taskId: null,
          description: entry.description,
          state: entry.state,
          segments: deepCopy(entry.segments),
        },
      },
    };
  }
  const input: Record<string, unknown> = { projectId, description: entry.description, kind: entry.kind };
  if (entry.kind === 'duration') {
    input.duration = translate('{0} min', entry.seconds / 60);
    input.workDate = entry.workDate;
  } else {
    const first = entry.segments[0];
    input.startedAt = isoInstant(first?.startedAt ?? null);
    input.endedAt = isoInstant(first?.endedAt ?? null);
  }
  return { path: '/sync/import', body: { localId: entry.id, input } };
}

async function teamAccount(core: EngineCore, apiFetch: ApiRequest): Promise<TeamAccount> {
  const connection = (await core.ctx.invoke('get_connection', {})) as { serverUrl?: unknown };
  const session = (await apiFetch('/me')) as Session;
  return { server: String(connection?.serverUrl ?? ''), memberId: String(session?.member?.id ?? '') };
}

function recordOf(records: TransferRecord[] | undefined, account: TeamAccount): TransferRecord | undefined {
  return records?.find((record) => record.server === account.server && record.memberId === account.memberId);
}

/** Changes the record of `account`'s transfers, making it when there is none yet. */
async function changeRecord(
  core: EngineCore,
  account: TeamAccount,
  change: (record: TransferRecord) => void,
): Promise<void> {
  await mutateStore(
    core,
    (document) => {
      document.transfers ??= [];
      let record = recordOf(document.transfers, account);
      if (!record) {
        record = { server: account.server, memberId: account.memberId, entryIds: [] };
        document.transfers.push(record);
      }
      change(record);
      if (record.unanswered?.length === 0) delete record.unanswered;
    },
    // Only this space's bookkeeping changed: no window has anything to redraw.
    false,
    true,
    { ifPresent: true },
  );
}

const hasStatus = (failure: unknown) =>
  typeof failure === 'object' && failure !== null && typeof (failure as { status?: unknown }).status === 'number';

const withoutEntry = (sent: SentTransfer[] | undefined, entryId: string) =>
  (sent ?? []).filter((request) => request.entryId !== entryId);

/**
 * Sends the finished entries of the mapped projects; answers how many the
 * team account now holds from this run and earlier ones. Stops at the first
 * refused request and rejects with its error; what was accepted before stays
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
  const unanswered = new Map((record?.unanswered ?? []).map((request) => [request.entryId, request]));
  let count = 0;
  for (const { entry, target } of chosen) {
    if (!received.has(entry.id)) {
      const request = unanswered.get(entry.id) ?? { entryId: entry.id, ...transferRequest(entry, target) };
      if (!unanswered.has(entry.id)) {
        await changeRecord(core, account, (known) => {
          known.unanswered = [...withoutEntry(known.unanswered, entry.id), deepCopy(request)];
        });
      }
      try {
        await apiFetch(request.path, 'POST', request.body, entry.id);
      } catch (failure) {
        // A refusal was answered: nothing was applied, and the next run
        // sends the entry as it will be then (corrected, say, to fit).
        if (hasStatus(failure)) {
          await changeRecord(core, account, (known) => {
            known.unanswered = withoutEntry(known.unanswered, entry.id);
          });
        }
        throw failure;
      }
      await changeRecord(core, account, (known) => {
        if (!known.entryIds.includes(entry.id)) known.entryIds.push(entry.id);
        known.unanswered = withoutEntry(known.unanswered, entry.id);
      });
    }
    count += 1;
  }
  return count;
}
