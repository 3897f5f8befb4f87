// What carries one finished personal entry into a team account: the team
// project it goes to, and the route and body of its request. The entry's id
// goes as its key, so the server recognises a repeat by the route the entry
// went by the first time.
import { translate } from '../foundation/i18n';
import { deepCopy } from './context';
import type { TimeEntry } from '../foundation/records';

/** The team project a personal project goes to; "" when it stays behind. */
export function targetOf(mapping: Record<string, string>, projectId: string): string {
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
