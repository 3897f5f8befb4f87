// What became of a timer's earlier uploads once none of them may go again
// (the queued change itself may have gone out since, and an earlier one
// could land on top of it): learnt by reading the entry as the server holds
// it and comparing it with the bodies the queue kept. Asked only when the
// server refused the change while such uploads were unresolved: a copy of
// one may have landed after all and moved the version the change names.
import { dateInTimeZone } from './time';
import { isServerEntry } from './queue-upload';
import type { ApiRequest, TimeEntry } from '../foundation/records';
import type { PendingMutation } from './types';

/** Pages of a month read at most while looking for one entry. */
const PAGE_LIMIT = 100;

/** What an upload of a timer carries, as a text two equal states share. */
function carried(entry: TimeEntry): string {
  return JSON.stringify([
    entry.state,
    entry.projectId,
    entry.taskId ?? null,
    entry.description,
    entry.segments.map((segment) => [segment.startedAt, segment.endedAt ?? null]),
  ]);
}

/**
 * The entry as the server holds it now: the running or paused timer, or one
 * of the member's entries of the month its first segment starts in; null
 * when the server lists it nowhere (never made there, or deleted).
 */
export async function readServerEntry(apiFetch: ApiRequest, entry: TimeEntry, zone: string): Promise<TimeEntry | null> {
  const { timer } = ((await apiFetch('/timer')) ?? {}) as { timer?: unknown };
  if (isServerEntry(timer) && timer.id === entry.id) return timer;
  const start = entry.segments[0]?.startedAt;
  if (typeof start !== 'number') return null;
  const month = dateInTimeZone(start, zone).slice(0, 7);
  let offset = 0;
  for (let page = 0; page < PAGE_LIMIT; page += 1) {
    const answer = ((await apiFetch(`/time-entries?memberId=me&month=${month}&offset=${offset}`)) ?? {}) as {
      items?: unknown;
      total?: unknown;
    };
    const items = Array.isArray(answer.items) ? (answer.items as unknown[]) : [];
    const found = items.find((item) => isServerEntry(item) && item.id === entry.id);
    if (found) return found as TimeEntry;
    offset += items.length;
    if (items.length === 0 || typeof answer.total !== 'number' || offset >= answer.total) return null;
  }
  return null;
}

/**
 * Whose state the server holds: the change's own (some copy of it landed),
 * one of its earlier uploads' (the change can go against that version), or
 * another (a real conflict: another device changed the entry).
 */
export function whoseState(item: PendingMutation, held: TimeEntry | null): 'change' | 'earlier' | 'other' {
  if (!held || held.id !== item.entry.id) return 'other';
  const state = carried(held);
  if (state === carried(item.entry)) return 'change';
  const earlier = (item.unconfirmed ?? []).some(
    (record) => record.mutationId !== item.mutationId && carried(record.entry) === state,
  );
  return earlier ? 'earlier' : 'other';
}
