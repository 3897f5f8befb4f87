// Copies the finished times of the personal space into a team account, once
// the user has signed in to a server. The requests go straight to the server
// (never queued, never answered offline), one at a time, newest entry first;
// each carries the entry's id as its key, so a repeat is recognised. After
// each accepted answer the personal document records that this server and
// member received the entry, and a later run skips it: the server recognises
// a repeat only by the route the entry went by the first time, and an entry
// corrected since (a timer turned into a duration) would otherwise be created
// a second time. Nothing else of the personal document changes.
import { translate } from '../foundation/i18n';
import { deepCopy, type EngineCore } from './context';
import { mutateStore, readStore } from './store';
import { findActiveEntry } from './timer';
import type { ApiRequest, Session, TimeEntry } from '../foundation/records';
import type { TransferRecord } from './types';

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

async function recordReceived(core: EngineCore, account: TeamAccount, entryId: string): Promise<void> {
  await mutateStore(
    core,
    (document) => {
      document.transfers ??= [];
      let record = recordOf(document.transfers, account);
      if (!record) {
        record = { server: account.server, memberId: account.memberId, entryIds: [] };
        document.transfers.push(record);
      }
      if (!record.entryIds.includes(entryId)) record.entryIds.push(entryId);
    },
    // Only this space's bookkeeping changed: no window has anything to redraw.
    false,
    true,
    { ifPresent: true },
  );
}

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
  const received = new Set(recordOf(document.transfers, account)?.entryIds ?? []);
  let count = 0;
  for (const { entry, target } of chosen) {
    if (!received.has(entry.id)) {
      const { path, body } = transferRequest(entry, target);
      await apiFetch(path, 'POST', body, entry.id);
      await recordReceived(core, account, entry.id);
    }
    count += 1;
  }
  return count;
}
