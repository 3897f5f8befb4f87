// One queued change as it goes to the server: the request of a timer's
// change ("/sync/time-entry") or of a manual entry ("/sync/import"), sent
// under the change's key, and how its answer or failure is read.
import { translate } from '../foundation/i18n';
import { clockSeconds, isTemporaryStatus, statusOf, type EngineCore } from './context';
import type { ApiRequest, TimeEntry } from '../foundation/records';
import type { UploadRecord } from './types';

/** A success answer that does not hold what an upload relies on. */
class UnreadableAnswer extends Error {
  readonly status: number = 200;
  constructor() {
    super(translate('Le serveur a renvoyé une réponse illisible. Vérifiez son adresse.'));
    this.name = 'UnreadableAnswer';
  }
}

export type FailureKind = 'network' | 'auth' | 'temporary' | 'refused';

export function classify(error: unknown): FailureKind {
  const status = statusOf(error);
  if (status === undefined) return 'network';
  if (status === 401) return 'auth';
  return isTemporaryStatus(status) ? 'temporary' : 'refused';
}

function isoSeconds(seconds: number | null): string {
  return new Date((seconds ?? Number.NaN) * 1000).toISOString();
}

/** The `input` of an import: what the server needs to record a manual entry again. */
export function toImportInput(entry: TimeEntry): Record<string, unknown> {
  const input: Record<string, unknown> = {
    projectId: entry.projectId,
    taskId: entry.taskId,
    description: entry.description,
    kind: entry.kind,
  };
  if (entry.kind === 'duration') {
    input.duration = `${entry.seconds / 60} min`;
    input.workDate = entry.workDate;
  } else {
    const first = entry.segments[0];
    input.startedAt = isoSeconds(first?.startedAt ?? null);
    input.endedAt = isoSeconds(first?.endedAt ?? null);
  }
  return input;
}

export function isServerEntry(value: unknown): value is TimeEntry {
  if (typeof value !== 'object' || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.id === 'string' &&
    entry.id !== '' &&
    typeof entry.version === 'number' &&
    typeof entry.state === 'string' &&
    Array.isArray(entry.segments)
  );
}

export interface Accepted {
  entry: TimeEntry;
  /** The server time the answer carries (possibly old, for a replayed answer). */
  serverTime: number;
  /** The computer's clock when the answer arrived, in seconds. */
  received: number;
}

/**
 * Sends one upload to the server: a queued change, or an earlier upload of
 * it sent again. The body is made from the record alone, so the same record
 * always goes with the same body under its key.
 */
export async function upload(
  core: EngineCore,
  apiFetch: ApiRequest,
  record: UploadRecord & { allowOverlap?: boolean },
): Promise<Accepted> {
  const { entry } = record;
  if (entry.kind === 'timer') {
    const body = {
      mutationId: record.mutationId,
      baseVersion: record.baseVersion ?? null,
      entry: {
        id: entry.id,
        projectId: entry.projectId,
        taskId: entry.taskId,
        description: entry.description,
        state: entry.state,
        segments: entry.segments,
      },
    };
    const answer = (await apiFetch('/sync/time-entry', 'POST', body, record.mutationId)) as {
      entry?: unknown;
      serverNow?: unknown;
    } | null;
    const received = clockSeconds(core);
    if (!answer || !isServerEntry(answer.entry) || typeof answer.serverNow !== 'number') throw new UnreadableAnswer();
    return { entry: answer.entry, serverTime: answer.serverNow, received };
  }
  const body = { localId: entry.id, input: { ...toImportInput(entry), allowOverlap: record.allowOverlap === true } };
  const answer = await apiFetch('/sync/import', 'POST', body, record.mutationId);
  const received = clockSeconds(core);
  if (!isServerEntry(answer) || typeof answer.updatedAt !== 'number') throw new UnreadableAnswer();
  return { entry: answer, serverTime: answer.updatedAt, received };
}
